// Files on the real disk, under a fresh temporary folder: the product's Windows
// paths map below it with every backslash turned into a slash, so
// "C:\Users\x\.claude.json" lands at <root>/C:/Users/x/.claude.json and a
// relative ".claude.json" at <root>/.claude.json.
#pragma once

#include <stdlib.h>  // mkdtemp

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "platform/files.h"

namespace kestrune::testing {

// Each operation on a path maps it with local(), works on the real file, and reports failures
// under the product's path, not the local one. The folder lives as long as the object. Check
// ready() before use: without a root, the mapped paths would be relative to the working directory.
class DiskFiles final : public Files {
 public:
  DiskFiles() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kestrune-disk-XXXXXX").string();
    // mkdtemp writes the real name over the X's in place, so pattern holds the folder's path only
    // after the call succeeds; otherwise root_ stays empty.
    if (mkdtemp(pattern.data()) != nullptr) root_ = pattern;
  }
  ~DiskFiles() override {
    std::error_code ignored;
    // An empty root_ means no folder was made, so there is nothing to remove. The error code keeps
    // a failed cleanup from throwing out of the destructor.
    if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
  }
  // Two copies would share one folder, and the first to be destroyed would delete it under the
  // other.
  DiskFiles(const DiskFiles&) = delete;
  DiskFiles& operator=(const DiskFiles&) = delete;

  // Where a product path lives on this machine.
  std::filesystem::path local(const std::string& path) const {
    std::string relative = path;
    for (char& c : relative)
      if (c == '\\') c = '/';
    while (!relative.empty() && relative.front() == '/') relative.erase(0, 1);
    // Leading slashes had to go first, because operator/ drops its left side when the right side
    // is absolute: "\Temp\a" becomes "Temp/a" and stays under root_.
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
    // A folder that cannot be opened gives an end iterator, hence an empty list. Subfolders are
    // listed too, unlike in filesIn.
    for (const auto& entry : std::filesystem::directory_iterator(local(folder), ec))
      names.push_back(entry.path().filename().string());
    // Directory iteration has no set order, so a test can compare the list only once it is sorted.
    std::sort(names.begin(), names.end());
    return names;
  }
  bool ready() const { return !root_.empty(); }

