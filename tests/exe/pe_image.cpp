/*
 * Turns the bytes of a Windows executable into headers, sections, import names and resources.
 * Control starts in load or parse, which checks the headers and section table once and keeps the
 * bytes inside the PeImage; later queries rely on those checks. Lookups by RVA go through map, and
 * the import and resource readers are built on bytesAtRva and asciizAtRva. Spans handed out,
 * including resource data, point into the image's own buffer, so the image must outlive them. The
 * version-record and group-icon parsers stand apart from the image and take a plain span, such as
 * one from findResource.
 */
#include "pe_image.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>

namespace kestrune::pe {
namespace {

Error fail(std::string message) { return Error{std::move(message)}; }

// Digits come out lowest first, so each is inserted at the front: 0x1f yields 'f', then '1' before
// it. The do-while runs at least once, which makes zero print as 0x0.
std::string hex(std::uint64_t value) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  do {
    out.insert(out.begin(), digits[value & 0xf]);
    value >>= 4;
  } while (value != 0);
  return "0x" + out;
}

// Little-endian reads that refuse to go past the end instead of reading it.
class Reader {
 public:
  explicit Reader(Bytes data) : data_(data) {}

  std::size_t size() const { return data_.size(); }
  // The first comparison keeps the subtraction from wrapping, and no sum is formed that could
  // overflow. With 10 bytes, offset 8 and length 3 fail because 3 > 2; offset 10 with length 0
  // passes.
  bool has(std::uint64_t offset, std::uint64_t length) const {
    return offset <= data_.size() && length <= data_.size() - offset;
  }
  std::optional<std::uint8_t> u8(std::uint64_t offset) const {
    if (!has(offset, 1)) return std::nullopt;
    return data_[offset];
  }
  std::optional<std::uint16_t> u16(std::uint64_t offset) const {
    if (!has(offset, 2)) return std::nullopt;
    // The shift binds tighter than the or, so bytes 4d 5a give 0x5a4d.
    return static_cast<std::uint16_t>(data_[offset] | data_[offset + 1] << 8);
  }
  std::optional<std::uint32_t> u32(std::uint64_t offset) const {
    if (!has(offset, 4)) return std::nullopt;
    // Widening to unsigned before shifting matters for the top byte: a value of 0x80 or more,
    // promoted to int and shifted by 24, would land in the sign bit.
    return static_cast<std::uint32_t>(data_[offset]) |
           static_cast<std::uint32_t>(data_[offset + 1]) << 8 |
           static_cast<std::uint32_t>(data_[offset + 2]) << 16 |
           static_cast<std::uint32_t>(data_[offset + 3]) << 24;
  }
  std::optional<std::uint64_t> u64(std::uint64_t offset) const {
    auto lo = u32(offset);
    auto hi = u32(offset + 4);
    if (!lo || !hi) return std::nullopt;
    return static_cast<std::uint64_t>(*hi) << 32 | *lo;
  }
  // Returns a view into the same buffer, not a copy.
  std::optional<Bytes> sub(std::uint64_t offset, std::uint64_t length) const {
    if (!has(offset, length)) return std::nullopt;
    return data_.subspan(offset, length);
  }

 private:
  // Not owned; the buffer behind it must stay alive and unmoved while the Reader is in use.
  Bytes data_;
};

bool allZero(Bytes bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// Picks the shortest form by range and spreads the bits six at a time over the trailing bytes:
// 0x20ac becomes e2 82 ac. The code point itself is not checked, so the caller must pass neither
// surrogates nor values above 0x10ffff; utf16leToUtf8 meets both conditions.
void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3f));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

// Adding 3 and clearing the low two bits leaves multiples of 4 alone: 8 stays 8, 9 becomes 12.
std::size_t alignUp4(std::size_t offset) { return (offset + 3) & ~static_cast<std::size_t>(3); }

// Offsets in the COFF file header and the optional header.
constexpr std::size_t kDosHeaderSize = 64;
constexpr std::size_t kLfanewOffset = 0x3c;
constexpr std::size_t kFileHeaderSize = 20;
constexpr std::size_t kSectionHeaderSize = 40;
// Upper bound on the directory slots parse keeps, whatever number the header declares.
constexpr std::size_t kMaxDirectories = 16;

}  // namespace

