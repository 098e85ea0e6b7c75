// The product's extractor as a command, for the benchmark:
//   tgz_extract ARCHIVE MEMBER DESTINATION
// writes MEMBER of the gzip-compressed tar ARCHIVE to DESTINATION exactly as
// the installation does (through DESTINATION.new), then prints the process's
// peak resident memory as "peak_rss_kb N" on standard error.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "install/claude_install.h"

namespace {

using namespace kestrune;

// Reads errno for both the text and the numeric code, so call it straight after the failing system
// call, before another call can overwrite errno.
Error systemError(const std::string& what, const std::string& path) {
  return Error::make(what + " " + path + ": " + std::strerror(errno), static_cast<std::uint32_t>(errno));
}

// Owns the descriptor it is given and closes it on destruction; the path serves only to name the
// file in errors.
class PosixWriter final : public FileWriter {
 public:
  PosixWriter(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixWriter() override { close(fd_); }
  Error write(std::string_view data) override {
    // The kernel may accept fewer bytes than offered, so each pass drops what was taken and offers
    // the rest: of 10000 bytes with 4096 accepted, 5904 remain. Empty data succeeds without a
    // system call.
    while (!data.empty()) {
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0) {
        // A signal arrived before any byte was written, so the same range is tried again.
        if (errno == EINTR) continue;
        return systemError("write", path_);
      }
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

 private:
  int fd_;
  std::string path_;
};

class PosixReader final : public FileReader {
 public:
  PosixReader(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixReader() override { close(fd_); }
  // Makes one successful read and does not loop to fill the buffer: the count may be below
  // capacity, and 0 means the end of the file.
  Result<std::size_t> read(char* buffer, std::size_t capacity) override {
    for (;;) {
      ssize_t n = ::read(fd_, buffer, capacity);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return systemError("read", path_);
    }
  }

 private:
  int fd_;
  std::string path_;
};

// Only what extractFromTgz uses; the rest is never called here.
class PosixFiles final : public Files {
 public:
  Result<std::string> readFile(const std::string& path) const override {
    return Error::make("readFile " + path + ": not supported");
  }
  Error writeFile(const std::string& path, std::string_view, const KeepingAside& = {}) override {
    return Error::make("writeFile " + path + ": not supported");
  }
  Error appendFile(const std::string& path, std::string_view) override {
    return Error::make("appendFile " + path + ": not supported");
  }
  Error removeFile(const std::string& path) override {
    // A missing file is an error here too, carrying ENOENT as its code.
    return unlink(path.c_str()) == 0 ? Error() : systemError("remove", path);
  }
  Error createDirectories(const std::string& path) override {
    return Error::make("mkdir " + path + ": not supported");
  }
  Result<FileStatus> status(const std::string& path) const override {
    // The struct keyword is needed because the function stat has the same name. The call follows
    // symbolic links, so size and kind are the target's.
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return systemError("stat", path);
    return FileStatus{S_ISDIR(st.st_mode), static_cast<std::int64_t>(st.st_size)};
  }
  Result<std::int64_t> freeSpace(const std::string& folder) const override {
    return Error::make("statfs " + folder + ": not supported");
  }
  Result<std::string> volumeOf(const std::string& path) const override {
    return Error::make("volume " + path + ": not supported");
  }
  Result<std::vector<std::string>> filesIn(const std::string& folder) const override {
    return Error::make("list " + folder + ": not supported");
  }
  Error rename(const std::string& from, const std::string& to) override {
    // The leading :: picks the C library's function over this member. An existing destination file
    // is replaced in one step, but both paths must be on the same file system.
    return ::rename(from.c_str(), to.c_str()) == 0 ? Error() : systemError("rename", from);
  }
  Result<std::unique_ptr<FileWriter>> openForWriting(const std::string& path, WriteMode mode) override {
    // Append keeps the existing content; any other mode empties the file first.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (mode == WriteMode::Append ? O_APPEND : O_TRUNC);
    // The umask narrows these permissions: 022 leaves 0644.
    int fd = open(path.c_str(), flags, 0666);
    if (fd < 0) return systemError("open", path);
    return std::unique_ptr<FileWriter>(new PosixWriter(fd, path));
  }
  Result<std::unique_ptr<FileReader>> openForReading(const std::string& path) const override {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return systemError("open", path);
    return std::unique_ptr<FileReader>(new PosixReader(fd, path));
  }
  Error removeTree(const std::string& path) override {
    return Error::make("removeTree " + path + ": not supported");
  }
  Error renameFolder(const std::string& from, const std::string&) override {
    return Error::make("renameFolder " + from + ": not supported");
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s ARCHIVE MEMBER DESTINATION\n", argv[0]);
    return 2;
  }
  PosixFiles files;
  Error e = extractFromTgz(files, argv[1], argv[2], argv[3]);
  struct rusage usage {};
  // Taken before the error check, so a failed extraction reports its peak as well. The figure is
  // the highest since the process started, in kilobytes on Linux.
  getrusage(RUSAGE_SELF, &usage);
  std::fprintf(stderr, "peak_rss_kb %ld\n", usage.ru_maxrss);
  if (e.failed()) {
    std::fprintf(stderr, "%s\n", e.message().c_str());
    // Exit status 1 means the extraction failed, 2 a wrong argument count.
    return 1;
  }
  return 0;
}
