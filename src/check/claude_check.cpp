#include "check/claude_check.h"

#include <exception>
#include <memory>
#include <optional>
#include <thread>

#include "base/json.h"
#include "base/tasks.h"
#include "base/text.h"
#include "diagnostics/close_dialog.h"
#include "replies/relay_reply.h"

namespace kestrune {

namespace {

// One line of the text (a whole error page is for the log), the secret
// masked first: cut first, a key across the cut would keep its first part.
std::string maskedLine(std::string_view text, std::string_view secret) {
  return oneLine(withoutSecret(std::string(text), secret));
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
  return maskedLine(cut == std::string_view::npos ? text : text.substr(cut + 1), secret);
}

// Claude Code words a refusal "API Error: 400 " followed by the relay's
// message (or an HTML reply's title), sometimes after a sentence of its own
// ("Failed to authenticate. "): what follows the status is the relay's.
std::string_view errorBody(std::string_view result) {
  constexpr std::string_view prefix = "API Error: ";
  std::size_t at = result.find(prefix);
  if (at == std::string_view::npos) return result;
  result.remove_prefix(at + prefix.size());
  std::size_t digits = 0;
  while (digits < result.size() && result[digits] >= '0' && result[digits] <= '9') ++digits;
  return trimmed(result.substr(digits));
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

ProcessSpec claudeCheckSpec(const ClaudeCheckRequest& request, CheckedModel model) {
  ProcessSpec spec;
  spec.program = request.claudeExe;
  spec.args = {"-p",
               std::string(kClaudeCheckPrompt),
               "--bare",
               "--tools",
               "",
               "--output-format",
               "json",
               "--no-session-persistence"};
  if (model == CheckedModel::Fast) spec.args.insert(spec.args.end(), {"--model", request.model});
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
    check.reason = "Claude Code 无法启动：" + maskedLine(outcome.error.message(), secret);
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
      // Only a whole number that can be an HTTP status is one: any other
      // would not even convert to an int.
      const double* number = found != result->end() ? found->second.asNumber() : nullptr;
      if (number && *number >= 100 && *number <= 599 && *number == static_cast<int>(*number)) {
        check.status = static_cast<int>(*number);
        status = "（HTTP " + std::to_string(check.status) + "）";
      }
      std::string message;
      std::string whole;
      found = result->find("result");
      if (found != result->end() && found->second.asString()) {
        whole = withoutSecret(*found->second.asString(), secret);
        message = oneLine(whole);
      }
      check.reason = "Claude Code 收到的答复" + status + "：" +
                     (message.empty() ? std::string("（没有说明）") : message);
      if (check.status != 0) {
        check.relayWords = relayMessage(errorBody(whole));
        std::string meaning =
            meaningText(replyMeaning(check.status, check.relayWords,
                                     isWebPage(whole) || isBlockPageTitle(check.relayWords)));
        if (!meaning.empty()) check.reason += "\n" + meaning;
      }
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

ClaudeCheck combinedClaudeCheck(const ClaudeCheck& defaultModel, const ClaudeCheck& fastModel) {
  ClaudeCheck check;
  check.answered = defaultModel.answered && fastModel.answered;
  if (check.answered) return check;
  const std::string byDefault(kDefaultModelName), fast(kFastModelName);
  if (defaultModel.answered) {
    check.reason = fast + "：" + fastModel.reason + "\n" + byDefault + "：能正常回答";
  } else if (fastModel.answered) {
    check.reason = byDefault + "：" + defaultModel.reason + "\n" + fast + "：能正常回答";
  } else if (defaultModel.reason == fastModel.reason) {
    check.reason = byDefault + "和" + fast + "：" + defaultModel.reason;
  } else {
    check.reason = byDefault + "：" + defaultModel.reason + "\n" + fast + "：" + fastModel.reason;
  }
  return check;
}

namespace {

std::string secondsText(std::chrono::milliseconds time) {
  return std::to_string(time.count() / 1000) + "." + std::to_string(time.count() % 1000 / 100);
}

std::chrono::milliseconds since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

}  // namespace

ClaudeCheck checkClaude(const CheckServices& services, const ClaudeCheckRequest& request) {
  // A window that cannot be opened only costs the animation.
  StepWindow window(services.dialogs, services.log, kClaudeCheckTitle, Bar::Pulsating);
  if (window.get()) window.get()->setText(std::string(kClaudeCheckText));

  const FirstStart& firstStart = services.firstStart;
  auto firstStartDone = [&] { return firstStart.done && firstStart.done(); };
  auto settle = [&] {
    if (firstStart.settle) firstStart.settle();
  };
  const auto start = std::chrono::steady_clock::now();
  // The fast request first: in a fresh profile it is Claude Code's first
  // start. The default request waits until that is over, and no longer: from
  // then on the two are like two windows the user opened.
  ProcessOutcome fast;
  Signal fastEnded;
  // What escapes the thread is thrown again on ours, where the run reports it.
  std::exception_ptr fastFailed;
  std::thread fastRun([&] {
    try {
      fast = services.processes.run(claudeCheckSpec(request, CheckedModel::Fast));
    } catch (...) {
      fastFailed = std::current_exception();
    }
    fastEnded.fire();
  });
  // Whatever happens here, the thread is waited for before what it uses goes.
  struct Joined {
    std::thread& thread;
    ~Joined() {
      if (thread.joinable()) thread.join();
    }
  } joined{fastRun};
  while (!firstStartDone() && !fastEnded.waitFor(kFirstStartPoll)) {
  }
  settle();
  const std::chrono::milliseconds defaultStarted = since(start);
  ProcessOutcome byDefault = services.processes.run(claudeCheckSpec(request, CheckedModel::Default));
  fastRun.join();
  if (fastFailed) std::rethrow_exception(fastFailed);
  // The first start may have ended without recording itself, and the default
  // request's start was the first one then.
  settle();

  struct Run {
    CheckedModel model;
    ProcessOutcome outcome;
    ClaudeCheck check;
  } runs[] = {{CheckedModel::Default, std::move(byDefault), {}}, {CheckedModel::Fast, std::move(fast), {}}};
  for (Run& run : runs) run.check = judgeClaudeCheck(run.outcome, request.limit, request.key);
  auto nameOf = [](CheckedModel model) {
    return std::string(model == CheckedModel::Default ? kDefaultModelName : kFastModelName);
  };
  auto refusedItself = [](const ClaudeCheck& c) {
    return !c.answered && refusesTheRequest(c.status, c.relayWords);
  };

  // A relay that passes on only the request features it knows refuses the
  // newer ones with a 400, often in words that name nothing. Claude Code has
  // a switch that leaves them out: tried only after such a refusal, and kept
  // only when the refused requests then answer.
  const FeatureSwitch& feature = services.featureSwitch;
  if (feature.set && (refusedItself(runs[0].check) || refusedItself(runs[1].check))) {
    for (const Run& run : runs)
      if (refusedItself(run.check))
        services.log.debugLog(withoutSecret(
            "中转服务拒绝了" + nameOf(run.model) + "的请求本身（HTTP " + std::to_string(run.check.status) + "：" +
                (run.check.relayWords.empty() ? std::string("没有说明") : run.check.relayWords) +
                "），不是 Key、余额或模型的问题，多半是不支持 Claude Code 请求里较新的实验性功能",
            request.key));
    if (Error e = feature.set(); e.failed()) {
      services.log.debugLog("没能在设置里加上 " + feature.name + "：" + e.message());
    } else {
      services.log.debugLog("已在 Claude Code 的设置里加上 " + feature.name +
                            "（关闭 Claude Code 请求里的实验性功能），再试一次");
      // Only the requests refused as such are asked again: another refusal
      // (the key, a model) is no evidence for or against the switch.
      struct Again {
        Run* run;
        ProcessOutcome outcome;
        ClaudeCheck check;
      };
      std::vector<Again> again;
      bool allAnswered = true;
      for (Run& run : runs) {
        if (!refusedItself(run.check)) continue;
        ProcessOutcome outcome = services.processes.run(claudeCheckSpec(request, run.model));
        ClaudeCheck retried = judgeClaudeCheck(outcome, request.limit, request.key);
        allAnswered = allAnswered && retried.answered;
        if (!retried.answered)
          services.log.debugLog(withoutSecret(nameOf(run.model) + "再试一次仍未回答：" + retried.reason, request.key));
        again.push_back({&run, std::move(outcome), std::move(retried)});
      }
      settle();
      if (allAnswered) {
        services.log.debugLog("加上 " + feature.name + " 后中转服务回答了，保留这个设置");
        for (Again& a : again) {
          a.run->outcome = std::move(a.outcome);
          a.run->check = std::move(a.check);
        }
      } else if (Error undone = feature.undo ? feature.undo() : Error(); undone.failed()) {
        services.log.debugLog("加上 " + feature.name + " 后仍未回答，但没能把它去掉：" + undone.message());
      } else {
        services.log.debugLog("加上 " + feature.name + " 后仍未回答，已去掉这个设置");
      }
    }
  }
  window.close();

  ClaudeCheck check = combinedClaudeCheck(runs[0].check, runs[1].check);
  check.took = since(start);

  const std::string times = "用时 " + secondsText(check.took) + " 秒：快速模型 " +
                            secondsText(runs[1].outcome.elapsed) + " 秒；默认模型 " +
                            secondsText(runs[0].outcome.elapsed) + " 秒，第 " + secondsText(defaultStarted) +
                            " 秒开始";
  if (check.answered) {
    services.log.debugLog("检查通过：" + std::string(kDefaultModelName) + "和" + std::string(kFastModelName) +
                          "都经中转服务回答了，" + times);
    return check;
  }
  services.log.debugLog("检查未通过（" + times + "）：" + check.reason);
  for (const Run& run : runs) {
    if (run.check.answered) continue;
    services.log.debugLog(withoutSecret(nameOf(run.model) + "的运行结果：" + run.outcome.error.text() +
                                            "\nClaude Code 的输出：\n" + run.outcome.output,
                                        request.key));
  }
  return check;
}

}  // namespace kestrune
