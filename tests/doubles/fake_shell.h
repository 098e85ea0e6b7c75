// A shell whose Desktop answer the test sets, keeping each shortcut it is
// asked to save.
#pragma once

#include <string>
#include <vector>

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
  Error saveShortcut(const std::string& path, const ShellLink& link) override {
    if (saveError.failed()) return saveError;
    saved.push_back({path, link});
    return {};
  }

  Result<std::string> desktop{Error::make("SHGetKnownFolderPath Desktop: Element not found.", 1168)};
  Error saveError;
  mutable int desktopQueries = 0;
  std::vector<Saved> saved;
};

}  // namespace kestrune::testing
