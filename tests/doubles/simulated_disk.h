// The system's file calls simulated in memory, with failures injected into
// any one of them, so that whole-file writes can be cut short at every step:
// SimulatedDisk is the calls, SimulatedFiles the Files the product sees over
// them (readFile and writeFile through the product's own whole-file code).
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "doubles/memory_system.h"
#include "platform/files.h"
#include "platform/whole_file.h"

namespace kestrune::testing {

// Thrown by a fault to end the run between two calls, as a kill does.
struct Killed {};

inline constexpr std::uint32_t kDiskFull = 112;

class SimulatedDisk final : public FileCalls {
 public:
  // Asked before each call with its name ("probe", "read", "writeNew",
  // "replace", "move", "remove") and first path: a number to fail it with, or
  // 0. 1176 and 1177 fail a replace halfway, as ReplaceFileW does; 112 fails
  // a write with part of the data stored. It may throw Killed.
  std::function<std::uint32_t(std::string_view call, const std::string& path)> fault;

  std::map<std::string, std::string> files;
  std::set<std::string> readOnly;
  // Symbolic links, by path: the file each leads to ("" or a name not in
  // files: a target that cannot be reached). As on Windows, the link is an
  // entry of its own: it is read through, and a replace or move onto it
  // puts a plain file in its place.
  std::map<std::string, std::string> links;
  std::uint64_t now = 0;
  std::string stampText = "20250102-150405";
  // Every call made, in order ("move A B").
  std::vector<std::string> calls;

  std::uint32_t probe(const std::string& path) override {
    if (std::uint32_t code = injected("probe", path)) return code;
    return files.count(path) || links.count(path) ? 0 : kFileNotFound;
  }
  Kind kindOf(const std::string& path) override {
    return readOnly.count(path) > 0 ? Kind::ReadOnlyFile : Kind::FileOrNothing;
  }
  Result<std::string> linkTarget(const std::string& path) override {
    auto link = links.find(path);
    if (link == links.end()) return path;
    if (!files.count(link->second)) return failure("open", path, kCantAccessFile);
    return link->second;
  }
  Result<std::string> read(const std::string& path) override {
    if (std::uint32_t code = injected("read", path)) return failure("open", path, code);
    auto it = files.find(followed(path));
    if (it == files.end()) return failure("open", path, kFileNotFound);
    return it->second;
  }
  Error writeNew(const std::string& path, std::string_view data) override {
    if (std::uint32_t code = injected("writeNew", path)) {
      if (code == kDiskFull) files[path] = std::string(data.substr(0, data.size() / 2));
      return failure("write", path, code);
    }
    files[path] = std::string(data);
    return {};
  }
  std::uint32_t replace(const std::string& replaced, const std::string& replacement,
                        const std::string& backup) override {
    if (std::uint32_t code = injected("replace", replaced)) {
      if (code == kUnableToMoveReplacement2 && files.count(replaced) && !files.count(backup)) {
        files[backup] = files[replaced];
        files.erase(replaced);
      }
      return code;
    }
    if (links.count(replaced)) {  // the link itself goes to the backup name, its target stays
      if (!files.count(replacement)) return kFileNotFound;
      links[backup] = links[replaced];
      links.erase(replaced);
      files[replaced] = files[replacement];
      files.erase(replacement);
      return 0;
    }
    if (!files.count(replaced) || !files.count(replacement)) return kFileNotFound;
    if (readOnly.count(replaced)) return kAccessDenied;
    files[backup] = files[replaced];  // ReplaceFileW replaces a file of the backup name
    files[replaced] = files[replacement];
    files.erase(replacement);
    return 0;
  }
  std::uint32_t move(const std::string& from, const std::string& to, bool replaceExisting) override {
    if (std::uint32_t code = injected("move", from + " " + to)) return code;
    if (!files.count(from)) return kFileNotFound;
    if ((files.count(to) || links.count(to)) && (!replaceExisting || readOnly.count(to)))
      return replaceExisting ? kAccessDenied : kAlreadyExists;
    links.erase(to);
    files[to] = files[from];
    files.erase(from);
    if (readOnly.erase(from)) readOnly.insert(to);
    return 0;
  }
  std::uint32_t remove(const std::string& path) override {
    if (std::uint32_t code = injected("remove", path)) return code;
    readOnly.erase(path);
    return files.erase(path) || links.erase(path) ? 0 : kFileNotFound;
  }
  void removeTemporariesNamedAfter(const std::string& path) override {
    const std::string suffix(kTemporarySuffix);
    for (auto it = files.begin(); it != files.end();) {
      const std::string& name = it->first;
      const bool ours = name.size() > path.size() + 1 + suffix.size() && name.rfind(path + ".", 0) == 0 &&
                        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
      it = ours ? files.erase(it) : std::next(it);
    }
  }
  std::uint64_t milliseconds() override { return now; }
  void pause(std::uint32_t milliseconds) override { now += milliseconds; }
  std::string stamp() override { return stampText; }
  Error failure(std::string_view operation, std::string_view path, std::uint32_t code) override {
    return Error::make(std::string(operation) + " " + std::string(path) + ": error " + std::to_string(code),
                       code);
  }

