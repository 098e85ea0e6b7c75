// The five kinds of native dialog the program talks to the user through. The
// setup steps see only this interface; tests answer it from a script.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace kestrune {

enum class IconKind { Error = 0, Warning = 1, Info = 2, Question = 3 };

struct DialogOptions {
  std::string title;
  std::string okLabel;      // empty: the kind's standard caption
  std::string cancelLabel;  // empty: the kind's standard caption
  std::optional<IconKind> icon;  // unset: the kind's own icon
  bool hiddenInput = false;  // text entry: mask what is typed
  bool pulsating = false;    // progress: endless movement, no position
  bool noCancel = false;     // progress: no Cancel button
  int maxValue = 0;          // progress: upper end of the bar; 0 means 100

  int effectiveMax() const { return maxValue > 0 ? maxValue : 100; }
};

// An open progress window running on a thread of its own. Every operation may be
// called from any thread; once the user has closed the window they do nothing.
class ProgressWindow {
 public:
  virtual ~ProgressWindow() = default;
  virtual void setText(const std::string& text) = 0;
  virtual void setValue(int value) = 0;
  // Asks the window to close and waits until its thread has finished; may wait
  // without end if that thread does not respond (closeDialog guards against it).
  virtual void close() = 0;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // True only when the OK button ended the dialog.
  virtual bool question(const std::string& text, const DialogOptions& options) = 0;
  // True however the dialog ended; false only when it could not be shown.
  virtual bool information(const std::string& text, const DialogOptions& options) = 0;
  virtual bool error(const std::string& text, const DialogOptions& options) = 0;
  // The text exactly as typed on OK; nullopt when cancelled or not shown.
  virtual std::optional<std::string> textEntry(const std::string& prompt,
                                               const DialogOptions& options) = 0;
  // Returns once the window is on the screen; null when it cannot be opened.
  virtual std::shared_ptr<ProgressWindow> progress(const DialogOptions& options) = 0;
};

}  // namespace kestrune