Result<std::string> utf16leToUtf8(Bytes bytes) {
  // With an even size, the two-byte read at the top of each loop pass cannot come back empty, so
  // it is dereferenced unchecked.
  if (bytes.size() % 2 != 0) return fail("UTF-16 text has an odd byte count");
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    std::uint32_t unit = *Reader(bytes).u16(i);
    // Text after the first NUL is ignored and not validated.
    if (unit == 0) break;
    if (unit >= 0xdc00 && unit <= 0xdfff) return fail("UTF-16 text has a lone low surrogate");
    if (unit >= 0xd800 && unit <= 0xdbff) {
      // Fewer than four bytes are left, so the low half is missing: with 4 bytes and i at 2, 5 >=
      // 4 fails the text.
      if (i + 3 >= bytes.size()) return fail("UTF-16 text ends inside a surrogate pair");
      const std::uint32_t low = *Reader(bytes).u16(i + 2);
      if (low < 0xdc00 || low > 0xdfff) return fail("UTF-16 text has a lone high surrogate");
      // Each half carries ten bits: d83d de00 gives 0x10000 + 0xf400 + 0x200 = 0x1f600. The
      // largest pair gives 0x10ffff.
      unit = 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00);
      // Steps over the low half; the loop's own increment steps over the high one.
      i += 2;
    }
    appendUtf8(out, unit);
  }
  return out;
}

Result<PeImage> PeImage::load(const std::string& path) {
  // Binary mode keeps line-ending translation on Windows from changing the bytes.
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot open " + path);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  if (in.bad()) return fail("cannot read " + path);
  return parse(std::move(bytes));
}

// Checks run from the outside in, and each one covers the unchecked dereferences that follow it.
// Moving a check below the reads it covers would dereference an empty optional on a short file.
Result<PeImage> PeImage::parse(std::vector<std::uint8_t> bytes) {
  PeImage image;
  image.bytes_ = std::move(bytes);
  // Created only after the bytes have moved into the image, because it views that vector; bytes_
  // must not change while it is in use.
  const Reader file(image.bytes_);

  // 64 bytes also cover the four-byte field at 0x3c, which is read unchecked below.
  if (file.size() < kDosHeaderSize) return fail("file too small for a DOS header");
  // An empty optional never equals a number, so a failed read would take the error path too. The
  // letters M and Z, read little-endian, give 0x5a4d.
  if (file.u16(0) != 0x5a4d) return fail("no MZ signature");
  const std::uint32_t peOffset = *file.u32(kLfanewOffset);
  // Covers the four signature bytes and the whole file header at once.
  if (!file.has(peOffset, 4 + kFileHeaderSize)) {
    return fail("e_lfanew " + hex(peOffset) + " points past the end of the file");
  }
  if (file.u32(peOffset) != 0x00004550) return fail("no PE signature at e_lfanew");

  // The ull suffix makes the sum 64 bits wide, so an offset near the top of the 32-bit range does
  // not wrap to a small one.
  const std::uint64_t coff = peOffset + 4ull;
  image.machine_ = *file.u16(coff);
  const std::uint16_t sectionCount = *file.u16(coff + 2);
  const std::uint16_t optionalSize = *file.u16(coff + 16);

  const std::uint64_t optional = coff + kFileHeaderSize;
  // Two bytes are the least that lets the magic be read; the magic then decides how long the
  // header has to be.
  if (optionalSize < 2 || !file.has(optional, optionalSize)) {
    return fail("optional header missing or past the end of the file");
  }
  image.magic_ = *file.u16(optional);
  // Both positions are relative to the optional header and depend on its kind. The directory count
  // is the four bytes right before the first directory.
  std::size_t directoriesAt = 0;
  std::size_t countAt = 0;
  if (image.magic_ == kMagicPe32Plus) {
    countAt = 108;
    directoriesAt = 112;
  } else if (image.magic_ == kMagicPe32) {
    countAt = 92;
    directoriesAt = 96;
  } else {
    return fail("unknown optional header magic " + hex(image.magic_));
  }
  // Reaching directoriesAt means the fixed fields read below, the last being the count, lie inside
  // the header.
  if (optionalSize < directoriesAt) return fail("optional header too short for its kind");
  image.imageBase_ = image.magic_ == kMagicPe32Plus ? *file.u64(optional + 24)
                                                    : *file.u32(optional + 28);
  image.sizeOfHeaders_ = *file.u32(optional + 60);
  image.subsystem_ = *file.u16(optional + 68);
  const std::uint32_t declared = *file.u32(optional + countAt);
  // A larger declared count is cut to 16 rather than refused, and the size check uses the cut
  // value: a PE32+ header then needs 112 + 16 * 8 = 240 bytes.
  const std::size_t count = std::min<std::size_t>(declared, kMaxDirectories);
  if (directoriesAt + count * 8 > optionalSize) {
    return fail("data directories run past the optional header");
  }
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t at = optional + directoriesAt + i * 8;
    image.directories_.push_back({*file.u32(at), *file.u32(at + 4)});
  }

  // The section table starts after the declared header size, not after the last directory read, so
  // any extra header bytes are skipped.
  const std::uint64_t table = optional + optionalSize;
  if (!file.has(table, static_cast<std::uint64_t>(sectionCount) * kSectionHeaderSize)) {
    return fail("section table (" + std::to_string(sectionCount) +
                " sections) runs past the end of the file");
  }
  for (std::size_t i = 0; i < sectionCount; ++i) {
    const std::uint64_t at = table + i * kSectionHeaderSize;
    Section s;
    const Bytes rawName = *file.sub(at, 8);
    // A name that fills all eight bytes has no NUL; find then returns the end and the full eight
    // are kept.
    s.name.assign(rawName.begin(), std::find(rawName.begin(), rawName.end(), 0));
    s.virtualSize = *file.u32(at + 8);
    s.virtualAddress = *file.u32(at + 12);
    s.sizeOfRawData = *file.u32(at + 16);
    s.pointerToRawData = *file.u32(at + 20);
    s.characteristics = *file.u32(at + 36);
    // A section whose body is cut off means the file was truncated.
    if (s.sizeOfRawData != 0 && !file.has(s.pointerToRawData, s.sizeOfRawData)) {
      return fail("raw data of section '" + s.name + "' runs past the end of the file");
    }
    image.sections_.push_back(std::move(s));
  }
  return image;
}

