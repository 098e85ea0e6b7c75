// Small tar and gzip archives made by hand, header field by header field, so a
// test can hold exactly the header variant it is about.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace kestrune::testing::tar {

enum class Magic { Ustar, Gnu, V7 };

struct Header {
  explicit Header(std::string name = "", char type = '0', std::int64_t size = 0)
      : name(std::move(name)), type(type), size(size) {}

  std::string name;
  char type;
  std::int64_t size;
  Magic magic = Magic::Ustar;
  std::string prefix;        // the ustar prefix field
  bool base256Size = false;  // GNU's binary size form
  std::string at345;         // raw bytes where ustar keeps the prefix (GNU: times)
  bool breakChecksum = false;
};

inline void putOctal(std::string& block, std::size_t offset, std::size_t length, std::uint64_t value) {
  std::string digits(length - 1, '0');
  for (std::size_t i = digits.size(); i-- > 0 && value;) {
    digits[i] = static_cast<char>('0' + (value & 7));
    value >>= 3;
  }
  block.replace(offset, digits.size(), digits);
  block[offset + length - 1] = '\0';
}

// One 512-byte header block.
inline std::string headerBlock(const Header& h) {
  std::string block(512, '\0');
  block.replace(0, std::min<std::size_t>(h.name.size(), 100), h.name.substr(0, 100));
  putOctal(block, 100, 8, 0644);
  putOctal(block, 108, 8, 0);
  putOctal(block, 116, 8, 0);
  if (h.base256Size) {
    block[124] = static_cast<char>(0x80);
    std::uint64_t v = static_cast<std::uint64_t>(h.size);
    for (int i = 11; i >= 1; --i, v >>= 8) block[124 + i] = static_cast<char>(v & 0xff);
  } else {
    putOctal(block, 124, 12, static_cast<std::uint64_t>(h.size));
  }
  putOctal(block, 136, 12, 1700000000);
  block[156] = h.type;
  switch (h.magic) {
    case Magic::Ustar: block.replace(257, 8, std::string("ustar\0" "00", 8)); break;
    case Magic::Gnu: block.replace(257, 8, std::string("ustar  \0", 8)); break;
    case Magic::V7: break;
  }
  if (!h.prefix.empty()) block.replace(345, std::min<std::size_t>(h.prefix.size(), 155), h.prefix.substr(0, 155));
  if (!h.at345.empty()) block.replace(345, h.at345.size(), h.at345);
  block.replace(148, 8, std::string(8, ' '));
  unsigned sum = 0;
  for (unsigned char c : block) sum += c;
  if (h.breakChecksum) sum += 1;
  char text[8];
  std::snprintf(text, sizeof text, "%06o", sum);
  block.replace(148, 6, text, 6);
  block[154] = '\0';
  block[155] = ' ';
  return block;
}

inline std::string padded(const std::string& data) {
  return data + std::string((512 - data.size() % 512) % 512, '\0');
}

// A header with the data's size, the data and its padding.
inline std::string entry(Header h, const std::string& data) {
  if (h.size == 0) h.size = static_cast<std::int64_t>(data.size());
  return headerBlock(h) + padded(data);
}
inline std::string file(const std::string& name, const std::string& data) {
  return entry(Header{name}, data);
}

// GNU's long-name entry: its data is the name of the entry after it.
inline std::string longName(const std::string& name) {
  Header h{"././@LongLink", 'L'};
  h.magic = Magic::Gnu;
  return entry(h, name + '\0');
}

// "LENGTH key=value\n", LENGTH counting the whole record, itself included.
inline std::string paxRecord(const std::string& key, const std::string& value) {
  std::string body = " " + key + "=" + value + "\n";
  std::size_t length = body.size() + 1;
  while (std::to_string(length).size() + body.size() != length) ++length;
  return std::to_string(length) + body;
}
inline std::string pax(const std::vector<std::pair<std::string, std::string>>& records,
                       char type = 'x') {
  std::string data;
  for (const auto& [k, v] : records) data += paxRecord(k, v);
  return entry(Header{"PaxHeaders/x", type}, data);
}

inline std::string endOfArchive() { return std::string(1024, '\0'); }

inline std::string gzip(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, MAX_WBITS + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Bytes that differ from position to position, so a lost or moved block shows.
inline std::string pattern(std::size_t size, unsigned seed = 1) {
  std::string data(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (char& c : data) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return data;
}

}  // namespace kestrune::testing::tar
