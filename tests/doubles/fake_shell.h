// A shell whose Desktop and system folder answers the test sets, keeping each
// shortcut it is asked to save (and writing it to files, when given).
#pragma once

#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/shell.h"

namespace kestrune::testing {

class FakeShell final : public Shell {
 public:
  struct Saved {
    std::string path;
    ShellLink link;
  };

  Result<std::string> desktopFolder() const override {
    ++desktopQueries;
    return desktop;
  }
  Result<std::string> systemFolder() const override { return system; }
  Error saveShortcut(const std::string& path, const ShellLink& link) override {
    if (saveError.failed()) return saveError;
    saved.push_back({path, link});
    if (files) return files->writeFile(path, "shortcut to " + link.target);
    return {};
  }

  Result<std::string> desktop{Error::make("SHGetKnownFolderPath Desktop: Element not found.", 1168)};
  Result<std::string> system{std::string("C:\\Windows\\system32")};
  Error saveError;
  Files* files = nullptr;  // where a saved shortcut is written, when given
  mutable int desktopQueries = 0;
  std::vector<Saved> saved;
};

}  // namespace kestrune::testing