DataDirectory PeImage::dataDirectory(std::size_t index) const {
  return index < directories_.size() ? directories_[index] : DataDirectory{};
}

// Tries sections in table order, then the headers. Offset plus available never passes the end of
// bytes_: parse checked the raw data ranges, and the header range is capped below. Callers build
// spans from the result on that promise.
std::optional<PeImage::Mapping> PeImage::map(std::uint32_t rva) const {
  for (const Section& s : sections_) {
    // Bytes past the smaller of the two sizes are either not mapped or are
    // zero fill the file does not hold.
    const std::uint32_t held =
        s.virtualSize == 0 ? s.sizeOfRawData : std::min(s.virtualSize, s.sizeOfRawData);
    // Compares the distance from the section start, so no end address is computed that could
    // overflow. For address 0x1000, sizes 0x250 virtual and 0x400 raw, and raw data at 0x600, RVA
    // 0x1100 maps to offset 0x700 with 0x150 bytes available.
    if (rva >= s.virtualAddress && rva - s.virtualAddress < held) {
      const std::uint32_t delta = rva - s.virtualAddress;
      return Mapping{static_cast<std::size_t>(s.pointerToRawData) + delta, held - delta};
    }
  }
  // In the headers the RVA is the file offset. parse does not compare sizeOfHeaders_ with the
  // file, so it is capped here.
  const std::size_t headers = std::min<std::size_t>(sizeOfHeaders_, bytes_.size());
  if (rva < headers) return Mapping{rva, headers - rva};
  return std::nullopt;
}

std::optional<std::size_t> PeImage::rvaToOffset(std::uint32_t rva) const {
  auto m = map(rva);
  if (!m) return std::nullopt;
  return m->offset;
}

// Returns a view into bytes_. The range must fit in the one section, or header area, where it
// starts; running on into an adjacent section is an error. Even a size of 0 needs an rva the file
// holds.
Result<Bytes> PeImage::bytesAtRva(std::uint32_t rva, std::uint32_t size) const {
  auto m = map(rva);
  if (!m) return fail("RVA " + hex(rva) + " is not in the file");
  if (size > m->available) {
    return fail(std::to_string(size) + " bytes at RVA " + hex(rva) + " run past their section");
  }
  return Bytes(bytes_).subspan(m->offset, size);
}

