// A Dialogs double that answers from a script, in order, and records every call.
// Questions and text entries take the next scripted answer; information and
// error dialogs are accepted; progress windows are recorded fakes.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/dialogs.h"

namespace kestrune::testing {

struct DialogCall {
  std::string kind;  // "question", "information", "error", "entry", "progress"
  std::string text;
  DialogOptions options;
};

class FakeProgressWindow final : public ProgressWindow {
 public:
  void setText(const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    texts_.push_back(text);
  }
  void setValue(int value) override {
    std::lock_guard<std::mutex> lock(mutex_);
    values_.push_back(value);
  }
  void close() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++closes_;
  }
  std::vector<std::string> texts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_;
  }
  std::vector<int> values() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return values_;
  }
  int closes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return closes_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
  std::vector<int> values_;
  int closes_ = 0;
};

class ScriptedDialogs final : public Dialogs {
 public:
  // A question's answer: accepted (OK) or not.
  ScriptedDialogs& answer(bool accepted) {
    script_.emplace_back(accepted);
    return *this;
  }
  // A text entry's answer: the typed text, or nullopt for Cancel.
  ScriptedDialogs& type(std::optional<std::string> text) {
    script_.emplace_back(std::move(text));
    return *this;
  }
  // Progress windows that cannot be opened, from now on.
  void failProgress(bool fail) { failProgress_ = fail; }

  bool question(const std::string& text, const DialogOptions& options) override {
    calls.push_back({"question", text, options});
    auto next = take();
    if (auto* accepted = std::get_if<bool>(&next)) return *accepted;
    mismatched_ = true;
    return false;
  }
  bool information(const std::string& text, const DialogOptions& options) override {
    calls.push_back({"information", text, options});
    return true;
  }
  bool error(const std::string& text, const DialogOptions& options) override {
    calls.push_back({"error", text, options});
    return true;
  }
  std::optional<std::string> textEntry(const std::string& prompt,
                                       const DialogOptions& options) override {
    calls.push_back({"entry", prompt, options});
    auto next = take();
    if (auto* typed = std::get_if<std::optional<std::string>>(&next)) return *typed;
    mismatched_ = true;
    return std::nullopt;
  }
  std::shared_ptr<ProgressWindow> progress(const DialogOptions& options) override {
    calls.push_back({"progress", "", options});
    if (failProgress_) return nullptr;
    auto window = std::make_shared<FakeProgressWindow>();
    progressWindows.push_back(window);
    return window;
  }

  // True when every scripted answer was used by a dialog of the matching kind.
  bool scriptFollowed() const { return script_.empty() && !mismatched_; }

  std::vector<DialogCall> calls;
  std::vector<std::shared_ptr<FakeProgressWindow>> progressWindows;

 private:
  using Answer = std::variant<std::monostate, bool, std::optional<std::string>>;
  Answer take() {
    if (script_.empty()) {
      mismatched_ = true;  // a dialog nobody expected: answer as if cancelled
      return std::monostate{};
    }
    Answer a = script_.front();
    script_.pop_front();
    return a;
  }

  std::deque<Answer> script_;
  bool mismatched_ = false;
  bool failProgress_ = false;
};

}  // namespace kestrune::testing
