// Reading a gzip-compressed tar archive as a stream, entry by entry, so that a
// member of hundreds of megabytes passes through a small buffer and is never
// held in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/files.h"

namespace kestrune {

// Bytes in order, as the readers below take and give them.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Bytes read (more than 0), 0 at the end, or an error.
  virtual Result<std::size_t> read(char* buffer, std::size_t capacity) = 0;
};

// An open file as a byte source.
class FileSource final : public ByteSource {
 public:
  explicit FileSource(FileReader& file) : file_(file) {}
  Result<std::size_t> read(char* buffer, std::size_t capacity) override {
    return file_.read(buffer, capacity);
  }

 private:
  FileReader& file_;
};

// The decompressed bytes of gzip data (zlib's inflate). Members written one
// after another read as one stream, as gzip itself treats them. The bytes
// decoded before an error come out before it, whatever the size of the reads.
// Errors are sticky: once a read failed, every later one fails the same way.
class GzipReader final : public ByteSource {
 public:
  explicit GzipReader(ByteSource& compressed);
  ~GzipReader() override;
  GzipReader(const GzipReader&) = delete;
  GzipReader& operator=(const GzipReader&) = delete;

  Result<std::size_t> read(char* buffer, std::size_t capacity) override;

 private:
  struct Stream;
  // Reads more compressed input when the last is used up; notes its end.
  Error refill();
  Error fail(Error error);

  ByteSource& compressed_;
  std::unique_ptr<Stream> stream_;
  std::vector<char> input_;
  bool inputEnded_ = false;
  bool ended_ = false;
  Error error_;
};

struct TarEntry {
  // The effective name: a GNU long name ('L' entry) if one came before, else
  // a pax "path" record ('x' entry), else the ustar prefix and name joined by
  // a slash. Byte for byte, nothing normalised.
  std::string name;
  char type = '0';        // the type flag; '\0' reads as '0'
  std::int64_t size = 0;  // the size recorded, pax "size" first
};

// The entries of a tar archive in archive order: ustar (with the prefix
// field), GNU (long names, base-256 sizes) and pax ('x' records for path and
// size; 'g' global headers are skipped). Old v7 headers read as name only.
class TarReader {
 public:
  explicit TarReader(ByteSource& source) : source_(source) {}

  // The next entry, after skipping whatever of the current one was not read;
  // nullopt at the end of the archive (a zero block, or the end of the data
  // where a header would start).
  Result<std::optional<TarEntry>> next();
  // The current entry's data: bytes (more than 0), 0 at its end, or an error.
  Result<std::size_t> read(char* buffer, std::size_t capacity);

 private:
  Result<std::size_t> readFull(char* buffer, std::size_t size);
  Error skip(std::int64_t bytes);
  Result<std::string> readSpecial(std::int64_t size);
  Error fail(Error error);

  ByteSource& source_;
  std::int64_t remaining_ = 0;  // data of the current entry not yet read
  std::int64_t padding_ = 0;    // zero bytes up to the next block
  bool ended_ = false;
  Error error_;
  std::vector<char> scratch_;  // for skipping
};

}  // namespace kestrune