Result<std::string> PeImage::asciizAtRva(std::uint32_t rva, std::size_t maxLength) const {
  auto m = map(rva);
  if (!m) return fail("string RVA " + hex(rva) + " is not in the file");
  // One byte more than maxLength leaves room for the NUL: by default 256 characters pass and 257
  // are reported as not terminated.
  const Bytes rest = Bytes(bytes_).subspan(m->offset, std::min(m->available, maxLength + 1));
  auto end = std::find(rest.begin(), rest.end(), 0);
  if (end == rest.end()) return fail("string at RVA " + hex(rva) + " is not terminated");
  return std::string(rest.begin(), end);
}

namespace {

// Import and delay-import descriptor tables share their shape: fixed-size
// records ending in an all-zero one, each naming its DLL by a field.
struct DescriptorTable {
  // Word put into error messages to tell the two tables apart.
  const char* what;
  std::uint32_t recordSize;
  // Byte offset, within a record, of the address of the DLL name.
  std::uint32_t nameField;
};

// Walks records until the all-zero one; dir.size is not consulted. A table without that end record
// stops with an error once a record falls outside the bytes the file holds.
Result<std::vector<std::string>> readDescriptorNames(const PeImage& image, DataDirectory dir,
                                                     DescriptorTable table, bool delayLoad) {
  std::vector<std::string> names;
  if (dir.rva == 0) return names;
  // Kept in 64 bits so that stepping past the 32-bit range shows up in the check below instead of
  // wrapping to the start.
  for (std::uint64_t at = dir.rva;; at += table.recordSize) {
    if (at > UINT32_MAX) return fail(std::string(table.what) + " table has no end");
    auto record = image.bytesAtRva(static_cast<std::uint32_t>(at), table.recordSize);
    if (!record) return fail(std::string(table.what) + " table: " + record.error());
    if (allZero(*record)) break;
    const Reader r(*record);
    std::uint64_t nameRva = *r.u32(table.nameField);
    // Old-style delay-load records hold addresses rather than RVAs; bit 0 of
    // their attributes tells which.
    if (delayLoad && (*r.u32(0) & 1) == 0) {
      // Must come before the subtraction, which is unsigned and would wrap to a huge value.
      if (nameRva < image.imageBase()) return fail("delay-import name address below image base");
      // With image base 0x400000, address 0x403010 becomes RVA 0x3010.
      nameRva -= image.imageBase();
    }
    // Tested after the conversion, since an address equal to the image base turns into 0 and one
    // far above it may not fit the 32-bit cast.
    if (nameRva == 0 || nameRva > UINT32_MAX) {
      return fail(std::string(table.what) + " record without a DLL name");
    }
    auto name = image.asciizAtRva(static_cast<std::uint32_t>(nameRva));
    if (!name) return fail(std::string(table.what) + " DLL name: " + name.error());
    names.push_back(*name);
  }
  return names;
}

}  // namespace

Result<std::vector<std::string>> PeImage::importedDlls() const {
  return readDescriptorNames(*this, dataDirectory(kDirImport), {"import", 20, 12}, false);
}

