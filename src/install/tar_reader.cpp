/*
 * Reads a tar archive as a forward-only stream of 512-byte blocks. next() parses headers until it
 * reaches a real entry, applying any long name or pax records met on the way, and read() then
 * hands out that entry's data. The two share remaining_ and padding_, the data and filler bytes
 * still ahead in the source, so a caller may leave an entry partly read and next() skips the rest.
 * An error met by either is kept in error_ and returned by every later call, since the position in
 * the stream can no longer be relied on.
 */
#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

#include "base/text.h"
#include "install/archive.h"

namespace kestrune {

namespace {

constexpr std::size_t kBlock = 512;
// Long names and pax records are read whole; nothing legitimate comes near this.
constexpr std::int64_t kMaxSpecialSize = 1 << 20;
constexpr std::size_t kScratchSize = 64 * 1024;
// The largest entry size whose data and padding together still fit in the
// reader's 64-bit offsets; base-256 fields can state sizes up to 2^63 - 1.
constexpr std::int64_t kMaxEntrySize = std::numeric_limits<std::int64_t>::max() / 512 * 512;

// Zero bytes after data of this size, up to the next block.
std::int64_t paddingAfter(std::int64_t size) {
  constexpr std::int64_t block = kBlock;
  // The outer modulo turns a full block into none: size 1000 leaves 488 in its last block and
  // needs 24, while 1024 needs 0 and not 512.
  return (block - size % block) % block;
}

// Header fields: offset and length.
struct Field {
  std::size_t offset, length;
};
constexpr Field kName{0, 100};
constexpr Field kSize{124, 12};
constexpr Field kChecksum{148, 8};
constexpr std::size_t kTypeOffset = 156;
constexpr Field kMagic{257, 6};
constexpr Field kPrefix{345, 155};

std::string_view fieldOf(const char* block, Field f) { return std::string_view(block + f.offset, f.length); }

// The text of a field up to its first NUL.
std::string textOf(const char* block, Field f) {
  std::string_view raw = fieldOf(block, f);
  // A name that fills its whole field has no NUL; find then gives npos and substr takes the full
  // field.
  return std::string(raw.substr(0, raw.find('\0')));
}

Error badHeader(const std::string& what) { return Error::make("tar 文件头损坏：" + what); }

// An octal number padded with spaces or NULs, or GNU's base-256 form (the
// high bit of the first byte set), which carries sizes of 8 GiB and more.
Result<std::int64_t> numberOf(std::string_view raw, const char* what) {
  if (!raw.empty() && (static_cast<unsigned char>(raw[0]) & 0x80)) {
    // The second-highest bit is the sign. Negative numbers are decoded with inverted bytes but
    // refused after the loop, whatever their magnitude.
    const unsigned char negative = (static_cast<unsigned char>(raw[0]) & 0x40) ? 0xff : 0x00;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(raw[i]) ^ negative;
      if (i == 0) c &= 0x7f;
      // Checked before the shift, which would otherwise push the top byte out unnoticed. For 8 GiB
      // the 12 bytes are 0x80, six zeros, 0x02 and four zeros: 2 shifted left by 32 bits.
      if (value >> 56) return badHeader(std::string(what) + "超出范围");
      value = value << 8 | c;
    }
    if (negative || value >> 63) return badHeader(std::string(what) + "超出范围");
    return static_cast<std::int64_t>(value);
  }
  std::uint64_t value = 0;
  // "00000001750" gives 1000. If trimming leaves nothing, the loop does not run and the number is
  // 0.
  for (char c : trimmed(raw, std::string_view(" \0", 2))) {
    if (c < '0' || c > '7') return badHeader(std::string(what) + "不是八进制数");
    // Below 2^60, eight times the value plus 7 is at most 2^63 - 1, so the next line cannot
    // overflow.
    if (value >> 60) return badHeader(std::string(what) + "超出范围");
    value = value * 8 + static_cast<std::uint64_t>(c - '0');
  }
  if (value >> 63) return badHeader(std::string(what) + "超出范围");
  return static_cast<std::int64_t>(value);
}

// The stored sum must match the header's bytes with the checksum field taken
// as spaces, summed unsigned or, as some old writers did, signed.
Error checkSum(const char* block) {
  Result<std::int64_t> stored = numberOf(fieldOf(block, kChecksum), "校验和");
  if (!stored.ok()) return stored.error;
  std::int64_t unsignedSum = 0, signedSum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) {
    bool inField = i >= kChecksum.offset && i < kChecksum.offset + kChecksum.length;
    unsignedSum += inField ? ' ' : static_cast<unsigned char>(block[i]);
    // The two sums differ only when the header has bytes above 0x7f, such as a UTF-8 name: 0xE4
    // adds 228 to one and -28 to the other.
    signedSum += inField ? ' ' : static_cast<signed char>(block[i]);
  }
  if (stored.value != unsignedSum && stored.value != signedSum) return badHeader("校验和不符");
  return {};
}

