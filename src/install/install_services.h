// What the component installation works with, handed down explicitly.
#pragma once

#include <chrono>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/paths.h"
#include "diagnostics/diagnostics.h"
#include "platform/dialogs.h"
#include "platform/digest.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/process.h"

namespace kestrune {

struct InstallServices {
  Files& files;
  const Environment& environment;
  HttpClient& http;
  ProcessLauncher& processes;
  Dialogs& dialogs;
  const Digests& digests;
  const Diagnostics& log;
  // How a pause between download attempts passes; when empty, the calling
  // thread sleeps. Tests record the pauses instead of waiting them.
  std::function<void(std::chrono::milliseconds)> wait = {};
  // The folder kestrune.exe was started from, where the steps look for the
  // packages of an offline folder before they download; empty: nowhere.
  std::string packageFolder = {};
};

// Deletes a temporary file (or folder) on every way out of the scope that made it; the
// outcome does not matter to anyone.
class RemoveOnExit {
 public:
  enum Kind { File, Folder };  // a folder goes with everything in it
  RemoveOnExit(Files& files, std::string path, Kind kind = File)
      : files_(files), path_(std::move(path)), kind_(kind) {}
  ~RemoveOnExit() {
    if (!kept_) (void)(kind_ == File ? files_.removeFile(path_) : files_.removeTree(path_));
  }
  // It stays after all: the next run has a use for it.
  void keep() { kept_ = true; }
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;

 private:
  Files& files_;
  std::string path_;
  Kind kind_;
  bool kept_ = false;
};

}  // namespace kestrune
