// The Win32 implementations of the file, environment, clock and window services.
#pragma once

#include "base/windows_version.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/window_system.h"

namespace kestrune::win32 {

// The non-const methods are those that act on the disk or take a setting; the queries and
// openForReading are const and work through a const reference.
class Win32Files final : public Files {
 public:
  Result<std::string> readFile(const std::string& path) const override;
  // The view carries its own length, so data may contain zero bytes and needs no terminator.
  Error writeFile(const std::string& path, std::string_view data) override;
  Error appendFile(const std::string& path, std::string_view data) override;
  Error removeFile(const std::string& path) override;
  Error createDirectories(const std::string& path) override;
  Result<FileStatus> status(const std::string& path) const override;
  // 64 bits wide because a byte count passes the 32-bit range at 4 GiB.
  Result<std::int64_t> freeSpace(const std::string& folder) const override;
  Result<std::string> volumeOf(const std::string& path) const override;
  Result<std::vector<std::string>> filesIn(const std::string& folder) const override;
  Error rename(const std::string& from, const std::string& to) override;
  // On success the caller owns the writer through the unique_ptr; check the Result before taking
  // it.
  Result<std::unique_ptr<FileWriter>> openForWriting(const std::string& path,
                                                     WriteMode mode) override;
  Result<std::unique_ptr<FileReader>> openForReading(const std::string& path) const override;
  Error removeTree(const std::string& path) override;
  Error renameFolder(const std::string& from, const std::string& to) override;
  void tellKeepingAside(KeepingAside keeping) override;

 private:
  KeepingAside keeping_;
};

// Has no data members, so an instance carries nothing from one call to the next.
class Win32Environment final : public Environment {
 public:
  std::string homeDir() const override;
  std::string tempDir() const override;
  // An optional gives absence its own value, apart from an empty text.
  std::optional<std::string> variable(const std::string& name) const override;
  Machine nativeMachine() const override;
};

// The version Windows really has (RtlGetVersion), not the one GetVersionEx
// makes up for a program without the right manifest entries.
WindowsVersion realWindowsVersion();

class Win32Clock final : public Clock {
 public:
  LocalTime now() const override;
};

// Keeps no window of its own: callers pass the handle each time, and the window behind it may be
// gone between two calls.
class Win32WindowSystem final : public WindowSystem {
 public:
  std::uint32_t currentProcessId() const override;
  void enumWindows(const std::function<bool(WindowHandle)>& visit) override;
  std::uint32_t windowProcessId(WindowHandle window) override;
  bool isWindowVisible(WindowHandle window) override;
  void showWindowAsync(WindowHandle window, int command) override;
  // insertAfter is an integer as wide as a pointer, so it can carry a window handle or a special
  // value of SetWindowPos such as HWND_TOPMOST, which is -1.
  void setWindowPos(WindowHandle window, std::intptr_t insertAfter, int x, int y, int cx, int cy,
                    unsigned flags) override;
  // Windows restricts which processes may take the foreground, so a valid window can still be
  // refused.
  bool setForegroundWindow(WindowHandle window) override;
  void flashUntilActive(WindowHandle window) override;
};

}  // namespace kestrune::win32
