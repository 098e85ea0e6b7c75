// What the component installation works with, handed down explicitly.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/dialogs.h"
#include "platform/digest.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/process.h"
#include "setup/diagnostics.h"

namespace kestrune {

struct InstallServices {
  Files& files;
  const Environment& environment;
  HttpClient& http;
  ProcessLauncher& processes;
  Dialogs& dialogs;
  const Digests& digests;
  const Diagnostics& log;
};

// Joins Windows path parts with single backslashes. An empty base leaves the
// rest relative (an unset variable must not turn into a root folder), and a
// base that already ends in a separator gets no second one.
inline std::string joinPath(std::string_view base, std::initializer_list<std::string_view> parts) {
  std::string path(base);
  for (std::string_view part : parts) {
    if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
    path += part;
  }
  return path;
}

// Deletes a temporary file on every way out of the scope that made it; the
// outcome does not matter to anyone.
class RemoveOnExit {
 public:
  RemoveOnExit(Files& files, std::string path) : files_(files), path_(std::move(path)) {}
  ~RemoveOnExit() { (void)files_.removeFile(path_); }
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;

 private:
  Files& files_;
  std::string path_;
};

}  // namespace kestrune
