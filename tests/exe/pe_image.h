// A small reader for Windows PE/COFF images, portable so the checks of the
// shipped exe run natively beside the other tests. It reads only what those
// checks need: headers, sections, imported DLL names and resources, plus the
// two resource formats they look into (version record, group-icon directory).
//
// Every read is bounds-checked and every failure is returned as an Error: the
// input is whatever the linker produced, and a damaged file must end in a
// failed check with a reason, never in a crash or a hang.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace kestrune::pe {

struct Error {
  std::string message;
};

// A value or the reason there is none. Reading value() of an error is a bug in
// the caller; it aborts rather than throwing so nothing escapes the reader.
template <typename T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(Error error) : v_(std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  const T& value() const& {
    if (!ok()) misuse();
    return *std::get_if<T>(&v_);
  }
  T&& value() && {
    if (!ok()) misuse();
    return std::move(*std::get_if<T>(&v_));
  }
  const T& operator*() const& { return value(); }
  const T* operator->() const { return &value(); }

  // Empty for a value, so it can be streamed into an assertion message as is.
  const std::string& error() const {
    static const std::string none;
    const Error* e = std::get_if<Error>(&v_);
    return e ? e->message : none;
  }

 private:
  [[noreturn]] void misuse() const {
    std::fprintf(stderr, "pe::Result::value() on an error: %s\n", error().c_str());
    std::abort();
  }
  std::variant<T, Error> v_;
};

using Bytes = std::span<const std::uint8_t>;

inline constexpr std::uint16_t kMagicPe32 = 0x10b;
inline constexpr std::uint16_t kMagicPe32Plus = 0x20b;
inline constexpr std::uint16_t kMachineAmd64 = 0x8664;
inline constexpr std::uint16_t kSubsystemWindowsGui = 2;

// Data directory slots used here.
inline constexpr std::size_t kDirImport = 1;
inline constexpr std::size_t kDirResource = 2;
inline constexpr std::size_t kDirDelayImport = 13;

// Resource types by number.
inline constexpr std::uint32_t kRtIcon = 3;
inline constexpr std::uint32_t kRtGroupIcon = 14;
inline constexpr std::uint32_t kRtVersion = 16;
inline constexpr std::uint32_t kRtManifest = 24;

struct Section {
  std::string name;  // the 8-byte field up to its first NUL
  std::uint32_t virtualSize = 0;
  std::uint32_t virtualAddress = 0;
  std::uint32_t sizeOfRawData = 0;
  std::uint32_t pointerToRawData = 0;
  std::uint32_t characteristics = 0;
};

struct DataDirectory {
  std::uint32_t rva = 0;
  std::uint32_t size = 0;
};

// A level of a resource path: a number, or a name when the entry has one.
struct ResourceKey {
  std::uint32_t id = 0;
  std::optional<std::string> name;  // UTF-8

  bool isId(std::uint32_t wanted) const { return !name && id == wanted; }
};

struct Resource {
  ResourceKey type;
  ResourceKey id;
  ResourceKey language;
  std::uint32_t codePage = 0;
  Bytes data;  // points into the image that produced it
};

class PeImage {
 public:
  static Result<PeImage> load(const std::string& path);
  static Result<PeImage> parse(std::vector<std::uint8_t> bytes);

  std::uint16_t machine() const { return machine_; }
  std::uint16_t optionalMagic() const { return magic_; }
  std::uint16_t subsystem() const { return subsystem_; }
  std::uint64_t imageBase() const { return imageBase_; }
  const std::vector<Section>& sections() const { return sections_; }
  // A slot the header does not have reads as empty, like an unused one.
  DataDirectory dataDirectory(std::size_t index) const;

  // The file offset holding the byte at rva, if the file holds it at all
  // (headers, or the raw data of a section; zero-filled tails are not in it).
  std::optional<std::size_t> rvaToOffset(std::uint32_t rva) const;
  Result<Bytes> bytesAtRva(std::uint32_t rva, std::uint32_t size) const;
  // A NUL-terminated byte string at rva, at most maxLength bytes long.
  Result<std::string> asciizAtRva(std::uint32_t rva, std::size_t maxLength = 256) const;

  // DLL names as written in the image, in table order; empty when there is
  // no such directory.
  Result<std::vector<std::string>> importedDlls() const;
  Result<std::vector<std::string>> delayImportedDlls() const;
  // Every function the import table names, as "dll!function" (PE32+ only;
  // one imported by ordinal reads "dll!#n").
  Result<std::vector<std::string>> importedFunctions() const;

  // Every leaf of the type/name/language tree, in directory order.
  Result<std::vector<Resource>> resources() const;
  // The data of the resource type/id in the given language, or in the first
  // language listed when none is given.
  Result<Bytes> findResource(std::uint32_t type, std::uint32_t id,
                             std::optional<std::uint16_t> language = std::nullopt) const;

 private:
  struct Mapping {
    std::size_t offset;
    std::size_t available;  // bytes the file holds from offset on for this rva
  };
  std::optional<Mapping> map(std::uint32_t rva) const;

  std::vector<std::uint8_t> bytes_;
  std::uint16_t machine_ = 0;
  std::uint16_t magic_ = 0;
  std::uint16_t subsystem_ = 0;
  std::uint64_t imageBase_ = 0;
  std::uint32_t sizeOfHeaders_ = 0;
  std::vector<DataDirectory> directories_;
  std::vector<Section> sections_;
};

// UTF-16LE to UTF-8, up to the first NUL or the end; an odd byte count or an
// unpaired surrogate is an error.
Result<std::string> utf16leToUtf8(Bytes bytes);

// One node of a version record (VS_VERSIONINFO and everything below it):
// wType 1 marks a text value, 0 a binary one.
struct VersionNode {
  std::string key;
  std::uint16_t type = 0;
  std::vector<std::uint8_t> value;  // for text, UTF-16LE as stored
  std::vector<VersionNode> children;

  const VersionNode* child(const std::string& wanted) const;
};
Result<VersionNode> parseVersionRecord(Bytes data);

// Group-icon directory (GRPICONDIR with its GRPICONDIRENTRY list).
struct GroupIconEntry {
  std::uint8_t width = 0;
  std::uint8_t height = 0;
  std::uint8_t colorCount = 0;
  std::uint16_t planes = 0;
  std::uint16_t bitCount = 0;
  std::uint32_t bytesInRes = 0;
  std::uint16_t iconId = 0;
};
struct GroupIcon {
  std::uint16_t reserved = 0;
  std::uint16_t type = 0;
  std::vector<GroupIconEntry> entries;
};
Result<GroupIcon> parseGroupIcon(Bytes data);

}  // namespace kestrune::pe
