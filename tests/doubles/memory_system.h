// In-memory files, environment and clock, for tests that must not touch disk.
#pragma once

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/files.h"

namespace kestrune::testing {

// A file's content, read as a stream.
class StringReader final : public FileReader {
 public:
  explicit StringReader(std::string content) : content_(std::move(content)) {}
  Result<std::size_t> read(char* buffer, std::size_t capacity) override {
    std::size_t n = std::min(capacity, content_.size() - at_);
    content_.copy(buffer, n, at_);
    at_ += n;
    return n;
  }

 private:
  std::string content_;
  std::size_t at_ = 0;
};

// The names of the files directly in folder, of a disk kept as path -> bytes.
inline std::vector<std::string> namesIn(const std::map<std::string, std::string>& files,
                                        const std::string& folder) {
  std::vector<std::string> names;
  const std::string prefix = folder + "\\";
  for (const auto& [path, data] : files)
    if (path.rfind(prefix, 0) == 0 && path.find('\\', prefix.size()) == std::string::npos)
      names.push_back(path.substr(prefix.size()));
  return names;
}

class MemoryFiles final : public Files {
 public:
  Result<std::string> readFile(const std::string& path) const override {
    if (auto held = unreadable.find(path); held != unreadable.end()) return held->second;
    auto it = files.find(path);
    if (it == files.end()) {
      if (directories.count(path)) return Error::make("open " + path + ": Access is denied.", 5);
      return Error::make("open " + path + ": not found", kFileNotFound);
    }
    return it->second;
  }
  // Written whole or not at all, as through a temporary file and a rename:
  // a full disk or a refused rename leaves the file as it was.
  Error writeFile(const std::string& path, std::string_view data, const KeepingAside& = {}) override {
    if (unwritable.count(path)) return Error::make("open " + path + ": Access is denied.", 5);
    if (auto full = diskFullAt.find(path); full != diskFullAt.end() && data.size() > full->second)
      return diskFull(path);
    if (auto refused = renameRefusals.find(path); refused != renameRefusals.end())
      return refused->second;
    if (auto stranding = strandingWrites.find(path); stranding != strandingWrites.end()) {
      if (auto it = files.find(path); it != files.end()) {
        files[replacedFileBackup(path)] = std::move(it->second);
        files.erase(path);
      }
      return stranding->second;
    }
    files[path] = std::string(data);
    return {};
  }
  Error appendFile(const std::string& path, std::string_view data) override {
    if (unwritable.count(path)) return Error::make("open " + path + ": Access is denied.", 5);
    return appendAtMost(path, data);
  }
  Error removeFile(const std::string& path) override {
    if (undeletable.count(path) || running.count(path))
      return Error::make("remove " + path + ": Access is denied.", 5);
    if (!files.erase(path)) return Error::make("remove " + path + ": not found", 2);
    return {};
  }
  Error createDirectories(const std::string& path) override {
    if (files.count(path)) return Error::make("mkdir " + path + ": file exists", 183);
    missingFolders.erase(path);
    directories.insert(path);
    return {};
  }
  Result<FileStatus> status(const std::string& path) const override {
    if (directories.count(path)) return FileStatus{true, 0};
    auto it = files.find(path);
    if (it == files.end()) return Error::make("stat " + path + ": not found", 2);
    auto written = lastWritten.find(path);
    return FileStatus{false, static_cast<std::int64_t>(it->second.size()),
                      written == lastWritten.end() ? 0 : written->second};
  }
  Result<std::int64_t> freeSpace(const std::string& folder) const override {
    if (auto other = otherDiskOf(folder); other != otherDisks.end()) return other->second;
    return spaceLeft;
  }
  Result<std::string> volumeOf(const std::string& path) const override {
    if (auto other = otherDiskOf(path); other != otherDisks.end()) return other->first;
    return std::string("C:\\");
  }
  Result<std::vector<std::string>> filesIn(const std::string& folder) const override {
    return namesIn(files, folder);
  }
  Error rename(const std::string& from, const std::string& to) override {
    if (unwritable.count(to) || running.count(to) || unmovable.count(from))
      return Error::make("rename " + from + " " + to + ": Access is denied.", 5);
    if (auto refused = renameRefusals.find(to); refused != renameRefusals.end())
      return refused->second;
    if (missingFolders.count(to.substr(0, to.find_last_of('\\'))))
      return Error::make("rename " + from + " " + to + ": The system cannot find the path specified.", 3);
    auto it = files.find(from);
    if (it == files.end()) return Error::make("rename " + from + " " + to + ": not found", 2);
    files[to] = std::move(it->second);
    files.erase(from);
    lastWritten.erase(to);
    if (auto written = lastWritten.extract(from)) lastWritten[to] = written.mapped();
    // A running program's file may be renamed, and goes on running.
    if (running.erase(from)) running.insert(to);
    return {};
  }
  // A folder moves with everything in it, and never onto anything.
  Error renameFolder(const std::string& from, const std::string& to) override {
    if (unmovable.count(from) || (folderRenameRefusals > 0 && folderRenameRefusals--))
      return Error::make("rename " + from + " " + to + ": Access is denied.", 5);
    if (!directories.count(from)) return Error::make("rename " + from + " " + to + ": not found", 2);
    if (directories.count(to) || files.count(to))
      return Error::make("rename " + from + " " + to + ": file exists", 183);
    std::map<std::string, std::string> moved;
    for (auto it = files.begin(); it != files.end();) {
      if (it->first.rfind(from + "\\", 0) == 0) {
        moved[to + it->first.substr(from.size())] = std::move(it->second);
        it = files.erase(it);
      } else {
        ++it;
      }
    }
    files.merge(moved);
    std::set<std::string> folders;
    for (auto it = directories.begin(); it != directories.end();) {
      if (*it == from || it->rfind(from + "\\", 0) == 0) {
        folders.insert(to + it->substr(from.size()));
        it = directories.erase(it);
      } else {
        ++it;
      }
    }
    directories.merge(folders);
    return {};
  }
  Result<std::unique_ptr<FileWriter>> openForWriting(const std::string& path,
                                                     WriteMode mode) override {
    if (unwritable.count(path) || running.count(path))
      return Error::make("open " + path + ": Access is denied.", 5);
    if (held.count(path))
      return Error::make("open " + path + ": The process cannot access the file because it is being used by another process.", 32);
    std::string& content = files[path];
    if (mode == WriteMode::Truncate) content.clear();
    return std::unique_ptr<FileWriter>(new Writer(*this, path));
  }
  Result<std::unique_ptr<FileReader>> openForReading(const std::string& path) const override {
    if (auto held = unreadable.find(path); held != unreadable.end()) return held->second;
    auto it = files.find(path);
    if (it == files.end()) return Error::make("open " + path + ": not found", 2);
    return std::unique_ptr<FileReader>(new StringReader(it->second));
  }
  Error removeTree(const std::string& path) override {
    auto inside = [&path](const std::string& p) { return p == path || p.rfind(path + "\\", 0) == 0; };
    Error first;
    for (auto it = files.begin(); it != files.end();) {
      if (!inside(it->first)) {
        ++it;
      } else if (undeletable.count(it->first) || running.count(it->first)) {
        if (first.ok()) first = Error::make("remove " + it->first + ": Access is denied.", 5);
        ++it;
      } else {
        it = files.erase(it);
      }
    }
    // A folder stays while something that could not be removed is in it.
    for (auto it = directories.begin(); it != directories.end();) {
      bool keep = !inside(*it);
      for (const auto& [name, data] : files)
        if (name.rfind(*it + "\\", 0) == 0) keep = true;
      it = keep ? std::next(it) : directories.erase(it);
    }
    return first;
  }