// Two nested walks: the outer over import records, the inner over the thunks of one DLL, each
// ending at a zero entry. Any failure discards the names gathered so far.
Result<std::vector<std::string>> PeImage::importedFunctions() const {
  std::vector<std::string> functions;
  const DataDirectory dir = dataDirectory(kDirImport);
  // Comes before the PE32+ test, so a PE32 image without imports gives an empty list, not an
  // error.
  if (dir.rva == 0) return functions;
  if (magic_ != kMagicPe32Plus) return fail("import thunks read for PE32+ only");
  for (std::uint64_t at = dir.rva;; at += 20) {
    if (at > UINT32_MAX) return fail("import table has no end");
    auto record = bytesAtRva(static_cast<std::uint32_t>(at), 20);
    if (!record) return fail("import table: " + record.error());
    if (allZero(*record)) break;
    const Reader r(*record);
    auto dll = asciizAtRva(*r.u32(12));
    if (!dll) return fail("import DLL name: " + dll.error());
    // The lookup table, or the address table where a linker left it out.
    std::uint64_t thunk = *r.u32(0) ? *r.u32(0) : *r.u32(16);
    // PE32+ thunks are eight bytes wide. The increment sits in the loop header so that the ordinal
    // branch's continue advances as well.
    for (;; thunk += 8) {
      if (thunk > UINT32_MAX) return fail("import thunks have no end");
      auto entry = bytesAtRva(static_cast<std::uint32_t>(thunk), 8);
      if (!entry) return fail("import thunk: " + entry.error());
      const std::uint64_t value = *Reader(*entry).u64(0);
      if (value == 0) break;
      // The top bit marks an import by ordinal, held in the low 16 bits: 0x8000000000000011 from
      // a.dll reads "a.dll!#17".
      if (value >> 63) {
        functions.push_back(*dll + "!#" + std::to_string(value & 0xFFFF));
        continue;
      }
      // A hint of two bytes, then the name.
      auto name = asciizAtRva(static_cast<std::uint32_t>((value & 0x7FFFFFFF) + 2));
      if (!name) return fail("import name: " + name.error());
      functions.push_back(*dll + "!" + *name);
    }
  }
  return functions;
}

Result<std::vector<std::string>> PeImage::delayImportedDlls() const {
  // The final true turns on the attribute test that tells addresses from RVAs.
  return readDescriptorNames(*this, dataDirectory(kDirDelayImport), {"delay-import", 32, 4},
                             true);
}

namespace {

// In an entry's name field this bit means the rest is the offset of a name; in its target field,
// the offset of a subdirectory.
constexpr std::uint32_t kHighBit = 0x80000000u;
// Type, name, language: the depth Windows itself uses.
constexpr int kResourceLevels = 3;

// Walks the tree depth first and gathers its leaves. Offsets within the tree count from the start
// of the resource directory, but a leaf gives its data as an RVA, so both the tree and the image
// are needed. Use one walker per walk, as visited directories and found leaves pile up in it.
class ResourceWalker {
 public:
  ResourceWalker(const PeImage& image, Bytes tree) : image_(image), tree_(tree) {}

  // Returns nothing on success and the error otherwise. path is shared by the whole recursion:
  // each level overwrites its own key and leaves the upper ones in place, so a leaf sees the full
  // path.
  std::optional<Error> walk(std::uint32_t dirOffset, int level, Resource& path) {
    // Each directory is visited once; seeing one again means a cycle (or a
    // shared subtree, which no linker writes), and following it would never end.
    if (!visited_.insert(dirOffset).second) {
      return fail("resource directory at " + hex(dirOffset) + " is reached twice");
    }
    const auto named = tree_.u16(static_cast<std::uint64_t>(dirOffset) + 12);
    const auto numbered = tree_.u16(static_cast<std::uint64_t>(dirOffset) + 14);
    if (!named || !numbered) {
      return fail("resource directory at " + hex(dirOffset) + " is past the end");
    }
    // Named and numbered entries have the same eight-byte shape and follow each other, so one loop
    // reads both.
    const std::uint64_t entries = static_cast<std::uint64_t>(*named) + *numbered;
    // One check for the whole entry list; the reads in the loop depend on it.
    if (!tree_.has(dirOffset + 16ull, entries * 8)) {
      return fail("entries of resource directory at " + hex(dirOffset) + " run past the end");
    }
    for (std::uint64_t i = 0; i < entries; ++i) {
      const std::uint64_t at = dirOffset + 16ull + i * 8;
      const std::uint32_t nameField = *tree_.u32(at);
      const std::uint32_t target = *tree_.u32(at + 4);

      // Fresh for each entry. A name left over from the previous one would make isId fail for a
      // numbered entry.
      ResourceKey key;
      // 0x80000120 means a name at offset 0x120 of the tree.
      if (nameField & kHighBit) {
        auto name = readName(nameField & ~kHighBit);
        if (!name) return fail(name.error());
        key.name = *name;
      } else {
        key.id = nameField;
      }
      (level == 0 ? path.type : level == 1 ? path.id : path.language) = key;

      const bool isDirectory = (target & kHighBit) != 0;
      // Levels 0 and 1 must lead to directories and level 2 to data, which also limits the
      // recursion to three calls deep.
      if (level + 1 < kResourceLevels) {
        if (!isDirectory) return fail("resource tree has data above the language level");
        if (auto error = walk(target & ~kHighBit, level + 1, path)) return error;
      } else {
        if (isDirectory) return fail("resource tree is deeper than type/name/language");
        auto leaf = readLeaf(target, path);
        if (!leaf) return fail(leaf.error());
        found_.push_back(*leaf);
      }
    }
    return std::nullopt;
  }

