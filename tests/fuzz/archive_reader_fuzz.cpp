// libFuzzer target for the gzip and tar readers. Every input is read twice
// over: as a gzip-compressed tar archive and as a plain one. Beyond "no crash,
// no sanitizer report":
// - what the readers make of the bytes does not depend on how they arrive:
//   whole, or in small uneven pieces through small read buffers, the entries,
//   their data and the error that ends the walk are the same;
// - a walk that skips every entry's data sees the same entries and the same
//   error as one that reads it all;
// - an entry read to its end gave exactly the size it states (none for the
//   types that carry no data).
// The seeds in archive_seeds/ come from make_archive_seeds.sh (GNU tar and
// gzip): an npm-like package, pax and GNU long names, links and folders, two
// gzip members, and plain tar files with 512-byte records.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "install/archive.h"

using namespace kestrune;

namespace {

[[noreturn]] void fault(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

class StringSource final : public ByteSource {
 public:
  explicit StringSource(std::string_view data) : data_(data) {}
  Result<std::size_t> read(char* buffer, std::size_t capacity) override {
    std::size_t n = std::min(capacity, data_.size() - at_);
    std::copy_n(data_.data() + at_, n, buffer);
    at_ += n;
    return n;
  }

 private:
  std::string_view data_;
  std::size_t at_ = 0;
};

// Passes another source's bytes on in pieces of 1 to 29 bytes, the sizes
// taken from `steps` in turn.
class Pieces final : public ByteSource {
 public:
  Pieces(ByteSource& inner, std::string_view steps) : inner_(inner), steps_(steps) {}
  Result<std::size_t> read(char* buffer, std::size_t capacity) override {
    std::size_t step = 1 + static_cast<unsigned char>(steps_[turn_++ % steps_.size()]) % 29;
    return inner_.read(buffer, std::min(capacity, step));
  }

 private:
  ByteSource& inner_;
  std::string_view steps_;
  std::size_t turn_ = 0;
};

struct Entry {
  std::string name;
  char type;
  std::int64_t size;
  std::uint64_t hash;  // FNV-1a of the data read; 0 when not read
  bool operator==(const Entry&) const = default;
};

struct Walk {
  std::vector<Entry> entries;
  std::string error;  // empty: the archive ended cleanly
  bool operator==(const Walk&) const = default;
};

bool carriesNoData(char type) { return type >= '1' && type <= '6'; }

std::string describe(const Walk& walk) {
  std::string out;
  for (const Entry& e : walk.entries)
    out += e.name + " [" + e.type + "] " + std::to_string(e.size) + " #" + std::to_string(e.hash) + "\n";
  return out + "error: " + walk.error;
}

Walk walkTar(ByteSource& source, std::size_t bufferSize, bool readData) {
  TarReader reader(source);
  Walk walk;
  // Made once: a fresh 256 KiB buffer for every walk costs more than the
  // walk. Each of its exact size, so that a write past the end still shows.
  static std::vector<char> large(256 * 1024), small(509);
  std::vector<char>& buffer = bufferSize == large.size() ? large : small;
  if (bufferSize != buffer.size()) fault("no buffer of this size", std::to_string(bufferSize));
  for (;;) {
    Result<std::optional<TarEntry>> next = reader.next();
    if (!next.ok()) {
      walk.error = next.error.message();
      return walk;
    }
    if (!next.value) return walk;
    walk.entries.push_back({next.value->name, next.value->type, next.value->size, 0});
    if (!readData) continue;
    std::uint64_t hash = 14695981039346656037u;
    std::int64_t got = 0;
    for (;;) {
      Result<std::size_t> n = reader.read(buffer.data(), buffer.size());
      if (!n.ok()) {
        walk.error = n.error.message();
        return walk;
      }
      if (n.value == 0) break;
      if (n.value > buffer.size()) fault("a read gave more than its buffer holds", describe(walk));
      for (std::size_t i = 0; i < n.value; ++i)
        hash = (hash ^ static_cast<unsigned char>(buffer[i])) * 1099511628211u;
      got += static_cast<std::int64_t>(n.value);
    }
    const std::int64_t expected = carriesNoData(next.value->type) ? 0 : next.value->size;
    if (got != expected)
      fault("an entry's data is not its stated size",
            next.value->name + ": " + std::to_string(got) + " of " + std::to_string(expected));
    walk.entries.back().hash = hash;
  }
}

// The tar walk over the input as given, or over its gzip decompression; with
// steps, every source hands its bytes on in small pieces.
Walk walk(std::string_view input, bool gzipped, std::string_view steps, std::size_t bufferSize,
          bool readData) {
  StringSource whole(input);
  if (steps.empty()) {
    if (!gzipped) return walkTar(whole, bufferSize, readData);
    GzipReader gzip(whole);
    return walkTar(gzip, bufferSize, readData);
  }
  Pieces raw(whole, steps);
  if (!gzipped) return walkTar(raw, bufferSize, readData);
  GzipReader gzip(raw);
  Pieces inflated(gzip, steps.substr(1));
  return walkTar(inflated, bufferSize, readData);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // The last bytes of the input give the piece sizes, so the fuzzer steers
  // them too; two at least, one for each source that hands out pieces.
  std::string_view steps = size >= 2 ? input.substr(size - std::min<std::size_t>(size, 64)) : "ab";
  for (bool gzipped : {true, false}) {
    Walk whole = walk(input, gzipped, {}, 256 * 1024, true);
    Walk pieces = walk(input, gzipped, steps, 509, true);
    if (!(pieces == whole))
      fault("the pieces read differently", describe(whole) + "\n-- in pieces --\n" + describe(pieces));
    Walk skipped = walk(input, gzipped, {}, 256 * 1024, false);
    for (Entry& e : whole.entries) e.hash = 0;
    if (!(skipped == whole))
      fault("skipping the data walks differently", describe(whole) + "\n-- skipped --\n" + describe(skipped));
  }
  return 0;
}