Result<std::int64_t> decimalOf(std::string_view text) {
  // Eighteen digits stay below 10^18 and so fit in 64 bits without a check in the loop. The error
  // text is empty because parsePax substitutes its own.
  if (text.empty() || text.size() > 18) return Error::make("");
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return Error::make("");
    value = value * 10 + (c - '0');
  }
  return value;
}

struct PaxRecords {
  std::optional<std::string> path;
  std::optional<std::int64_t> size;
};

// Records of the form "LENGTH KEY=VALUE\n", LENGTH counting the whole record.
Result<PaxRecords> parsePax(std::string_view data) {
  const Error malformed = Error::make("tar 的 pax 扩展记录格式不对");
  PaxRecords records;
  while (!data.empty()) {
    std::size_t space = data.find(' ');
    if (space == std::string_view::npos) return malformed;
    Result<std::int64_t> length = decimalOf(data.substr(0, space));
    // The length must reach at least one byte past the space, or the subtraction that cuts out
    // KEY=VALUE would wrap around; it also may not run beyond the data.
    if (!length.ok() || length.value <= static_cast<std::int64_t>(space) + 1 ||
        length.value > static_cast<std::int64_t>(data.size()))
      return malformed;
    std::string_view record = data.substr(0, static_cast<std::size_t>(length.value));
    data.remove_prefix(record.size());
    if (record.back() != '\n') return malformed;
    // For "12 path=a/b\n" the space is at 2, so 12 - 2 - 2 = 8 bytes from position 3 give
    // "path=a/b".
    record = record.substr(space + 1, record.size() - space - 2);
    std::size_t equals = record.find('=');
    // Only the first equals sign separates, so a value may contain more of them.
    if (equals == std::string_view::npos || equals == 0) return malformed;
    std::string_view key = record.substr(0, equals), value = record.substr(equals + 1);
    // Other keys are passed over, and a repeated key takes its last value.
    if (key == "path") {
      records.path = std::string(value);
    } else if (key == "size") {
      Result<std::int64_t> size = decimalOf(value);
      if (!size.ok()) return malformed;
      records.size = size.value;
    }
  }
  return records;
}

// Types whose size, whatever it says, is followed by no data.
bool isHeaderOnly(char type) {
  return type == '1' || type == '2' || type == '3' || type == '4' || type == '5' || type == '6';
}

}  // namespace

Error TarReader::fail(Error error) {
  error_ = error;
  return error;
}

// The source may return fewer bytes than asked for, so this reads on until size is reached. A
// smaller result therefore means the input ended, and the caller decides whether that is an error.
Result<std::size_t> TarReader::readFull(char* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    Result<std::size_t> got = source_.read(buffer + done, size - done);
    if (!got.ok()) return got.error;
    if (got.value == 0) break;
    done += got.value;
  }
  return done;
}

Error TarReader::skip(std::int64_t bytes) {
  if (bytes <= 0) return {};
  if (scratch_.empty()) scratch_.resize(kScratchSize);
  while (bytes > 0) {
    std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(bytes, kScratchSize));
    Result<std::size_t> got = source_.read(scratch_.data(), want);
    if (!got.ok()) return got.error;
    if (got.value == 0) return Error::make("tar 归档不完整：数据提前结束");
    bytes -= static_cast<std::int64_t>(got.value);
  }
  return {};
}

Result<std::string> TarReader::readSpecial(std::int64_t size) {
  // The size comes from the archive, so it is bounded before memory is allocated for it.
  if (size > kMaxSpecialSize) return Error::make("tar 扩展文件头超过 1 MiB");
  std::string data(static_cast<std::size_t>(size), '\0');
  Result<std::size_t> got = readFull(data.data(), data.size());
  if (!got.ok()) return got.error;
  if (got.value < data.size()) return Error::make("tar 归档不完整：数据提前结束");
  // Leaves the source at the start of the next header block.
  if (Error e = skip(paddingAfter(size)); e.failed()) return e;
  return data;
}