  // Mutable so that resources() can move the list out instead of copying it.
  std::vector<Resource>& found() { return found_; }

 private:
  // The text is preceded by its length in UTF-16 units rather than ended by a NUL: a length of 5
  // means 10 bytes starting at offset + 2.
  Result<std::string> readName(std::uint32_t offset) const {
    const auto length = tree_.u16(offset);
    if (!length) return fail("resource name at " + hex(offset) + " is past the end");
    const auto text = tree_.sub(offset + 2ull, *length * 2ull);
    if (!text) return fail("resource name at " + hex(offset) + " runs past the end");
    return utf16leToUtf8(*text);
  }

  Result<Resource> readLeaf(std::uint32_t offset, const Resource& path) const {
    const auto rva = tree_.u32(offset);
    const auto size = tree_.u32(offset + 4ull);
    const auto codePage = tree_.u32(offset + 8ull);
    // The entry is 16 bytes long; its last four must be present but are not read.
    if (!rva || !size || !codePage || !tree_.has(offset, 16)) {
      return fail("resource data entry at " + hex(offset) + " is past the end");
    }
    auto data = image_.bytesAtRva(*rva, *size);
    if (!data) return fail("resource data: " + data.error());
    // A copy, because the walk goes on to overwrite path for the next entry.
    Resource leaf = path;
    leaf.codePage = *codePage;
    leaf.data = *data;
    return leaf;
  }

  const PeImage& image_;
  const Reader tree_;
  std::set<std::uint32_t> visited_;
  std::vector<Resource> found_;
};

}  // namespace

Result<std::vector<Resource>> PeImage::resources() const {
  const DataDirectory dir = dataDirectory(kDirResource);
  if (dir.rva == 0) return std::vector<Resource>{};
  auto tree = bytesAtRva(dir.rva, dir.size);
  if (!tree) return fail("resource directory: " + tree.error());
  ResourceWalker walker(*this, *tree);
  Resource path;
  if (auto error = walker.walk(0, 0, path)) return *error;
  // The leaves outlive the walker because their data spans point into the image, not into the
  // walker.
  return std::move(walker.found());
}

// Reads the complete tree on each call, so damage in an unrelated entry makes the lookup fail too.
// The returned span stays valid after the local list is gone, because it points into the image.
Result<Bytes> PeImage::findResource(std::uint32_t type, std::uint32_t id,
                                    std::optional<std::uint16_t> language) const {
  auto all = resources();
  if (!all) return fail(all.error());
  for (const Resource& r : *all) {
    if (r.type.isId(type) && r.id.isId(id) && (!language || r.language.isId(*language))) {
      return r.data;
    }
  }
  // Type and id print in decimal, the language in hex, as in "no resource of type 16, id 1,
  // language 0x409".
  std::string what = "no resource of type " + std::to_string(type) + ", id " + std::to_string(id);
  if (language) what += ", language " + hex(*language);
  return fail(what);
}

// Searches direct children only, by exact key, and returns the first match or null. The pointer
// goes stale when children changes or the node is destroyed.
const VersionNode* VersionNode::child(const std::string& wanted) const {
  for (const VersionNode& c : children) {
    if (c.key == wanted) return &c;
  }
  return nullptr;
}