  // Where path leads: a link's target, anything else itself.
  std::string followed(const std::string& path) const {
    auto link = links.find(path);
    return link == links.end() ? path : link->second;
  }

  // Records the call and asks the fault; for the streams of SimulatedFiles too.
  std::uint32_t injected(std::string_view call, const std::string& path) {
    calls.push_back(std::string(call) + " " + path);
    return fault ? fault(call, path) : 0;
  }
};

// Files over a SimulatedDisk: reads and writes through the product's own
// whole-file code; renames, removals and status straight on the disk.
class SimulatedFiles final : public Files {
 public:
  explicit SimulatedFiles(SimulatedDisk& disk) : disk_(disk) {}

  Result<std::string> readFile(const std::string& path) const override {
    return readWholeFile(disk_, path);
  }
  Error writeFile(const std::string& path, std::string_view data, const KeepingAside& keeping = {}) override {
    return writeWholeFile(disk_, path, data, keeping);
  }
  Error appendFile(const std::string& path, std::string_view data) override {
    disk_.files[path] += data;
    return {};
  }
  Error removeFile(const std::string& path) override {
    if (std::uint32_t code = disk_.remove(path)) return disk_.failure("remove", path, code);
    return {};
  }
  Error createDirectories(const std::string&) override { return {}; }
  Result<FileStatus> status(const std::string& path) const override {
    if (std::uint32_t code = disk_.probe(path)) return disk_.failure("stat", path, code);
    auto file = disk_.files.find(disk_.followed(path));
    return FileStatus{false, file == disk_.files.end() ? 0 : static_cast<std::int64_t>(file->second.size())};
  }
  Result<std::int64_t> freeSpace(const std::string&) const override { return std::int64_t(1) << 40; }
  Result<std::string> volumeOf(const std::string&) const override { return std::string("C:\\"); }
  Result<std::vector<std::string>> filesIn(const std::string& folder) const override {
    return namesIn(disk_.files, folder);
  }
  Error rename(const std::string& from, const std::string& to) override {
    if (std::uint32_t code = disk_.move(from, to, true))
      return disk_.failure("rename", from + " " + to, code);
    return {};
  }
  // Streams: the file is there from the opening; a fault on "write" (112
  // stores half of what was given) or "open" fails them.
  Result<std::unique_ptr<FileWriter>> openForWriting(const std::string& path, WriteMode mode) override {
    if (std::uint32_t code = disk_.injected("open", path)) return disk_.failure("open", path, code);
    if (mode == WriteMode::Truncate) disk_.files[path].clear();
    disk_.files[path];
    return std::unique_ptr<FileWriter>(new Writer(disk_, path));
  }
  Result<std::unique_ptr<FileReader>> openForReading(const std::string& path) const override {
    if (std::uint32_t code = disk_.injected("open", path)) return disk_.failure("open", path, code);
    auto it = disk_.files.find(path);
    if (it == disk_.files.end()) return disk_.failure("open", path, kFileNotFound);
    return std::unique_ptr<FileReader>(new StringReader(it->second));
  }
  Error removeTree(const std::string& path) override { return removeFile(path); }
  Error renameFolder(const std::string& from, const std::string& to) override { return rename(from, to); }

 private:
  class Writer final : public FileWriter {
   public:
    Writer(SimulatedDisk& disk, std::string path) : disk_(disk), path_(std::move(path)) {}
    Error write(std::string_view data) override {
      if (std::uint32_t code = disk_.injected("write", path_)) {
        if (code == kDiskFull) disk_.files[path_] += data.substr(0, data.size() / 2);
        return disk_.failure("write", path_, code);
      }
      disk_.files[path_] += data;
      return {};
    }

   private:
    SimulatedDisk& disk_;
    std::string path_;
  };

  SimulatedDisk& disk_;
};

}  // namespace kestrune::testing
