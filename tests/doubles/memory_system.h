// In-memory files, environment and clock, for tests that must not touch disk.
#pragma once

#include <map>
#include <set>
#include <string>

#include "platform/clock.h"
#include "platform/files.h"

namespace kestrune::testing {

class MemoryFiles final : public Files {
 public:
  Result<std::string> readFile(const std::string& path) const override {
    auto it = files.find(path);
    if (it == files.end()) return Error::make("open " + path + ": not found");
    return it->second;
  }
  Error writeFile(const std::string& path, std::string_view data) override {
    if (unwritable.count(path)) return Error::make("open " + path + ": Access is denied.", 5);
    files[path] = std::string(data);
    return {};
  }
  Error appendFile(const std::string& path, std::string_view data) override {
    if (unwritable.count(path)) return Error::make("open " + path + ": Access is denied.", 5);
    files[path] += data;
    return {};
  }
  Error removeFile(const std::string& path) override {
    if (undeletable.count(path)) return Error::make("remove " + path + ": Access is denied.", 5);
    if (!files.erase(path)) return Error::make("remove " + path + ": not found", 2);
    return {};
  }
  Error createDirectories(const std::string& path) override {
    if (files.count(path)) return Error::make("mkdir " + path + ": file exists", 183);
    directories.insert(path);
    return {};
  }

  std::map<std::string, std::string> files;
  std::set<std::string> directories;
  std::set<std::string> unwritable;   // open for writing fails
  std::set<std::string> undeletable;  // delete fails
};

class FixedEnvironment final : public Environment {
 public:
  std::string homeDir() const override { return home; }
  std::string tempDir() const override { return temp; }
  std::optional<std::string> variable(const std::string& name) const override {
    auto it = variables.find(name);
    if (it == variables.end()) return std::nullopt;
    return it->second;
  }

  std::string home = "C:\\Users\\测试";
  std::string temp = "C:\\Users\\测试\\AppData\\Local\\Temp";
  std::map<std::string, std::string> variables;
};

class FixedClock final : public Clock {
 public:
  LocalTime now() const override { return time; }
  LocalTime time{2025, 1, 2, 15, 4, 5, 40'000'000};
};

}  // namespace kestrune::testing