Result<std::optional<TarEntry>> TarReader::next() {
  if (error_.failed()) return error_;
  if (ended_) return std::optional<TarEntry>();
  // After reading 600 bytes of a 1000-byte entry this skips 400 + 24, landing on the next header.
  if (Error e = skip(remaining_ + padding_); e.failed()) return fail(e);
  remaining_ = padding_ = 0;

  // These outlive the loop's passes but not the call, so an extended header affects just the one
  // entry that follows it.
  std::optional<std::string> longName;
  PaxRecords pax;
  char block[kBlock];
  for (;;) {
    Result<std::size_t> got = readFull(block, kBlock);
    if (!got.ok()) return fail(got.error);
    // Input that stops exactly between blocks ends the archive as a zero block does. One zero
    // block is enough; nothing after it is read.
    if (got.value == 0 ||
        (got.value == kBlock && std::all_of(block, block + kBlock, [](char c) { return c == 0; }))) {
      ended_ = true;
      return std::optional<TarEntry>();
    }
    if (got.value < kBlock) return fail(Error::make("tar 归档不完整：文件头不全"));
    if (Error e = checkSum(block); e.failed()) return fail(e);
    Result<std::int64_t> size = numberOf(fieldOf(block, kSize), "大小");
    if (!size.ok()) return fail(size.error);
    // The limit is a multiple of 512, so a size within it still fits after rounding up to whole
    // blocks.
    if (size.value > kMaxEntrySize) return fail(badHeader("大小超出范围"));
    // Old archives mark a regular file with NUL instead of '0'.
    char type = block[kTypeOffset] == '\0' ? '0' : block[kTypeOffset];

    if (type == 'L' || type == 'x') {
      Result<std::string> data = readSpecial(size.value);
      if (!data.ok()) return fail(data.error);
      if (type == 'L') {
        longName = data.value.substr(0, data.value.find('\0'));
      } else {
        Result<PaxRecords> records = parsePax(data.value);
        if (!records.ok()) return fail(records.error);
        // Several pax headers before one entry add up: a later one replaces only the values it
        // states.
        if (records.value.path) pax.path = records.value.path;
        if (records.value.size) pax.size = records.value.size;  // 18 digits at most: in range
      }
      continue;
    }
    if (type == 'g' || type == 'K') {  // global pax defaults, GNU long link target: not needed
      if (Error e = skip(size.value + paddingAfter(size.value)); e.failed())
        return fail(e);
      continue;
    }

    TarEntry entry;
    entry.type = type;
    // The pax size also governs how many data bytes are consumed below; using the header's field
    // instead would lose the position of the next header.
    entry.size = pax.size ? *pax.size : size.value;
    if (longName) {
      entry.name = *longName;
    } else if (pax.path) {
      entry.name = *pax.path;
    } else {
      entry.name = textOf(block, kName);
      // The prefix field exists only in POSIX ustar headers; GNU headers keep
      // other data there.
      if (fieldOf(block, kMagic) == std::string_view("ustar\0", 6)) {
        // Prefix "a/b" and name "c.txt" give "a/b/c.txt".
        std::string prefix = textOf(block, kPrefix);
        if (!prefix.empty()) entry.name = prefix + "/" + entry.name;
      }
    }
    // For links, devices and folders entry.size still reports the stated number, but nothing is
    // read or skipped for them.
    remaining_ = isHeaderOnly(type) ? 0 : entry.size;
    padding_ = paddingAfter(remaining_);
    return std::optional<TarEntry>(std::move(entry));
  }
}

Result<std::size_t> TarReader::read(char* buffer, std::size_t capacity) {
  if (error_.failed()) return error_;
  // Zero means the entry's data is used up, or that the caller gave no room.
  if (remaining_ == 0 || capacity == 0) return std::size_t{0};
  std::size_t want = static_cast<std::size_t>(
      std::min<std::int64_t>(remaining_, static_cast<std::int64_t>(capacity)));
  // One read of the source per call, so the result may be short of capacity before the entry ends;
  // callers read until they get 0.
  Result<std::size_t> got = source_.read(buffer, want);
  if (!got.ok()) return fail(got.error);
  // remaining_ is above zero here, so the end of the input means a truncated archive.
  if (got.value == 0) return fail(Error::make("tar 归档不完整：数据提前结束"));
  remaining_ -= static_cast<std::int64_t>(got.value);
  return got.value;
}

}  // namespace kestrune