  // Failures carry the numbers Windows gives: a missing file, a missing folder
  // on the way, and a folder where the file should be.
  Result<std::string> readFile(const std::string& path) const override {
    std::error_code ec;
    const std::filesystem::path file = local(path);
    // Asked before anything else, because a folder also exists and would pass the next check. 5 is
    // Windows' access-denied number.
    if (std::filesystem::is_directory(file, ec))
      return Error::make("open " + path + ": Access is denied.", 5);
    if (!std::filesystem::exists(file, ec)) {
      // For "C:\a\b.txt", an existing C:\a gives kFileNotFound and a missing one kPathNotFound.
      bool folderThere = std::filesystem::is_directory(file.parent_path(), ec);
      return Error::make("open " + path + ": not found", folderThere ? kFileNotFound : kPathNotFound);
    }
    // Refused before opening, since opening a pipe that has no writer would block.
    if (!std::filesystem::is_regular_file(file, ec))
      return Error::make("open " + path + ": not a readable file");
    std::ifstream in(local(path), std::ios::binary);
    if (!in) return Error::make("open " + path + ": cannot open");
    std::string data(std::istreambuf_iterator<char>(in), {});
    if (in.bad()) return Error::make("read " + path + ": failed");
    return data;
  }
  // The KeepingAside argument plays no part here: the data replaces the file's content in place.
  // The parent folder must exist, as opening a stream makes none.
  Error writeFile(const std::string& path, std::string_view data, const KeepingAside& = {}) override {
    return put(path, data, std::ios::binary | std::ios::trunc);
  }
  Error appendFile(const std::string& path, std::string_view data) override {
    return put(path, data, std::ios::binary | std::ios::app);
  }
  Error removeFile(const std::string& path) override {
    std::error_code ec;
    // remove returns false without an error code when nothing was there, so a missing file is a
    // failure too, told as "not found".
    if (!std::filesystem::remove(local(path), ec))
      return Error::make("remove " + path + ": " + (ec ? ec.message() : "not found"));
    return {};
  }
  Error createDirectories(const std::string& path) override {
    std::error_code ec;
    std::filesystem::create_directories(local(path), ec);
    // A folder that already exists counts as success; the second check makes sure that what is at
    // the path really is a folder.
    if (ec || !std::filesystem::is_directory(local(path)))
      return Error::make("mkdir " + path + ": " + (ec ? ec.message() : "not a folder"));
    return {};
  }
  Result<FileStatus> status(const std::string& path) const override {
    std::error_code ec;
    auto st = std::filesystem::status(local(path), ec);
    if (ec || !std::filesystem::exists(st)) return Error::make("stat " + path + ": not found", 2);
    FileStatus result;
    result.isDirectory = std::filesystem::is_directory(st);
    // Asked for files only, as the size of a folder is left to the implementation.
    if (!result.isDirectory)
      result.size = static_cast<std::int64_t>(std::filesystem::file_size(local(path), ec));
    return result;
  }
  Result<std::int64_t> freeSpace(const std::string& folder) const override {
    std::error_code ec;
    std::filesystem::space_info space = std::filesystem::space(local(folder), ec);
    if (ec) return Error::make("statfs " + folder + ": " + ec.message());
    // available is what an ordinary process may use; it can be less than the free space, part of
    // which may be reserved.
    return static_cast<std::int64_t>(space.available);
  }
  // The same answer whatever the drive letter: "D:\x" is on "C:\" too, so all paths count as one
  // volume.
  Result<std::string> volumeOf(const std::string&) const override { return std::string("C:\\"); }
  Result<std::vector<std::string>> filesIn(const std::string& folder) const override {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(local(folder), ec))
      if (!entry.is_directory()) names.push_back(entry.path().filename().string());
    return names;
  }
  Error rename(const std::string& from, const std::string& to) override {
    std::error_code ec;
    // Checked first because a POSIX rename would let a folder replace an empty one. An existing
    // file at the target is replaced.
    if (std::filesystem::is_directory(local(to), ec))
      return Error::make("rename " + from + " " + to + ": destination is a folder", 5);
    std::filesystem::rename(local(from), local(to), ec);
    if (ec) return Error::make("rename " + from + " " + to + ": " + ec.message());
    return {};
  }
  Result<std::unique_ptr<FileWriter>> openForWriting(const std::string& path,
                                                     WriteMode mode) override {
    auto out = std::make_unique<std::ofstream>(
        local(path), std::ios::binary | (mode == WriteMode::Append ? std::ios::app : std::ios::trunc));
    // The constructor reports a failed open only through the stream's state, so it is tested
    // before the writer takes ownership.
    if (!*out) return Error::make("open " + path + ": cannot open for writing");
    return std::unique_ptr<FileWriter>(new StreamWriter(std::move(out), path));
  }
  Result<std::unique_ptr<FileReader>> openForReading(const std::string& path) const override {
    std::error_code ec;
    // False for a missing file and for a folder alike, so both come back with number 2.
    if (!std::filesystem::is_regular_file(local(path), ec))
      return Error::make("open " + path + ": not a readable file", 2);
    auto in = std::make_unique<std::ifstream>(local(path), std::ios::binary);
    if (!*in) return Error::make("open " + path + ": cannot open");
    return std::unique_ptr<FileReader>(new StreamReader(std::move(in), path));
  }
  Error renameFolder(const std::string& from, const std::string& to) override {
    std::error_code ec;
    // Unlike rename, this refuses any existing target. symlink_status looks at the link itself, so
    // a link that leads nowhere also counts as existing.
    if (std::filesystem::exists(std::filesystem::symlink_status(local(to), ec)))
      return Error::make("rename " + from + " " + to + ": file exists", 183);
    std::filesystem::rename(local(from), local(to), ec);
    if (ec) return Error::make("rename " + from + " " + to + ": " + ec.message());
    return {};
  }
  // remove_all removes a symbolic link itself and never follows it.
  Error removeTree(const std::string& path) override {
    std::error_code ec;
    // A path that is not there is no error: remove_all just removes nothing.
    std::filesystem::remove_all(local(path), ec);
    if (ec) return Error::make("remove " + path + ": " + ec.message());
    return {};
  }

 private:
  class StreamWriter final : public FileWriter {
   public:
    StreamWriter(std::unique_ptr<std::ofstream> out, std::string path)
        : out_(std::move(out)), path_(std::move(path)) {}
    Error write(std::string_view data) override {
      out_->write(data.data(), static_cast<std::streamsize>(data.size()));
      // Flushed on each write, so that a failure shows in the call that caused it and the data can
      // be read back while the writer is still open.
      out_->flush();
      if (!*out_) return Error::make("write " + path_ + ": failed");
      return {};
    }

   private:
    std::unique_ptr<std::ofstream> out_;
    std::string path_;
  };
  class StreamReader final : public FileReader {
   public:
    StreamReader(std::unique_ptr<std::ifstream> in, std::string path)
        : in_(std::move(in)), path_(std::move(path)) {}
    Result<std::size_t> read(char* buffer, std::size_t capacity) override {
      in_->read(buffer, static_cast<std::streamsize>(capacity));
      // A short read at the end sets the fail bit but not the bad bit, so it is no error. A
      // 10-byte file read with capacity 8 gives 8, then 2, then 0 for the end.
      if (in_->bad()) return Error::make("read " + path_ + ": failed");
      return static_cast<std::size_t>(in_->gcount());
    }

   private:
    std::unique_ptr<std::ifstream> in_;
    std::string path_;
  };

  Error put(const std::string& path, std::string_view data, std::ios::openmode mode) {
    std::ofstream out(local(path), mode);
    if (!out) return Error::make("open " + path + ": cannot open for writing");
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    // Closed before the check, because buffered data may reach the disk, and fail, only at this
    // point.
    out.close();
    if (!out) return Error::make("write " + path + ": failed");
    return {};
  }

  // Empty when the temporary folder could not be made; ready() and the destructor rely on that.
  std::filesystem::path root_;
};

}  // namespace kestrune::testing