  std::map<std::string, std::string> files;
  std::set<std::string> directories;
  std::set<std::string> unwritable;   // open for writing fails
  std::set<std::string> undeletable;  // delete fails
  // Reading fails with the given error while the content stays, as for a file
  // held open by another program.
  std::map<std::string, Error> unreadable;
  std::set<std::string> unmovable;    // renaming it away fails
  // A running program's file, as Windows treats it: it cannot be deleted,
  // written or replaced, but it can be renamed (the mark goes with it).
  std::set<std::string> running;
  // The disk fills up once the file holds so many bytes: a write past it
  // stores what fits and fails with ERROR_DISK_FULL (112).
  std::map<std::string, std::size_t> diskFullAt;
  // A write of the file fails with this error and leaves it under its backup
  // name alone, as when the swap and the move back both fail.
  std::map<std::string, Error> strandingWrites;
  // A rename onto the name (and so a one-step write of it) fails with this error.
  std::map<std::string, Error> renameRefusals;
  // Folders that are not there: a rename into one fails as the system's
  // ERROR_PATH_NOT_FOUND until createDirectories makes it.
  std::set<std::string> missingFolders;
  // What status reports as a file's last write; 0 where not given.
  std::map<std::string, std::int64_t> lastWritten;
  int folderRenameRefusals = 0;  // so many folder renames fail first, as while a scanner holds a file past the wait
  // What the disk as a whole can still take, as freeSpace reports it: a
  // streamed write beyond it stores what fits and fails the same way.
  std::int64_t spaceLeft = std::int64_t(1) << 40;
  // Disks other than the one above, by the root of their paths ("D:\\"):
  // what freeSpace reports there (nothing written counts against it).
  std::map<std::string, std::int64_t> otherDisks;
  // Opening for writing fails as a sharing violation (32), past any wait.
  std::set<std::string> held;

