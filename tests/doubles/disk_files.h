// Files on the real disk, under a fresh temporary folder: the product's Windows
// paths map below it with every backslash turned into a slash, so
// "C:\Users\x\.claude.json" lands at <root>/C:/Users/x/.claude.json and a
// relative ".claude.json" at <root>/.claude.json.
#pragma once

#include <stdlib.h>  // mkdtemp

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "platform/files.h"

namespace kestrune::testing {

class DiskFiles final : public Files {
 public:
  DiskFiles() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kestrune-disk-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) root_ = pattern;
  }
  ~DiskFiles() override {
    std::error_code ignored;
    if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
  }
  DiskFiles(const DiskFiles&) = delete;
  DiskFiles& operator=(const DiskFiles&) = delete;

  // Where a product path lives on this machine.
  std::filesystem::path local(const std::string& path) const {
    std::string relative = path;
    for (char& c : relative)
      if (c == '\\') c = '/';
    while (!relative.empty() && relative.front() == '/') relative.erase(0, 1);
    return root_ / relative;
  }
  bool exists(const std::string& path) const {
    std::error_code ec;
    return std::filesystem::exists(local(path), ec);
  }
  // The whole content, or the empty string for a file that cannot be read.
  std::string contents(const std::string& path) const {
    std::ifstream in(local(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Names of the entries of a product folder, sorted.
  std::vector<std::string> list(const std::string& folder) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(local(folder), ec))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  bool ready() const { return !root_.empty(); }

  Result<std::string> readFile(const std::string& path) const override {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(local(path), ec))
      return Error::make("open " + path + ": not a readable file");
    std::ifstream in(local(path), std::ios::binary);
    if (!in) return Error::make("open " + path + ": cannot open");
    std::string data(std::istreambuf_iterator<char>(in), {});
    if (in.bad()) return Error::make("read " + path + ": failed");
    return data;
  }
  Error writeFile(const std::string& path, std::string_view data) override {
    return put(path, data, std::ios::binary | std::ios::trunc);
  }
  Error appendFile(const std::string& path, std::string_view data) override {
    return put(path, data, std::ios::binary | std::ios::app);
  }
  Error removeFile(const std::string& path) override {
    std::error_code ec;
    if (!std::filesystem::remove(local(path), ec))
      return Error::make("remove " + path + ": " + (ec ? ec.message() : "not found"));
    return {};
  }
  Error createDirectories(const std::string& path) override {
    std::error_code ec;
    std::filesystem::create_directories(local(path), ec);
    if (ec || !std::filesystem::is_directory(local(path)))
      return Error::make("mkdir " + path + ": " + (ec ? ec.message() : "not a folder"));
    return {};
  }

 private:
  Error put(const std::string& path, std::string_view data, std::ios::openmode mode) {
    std::ofstream out(local(path), mode);
    if (!out) return Error::make("open " + path + ": cannot open for writing");
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    out.close();
    if (!out) return Error::make("write " + path + ": failed");
    return {};
  }

  std::filesystem::path root_;
};

}  // namespace kestrune::testing
