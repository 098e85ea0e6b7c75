#include "check/claude_check.h"

#include <memory>
#include <optional>

#include "base/json.h"
#include "base/utf8.h"
#include "diagnostics/close_dialog.h"

namespace kestrune {

namespace {

// Enough for the relay's message; a whole error page is for the log.
constexpr std::size_t kReasonLineLimit = 200;

std::string_view trimmed(std::string_view text) {
  const char* space = " \t\r\n\v\f";
  std::size_t begin = text.find_first_not_of(space);
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(space) + 1 - begin);
}

// One line of at most kReasonLineLimit bytes, cut at a character boundary.
// The secret is masked first: cut first, a key across the cut would keep
// its first part.
std::string oneLine(std::string_view text, std::string_view secret) {
  const std::string masked = withoutSecret(std::string(trimmed(text)), secret);
  std::string line;
  for (char c : masked) line += (c == '\r' || c == '\n' || c == '\t') ? ' ' : c;
  if (line.size() <= kReasonLineLimit) return line;
  std::size_t cut = 0;
  while (cut < line.size()) {
    std::size_t length = json::validUtf8Length(std::string_view(line).substr(cut));
    if (length == 0) length = 1;
    if (cut + length > kReasonLineLimit) break;
    cut += length;
  }
  return line.substr(0, cut) + "…";
}

// Claude Code prints its result as one JSON object on one line; whatever else
// the stream holds (a warning on standard error) comes before it. The last line
// that is such an object counts.
std::optional<json::Object> resultObject(std::string_view output) {
  std::size_t end = output.size();
  while (end > 0) {
    std::size_t start = output.rfind('\n', end - 1);
    start = start == std::string_view::npos ? 0 : start + 1;
    std::string_view line = trimmed(output.substr(start, end - start));
    if (!line.empty() && line.front() == '{') {
      Result<json::Value> value = json::parse(line);
      if (value.ok() && value.value.asObject() && value.value.asObject()->count("is_error"))
        return *value.value.asObject();
    }
    end = start == 0 ? 0 : start - 1;
  }
  return std::nullopt;
}

std::string lastLine(std::string_view output, std::string_view secret) {
  std::string_view text = trimmed(output);
  std::size_t cut = text.find_last_of('\n');
  return oneLine(cut == std::string_view::npos ? text : text.substr(cut + 1), secret);
}

// Windows' crash statuses (0xC0000005 and the like) read better in hexadecimal.
std::string exitStatusText(std::uint32_t code) {
  if (code < 0xC0000000u) return std::to_string(code);
  const char* digits = "0123456789ABCDEF";
  std::string hex = "0x";
  for (int shift = 28; shift >= 0; shift -= 4) hex += digits[(code >> shift) & 0xF];
  return hex;
}

}  // namespace

ProcessSpec claudeCheckSpec(const ClaudeCheckRequest& request) {
  ProcessSpec spec;
  spec.program = request.claudeExe;
  spec.args = {"-p",
               std::string(kClaudeCheckPrompt),
               "--bare",
               "--tools",
               "",
               "--output-format",
               "json",
               "--no-session-persistence",
               "--model",
               request.model};
  spec.hiddenWindow = true;
  spec.capture = Capture::StdoutAndStderr;
  spec.timeLimit = request.limit;
  spec.workingFolder = request.workFolder;
  spec.environmentChanges = request.environment;
  spec.environmentChanges.emplace_back("CLAUDE_CODE_MAX_RETRIES", std::string(kClaudeCheckRetries));
  return spec;
}

ClaudeCheck judgeClaudeCheck(const ProcessOutcome& outcome, std::chrono::milliseconds limit,
                             std::string_view secret) {
  ClaudeCheck check;
  check.took = outcome.elapsed;
  if (outcome.killedAtLimit) {
    check.reason = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
                   " 秒内没有得到回答，已停止这次检查。";
    return check;
  }
  if (!outcome.exitCode) {
    check.reason = "Claude Code 无法启动：" + oneLine(outcome.error.message(), secret);
    return check;
  }
  std::optional<json::Object> result = resultObject(outcome.output);
  if (result) {
    const json::Value& isError = result->at("is_error");
    const bool failed = !isError.asBool() || *isError.asBool();
    if (!failed && *outcome.exitCode == 0) {
      check.answered = true;
      return check;
    }
    if (failed) {
      std::string status;
      auto found = result->find("api_error_status");
      if (found != result->end() && found->second.asNumber())
        status = "（HTTP " + std::to_string(static_cast<long long>(*found->second.asNumber())) + "）";
      std::string message;
      found = result->find("result");
      if (found != result->end() && found->second.asString())
        message = oneLine(*found->second.asString(), secret);
      check.reason = "Claude Code 收到的答复" + status + "：" +
                     (message.empty() ? std::string("（没有说明）") : message);
      return check;
    }
  }
  check.reason = *outcome.exitCode == 0
                     ? std::string("Claude Code 的输出里没有它的答复")
                     : "Claude Code 异常退出（退出代码 " + exitStatusText(*outcome.exitCode) + "）";
  if (!result) {
    std::string last = lastLine(outcome.output, secret);
    if (!last.empty()) check.reason += "：\n" + last;
  }
  return check;
}

std::string withoutSecret(std::string text, std::string_view secret) {
  if (secret.empty()) return text;
  const std::string mask = "<API Key>";
  for (std::size_t at = text.find(secret); at != std::string::npos;
       at = text.find(secret, at + mask.size()))
    text.replace(at, secret.size(), mask);
  return text;
}

ClaudeCheck checkClaude(const CheckServices& services, const ClaudeCheckRequest& request) {
  DialogOptions options;
  options.title = kClaudeCheckTitle;
  options.pulsating = true;
  options.noCancel = true;
  // A window that cannot be opened only costs the animation.
  std::shared_ptr<ProgressWindow> window = services.dialogs.progress(options);
  if (window) window->setText(std::string(kClaudeCheckText));
  ProcessOutcome outcome = services.processes.run(claudeCheckSpec(request));
  closeDialog(window, services.log);

  ClaudeCheck check = judgeClaudeCheck(outcome, request.limit, request.key);
  const std::string seconds = std::to_string(check.took.count() / 1000) + "." +
                              std::to_string(check.took.count() % 1000 / 100);
  if (check.answered) {
    services.log.debugLog("检查通过：Claude Code 经中转服务回答了，用时 " + seconds + " 秒");
  } else {
    services.log.debugLog("检查未通过（用时 " + seconds + " 秒）：" + check.reason);
    std::string details = outcome.error.text();
    services.log.debugLog(withoutSecret("Claude Code 的运行结果：" + details + "\nClaude Code 的输出：\n" +
                                            outcome.output,
                                        request.key));
  }
  return check;
}

}  // namespace kestrune