 private:
  std::map<std::string, std::int64_t>::const_iterator otherDiskOf(const std::string& path) const {
    for (auto it = otherDisks.begin(); it != otherDisks.end(); ++it)
      if (path.rfind(it->first, 0) == 0) return it;
    return otherDisks.end();
  }
  static Error diskFull(const std::string& path) {
    return Error::make("write " + path + ": There is not enough space on the disk.", 112);
  }
  Error appendAtMost(const std::string& path, std::string_view data) {
    std::string& content = files[path];
    auto full = diskFullAt.find(path);
    if (full == diskFullAt.end() || content.size() + data.size() <= full->second) {
      content += data;
      return {};
    }
    if (content.size() < full->second) content += data.substr(0, full->second - content.size());
    return diskFull(path);
  }
  // Appends to the file's entry by name.
  class Writer final : public FileWriter {
   public:
    Writer(MemoryFiles& owner, std::string path) : owner_(owner), path_(std::move(path)) {}
    Error write(std::string_view data) override {
      const auto fits = static_cast<std::size_t>(std::max<std::int64_t>(0, owner_.spaceLeft));
      const std::string_view stored = data.substr(0, std::min(fits, data.size()));
      owner_.spaceLeft -= static_cast<std::int64_t>(stored.size());
      if (Error e = owner_.appendAtMost(path_, stored); e.failed()) return e;
      return stored.size() < data.size() ? diskFull(path_) : Error();
    }

   private:
    MemoryFiles& owner_;
    std::string path_;
  };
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
  Machine nativeMachine() const override { return machine; }
  void unsetVariable(const std::string& name) override { variables.erase(name); }

  std::string home = "C:\\Users\\测试";
  std::string temp = "C:\\Users\\测试\\AppData\\Local\\Temp";
  std::map<std::string, std::string> variables;
  Machine machine = Machine::X64;
};

class FixedClock final : public Clock {
 public:
  LocalTime now() const override { return time; }
  LocalTime time{2025, 1, 2, 15, 4, 5, 40'000'000};
};

}  // namespace kestrune::testing