namespace {

// The record nests a few levels (root, StringFileInfo, table, string); the
// limit only keeps a hostile one from recursing without bound.
constexpr int kMaxVersionDepth = 8;

// One node at offset within data; offsets stay relative to the start of the
// record, which is what its 4-byte alignment is relative to.
Result<VersionNode> parseVersionNode(const Reader& data, std::size_t offset, std::size_t limit,
                                     int depth) {
  if (depth > kMaxVersionDepth) return fail("version record nests too deeply");
  const auto length = data.u16(offset);
  const auto valueLength = data.u16(offset + 2);
  const auto type = data.u16(offset + 4);
  if (!length || !valueLength || !type) return fail("version node header past the end");
  const std::size_t end = offset + *length;
  // The minimum of 6 also keeps the parent's loop moving: a child of length 0 would leave it at
  // the same offset forever.
  if (*length < 6 || end > limit) {
    return fail("version node at " + hex(offset) + " has length " + std::to_string(*length) +
                " outside its parent");
  }
  if (*type > 1) return fail("version node at " + hex(offset) + " has type " + hex(*type));

  VersionNode node;
  node.type = *type;
  std::size_t at = offset + 6;
  const std::size_t keyStart = at;
  for (;; at += 2) {
    // Since end lies within the data, this test also covers the read on the next line.
    if (at + 2 > end) return fail("version node key at " + hex(keyStart) + " is not terminated");
    if (*data.u16(at) == 0) break;
  }
  auto key = utf16leToUtf8(*data.sub(keyStart, at - keyStart));
  if (!key) return fail(key.error());
  node.key = *key;
  // Skips the NUL and pads: with the node at 0 and key "a", the NUL is at 8 and the value starts
  // at 12. The result may lie past end, which is fine for a node with neither value nor children.
  at = alignUp4(at + 2);

  // Text values count UTF-16 units, binary ones count bytes.
  const std::size_t valueBytes = *type == 1 ? *valueLength * 2u : *valueLength;
  if (valueBytes != 0) {
    // Padding can push at beyond the node, so that is tested before the value is taken. The second
    // test then holds the value to this node, not just to the data.
    const auto value = at <= end ? data.sub(at, valueBytes) : std::nullopt;
    if (!value || at + valueBytes > end) {
      return fail("value of version node '" + node.key + "' runs past the node");
    }
    node.value.assign(value->begin(), value->end());
    at = alignUp4(at + valueBytes);
  }
  while (at < end) {
    auto child = parseVersionNode(data, at, end, depth + 1);
    if (!child) return fail(child.error());
    // Rereads the child's own length, which the successful parse has already checked. A child at
    // 40 with length 30 puts the next at 72; padding after the last child may step past end and
    // simply ends the loop.
    at = alignUp4(at + *data.u16(at));
    node.children.push_back(std::move(child).value());
  }
  return node;
}

}  // namespace

// Keys and values are copied into the nodes, so the result does not depend on data staying alive.
// Bytes after the root node's stated length are ignored.
Result<VersionNode> parseVersionRecord(Bytes data) {
  return parseVersionNode(Reader(data), 0, data.size(), 0);
}

// Expects a six-byte header followed by 14-byte entries. The reserved and type fields are passed
// on without being judged, which leaves their check to the caller.
Result<GroupIcon> parseGroupIcon(Bytes data) {
  const Reader r(data);
  const auto reserved = r.u16(0);
  const auto type = r.u16(2);
  const auto count = r.u16(4);
  if (!reserved || !type || !count) return fail("group-icon header is truncated");
  constexpr std::size_t kEntrySize = 14;
  // Two images need 6 + 2 * 14 = 34 bytes. Extra bytes at the end are accepted.
  if (!r.has(6, *count * kEntrySize)) {
    return fail("group icon lists " + std::to_string(*count) + " images but holds fewer");
  }
  GroupIcon group{*reserved, *type, {}};
  for (std::size_t i = 0; i < *count; ++i) {
    const std::size_t at = 6 + i * kEntrySize;
    GroupIconEntry e;
    e.width = *r.u8(at);
    e.height = *r.u8(at + 1);
    e.colorCount = *r.u8(at + 2);
    // The byte at offset 3 of the entry, between the color count and the planes, is skipped.
    e.planes = *r.u16(at + 4);
    e.bitCount = *r.u16(at + 6);
    e.bytesInRes = *r.u32(at + 8);
    // The id of the kRtIcon resource that holds this image, which findResource can look up.
    e.iconId = *r.u16(at + 12);
    group.entries.push_back(e);
  }
  return group;
}

}  // namespace kestrune::pe
