// A shell whose Desktop, Programs and system folder answers the test sets, keeping each
// shortcut it is asked to save (and writing it to files, when given).
#pragma once

#include <map>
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
  Result<std::string> programsFolder() const override { return programs; }
  Result<std::string> systemFolder() const override { return system; }
  Error saveShortcut(const std::string& path, const ShellLink& link) override {
    if (saveError.failed()) return saveError;
    saved.push_back({path, link});
    if (files) return files->writeFile(path, "shortcut to " + link.target);
    return {};
  }
  // A shortcut placed by the test at that path, else the last one saved whose
  // file text is the one at path now.
  Result<ShellLink> readShortcut(const std::string& path) const override {
    if (auto it = placed.find(path); it != placed.end()) return it->second;
    if (files) {
      Result<std::string> text = files->readFile(path);
      if (!text.ok()) return text.error;
      for (auto it = saved.rbegin(); it != saved.rend(); ++it)
        if (text.value == "shortcut to " + it->link.target) return it->link;
    }
    return Error::make("read shortcut " + path + ": not a shortcut", 0x80004005u);
  }

  Result<std::string> desktop{Error::make("SHGetKnownFolderPath Desktop: Element not found.", 1168)};
  Result<std::string> programs{Error::make("SHGetKnownFolderPath Programs: Element not found.", 1168)};
  Result<std::string> system{std::string("C:\\Windows\\system32")};
  std::map<std::string, ShellLink> placed;
  Error saveError;
  Files* files = nullptr;  // where a saved shortcut is written, when given
  mutable int desktopQueries = 0;
  std::vector<Saved> saved;
};

}  // namespace kestrune::testing
