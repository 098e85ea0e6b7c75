#include "relay/api_key.h"

#include "base/paths.h"
#include "build_constants.h"
#include "diagnostics/close_dialog.h"
#include "platform/proxy.h"
#include "relay/model_catalogue.h"

#include "base/utf8.h"

namespace kestrune {

namespace {

// Byte length of the White_Space character that starts text, or 0. In UTF-8 a
// lead byte is never a continuation byte, so the same test also works on a
// suffix: a match there cannot be the tail of a longer character.
std::size_t whiteSpaceAt(std::string_view text) {
  if (text.empty()) return 0;
  auto b = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0; };
  if ((b(0) >= 0x09 && b(0) <= 0x0D) || b(0) == 0x20) return 1;
  if (b(0) == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;  // U+0085, U+00A0
  if (b(0) == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;     // U+1680
  if (b(0) == 0xE2 && b(1) == 0x80 &&
      ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF))
    return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
  if (b(0) == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
  if (b(0) == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  return 0;
}

// Unicode's format characters (general category Cf), as ranges.
constexpr std::pair<char32_t, char32_t> kFormatCharacters[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

bool isFormatCharacter(char32_t cp) {
  for (const auto& [first, last] : kFormatCharacters)
    if (cp >= first && cp <= last) return true;
  return false;
}

// Offers the console page and opens it when asked, through the system
// folder's rundll32 (never one found on PATH). False only when it was asked
// for and could not be opened: that is logged, and the key entry then shows
// the address.
bool openConsoleIfWanted(const RelayServices& s) {
  DialogOptions options;
  options.title = "获取 API Key";
  options.okLabel = "打开控制台";
  options.cancelLabel = "已有密钥，继续";
  options.icon = IconKind::Info;
  if (!s.dialogs.question(
          "需要 API Key 才能继续。\n\n点击「打开控制台」，在「密钥」页面创建并复制密钥，\n复制后回到这里继续。",
          options))
    return true;
  if (s.consoleOpened) s.consoleOpened();
  Result<std::string> system = s.shell.systemFolder();
  Error started = system.error;
  if (system.ok()) {
    ProcessSpec browser;
    browser.program = joinPath(system.value, {"rundll32.exe"});
    browser.args = {"url.dll,FileProtocolHandler", std::string(consoleURL)};
    browser.hiddenWindow = false;
    started = s.processes.start(browser);
  }
  if (started.ok()) return true;
  s.log.debugLog("打开浏览器失败：" + started.message());
  return false;
}

std::optional<std::string> enterKey(Dialogs& dialogs, bool browserFailed) {
  DialogOptions options;
  options.title = "输入 API Key";
  options.hiddenInput = true;
  return dialogs.textEntry(keyEntryPrompt(browserFailed), options);
}

std::string wrongFormatText() { return "Key 格式不正确，应以 " + std::string(keyPrefix) + " 开头。"; }

void showWrongFormat(Dialogs& dialogs) {
  DialogOptions options;
  options.title = "输入错误";
  options.icon = IconKind::Error;
  (void)dialogs.error(wrongFormatText(), options);
}

bool confirmKey(Dialogs& dialogs, const std::string& key) {
  DialogOptions options;
  options.title = "确认 API Key";
  options.okLabel = "确认";
  options.cancelLabel = "重新输入";
  options.icon = IconKind::Question;
  return dialogs.question("已识别到 Key：\n\n" + maskKey(key) + "（共 " +
                              std::to_string(key.size()) + " 位）\n\n确认无误点击「确认」。",
                          options);
}

ModelList validate(const RelayServices& s, const std::string& key) {
  // A window that cannot be opened only costs the animation.
  StepWindow window(s.dialogs, s.log, "正在验证 API Key", Bar::Pulsating);
  ModelList list = fetchModels(s.http, s.log, key);
  // No answer through the environment's proxy: often a proxy program that
  // once set it is not running. Asked once more without it, an answer of
  // the relay shows which it was, and counts.
  if (list.status == 0 && s.environment) {
    const Environment& environment = *s.environment;
    Result<std::optional<ProxyServer>> proxy =
        proxyForURL(std::string(relayBaseURL) + "/v1/models",
                    [&environment](const std::string& name) { return environment.variable(name); });
    if (proxy.ok() && proxy.value) {
      ModelList direct = fetchModels(s.http, s.log, key, kModelsRequestLimit, relayBaseURL, true);
      if (direct.status != 0) {
        list = std::move(direct);
        list.deadProxy = DeadProxy{proxy.value->variable, proxy.value->address()};
      }
    }
  }
  return list;
}

std::string rejectedText(const Error& error) { return "Key 验证失败：" + error.message(); }
// A validation that did not end in an answer about the key: a refusal of
// the relay's is not called the network.
std::string failureText(const ModelList& list) {
  const bool answered = list.status != 0 && list.status != 200;
  return std::string(answered ? "中转服务没有通过这次验证：" : "网络问题，验证没有完成：") + list.error.message();
}

void showRejected(Dialogs& dialogs, const Error& error) {
  DialogOptions options;
  options.title = "验证失败";
  options.icon = IconKind::Error;
  (void)dialogs.error(rejectedText(error), options);
}

// The relay answered with a refusal that is not about the key (too many
// requests, its own fault, a page in between): not the network, and said so.
bool retryAfterFailure(Dialogs& dialogs, const ModelList& list) {
  DialogOptions options;
  options.title = "验证失败";
  options.okLabel = "重试";
  options.cancelLabel = "取消";
  options.icon = IconKind::Warning;
  return dialogs.question(failureText(list) + "\n\n是否重试？", options);
}

// The repair's first question: keep the key the settings hold, or enter a new one.
bool keepConfiguredKey(Dialogs& dialogs, const std::string& key) {
  DialogOptions options;
  options.title = "API Key";
  options.okLabel = keepKeyLabel(key);
  options.cancelLabel = std::string(kNewKeyLabel);
  options.icon = IconKind::Question;
  return dialogs.question("这台电脑上已经配置过 Claude Code，Claude Code 的设置里有一个 Key：" + keyEnding(key) +
                              "\n\n可以继续使用它（会先向中转服务验证），也可以换一个新的 Key。",
                          options);
}

}  // namespace

std::string keyEnding(std::string_view key) {
  return std::string(keyPrefix) + "…" + std::string(key.substr(key.size() >= 4 ? key.size() - 4 : 0));
}

std::string keepKeyLabel(std::string_view key) { return "继续使用已配置的 Key " + keyEnding(key); }


GivenKey checkGivenKey(const RelayServices& services, std::string_view given) {
  const std::string key = cleanedKey(given);
  if (!hasKeyForm(key)) return {{}, Error::make(wrongFormatText()), true};
  ModelList list = fetchModels(services.http, services.log, key);
  if (list.error.ok()) return {{key, std::move(list.ids), true, std::move(list.deadProxy)}, {}, false};
  if (list.keyRejected) return {{}, Error::wrap(rejectedText(list.error), list.error), true};
  return {{}, Error::wrap(failureText(list), list.error).onNetwork(), false};
}

std::string trimWhiteSpace(std::string_view text) {
  while (std::size_t n = whiteSpaceAt(text)) text.remove_prefix(n);
  for (bool trimmed = true; trimmed;) {
    trimmed = false;
    for (std::size_t n = 1; n <= 3 && n <= text.size(); ++n) {
      if (whiteSpaceAt(text.substr(text.size() - n)) == n) {
        text.remove_suffix(n);
        trimmed = true;
        break;
      }
    }
  }
  return std::string(text);
}

std::string withoutFormatCharacters(std::string_view text) {
  std::string kept;
  while (!text.empty()) {
    const std::size_t length = json::validUtf8Length(text);
    // A byte that begins no whole character is kept as it is: only what is
    // surely invisible goes.
    const std::size_t taken = length == 0 ? 1 : length;
    if (length == 0 || !isFormatCharacter(json::codePointOf(text, length))) kept += text.substr(0, taken);
    text.remove_prefix(taken);
  }
  return kept;
}

std::string cleanedKey(std::string_view typed) { return trimWhiteSpace(withoutFormatCharacters(typed)); }

bool hasKeyForm(std::string_view key) {
  return key.size() >= 10 && key.substr(0, keyPrefix.size()) == keyPrefix;
}

std::string maskKey(std::string_view key) {
  std::string masked(key.substr(0, 4));
  masked += "********";
  masked += key.substr(key.size() >= 4 ? key.size() - 4 : 0);
  return masked;
}

std::string keyEntryPrompt(bool browserFailed) {
  std::string prompt;
  if (browserFailed)
    prompt = "没能自动打开浏览器。请在浏览器里打开控制台：\n" + std::string(consoleURL) +
             "\n在「密钥」页面创建并复制密钥。\n\n";
  return prompt + "请粘贴 API Key（以 " + std::string(keyPrefix) + " 开头，输入内容不显示）：";
}

APIKeyEntry askAPIKey(const RelayServices& services, const std::optional<std::string>& configuredKey) {
  while (configuredKey && hasKeyForm(*configuredKey) && keepConfiguredKey(services.dialogs, *configuredKey)) {
    ModelList list = validate(services, *configuredKey);
    if (list.error.ok()) return {*configuredKey, std::move(list.ids), true, std::move(list.deadProxy)};
    if (list.keyRejected) {
      showRejected(services.dialogs, list.error);
      break;  // on to a new key
    }
    // "重试" asks again, as the user may now choose a new key instead.
    if (!retryAfterFailure(services.dialogs, list)) return {};
  }
  const bool browserFailed = !openConsoleIfWanted(services);
  for (;;) {
    std::optional<std::string> typed = enterKey(services.dialogs, browserFailed);
    if (!typed) return {};
    const std::string key = cleanedKey(*typed);
    if (!hasKeyForm(key)) {
      showWrongFormat(services.dialogs);
      continue;
    }
    if (!confirmKey(services.dialogs, key)) continue;

    ModelList list = validate(services, key);
    if (list.error.ok()) return {key, std::move(list.ids), true, std::move(list.deadProxy)};
    if (list.keyRejected) {
      showRejected(services.dialogs, list.error);
      continue;
    }
    // "重试" leads back to the entry; nothing is resent without the user.
    if (!retryAfterFailure(services.dialogs, list)) return {};
  }
}

}  // namespace kestrune
