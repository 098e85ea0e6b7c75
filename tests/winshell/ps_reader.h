// Reading back what the shell steps hand PowerShell, written independently of
// the product's encoders: Base64 and UTF-16LE decoding for -EncodedCommand,
// and the single-quoted literals of a script as PowerShell's tokenizer reads
// them. Used by the native tests and by the recording powershell.exe double.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::testing {

// Standard alphabet, "=" padding required; nullopt for anything else.
inline std::optional<std::string> decodeBase64(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    std::size_t padding = 0;
    if (last && text[i + 3] == '=') padding = text[i + 2] == '=' ? 2 : 1;
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      int v = k >= 4 - padding ? 0 : value(text[i + k]);
      if (v < 0) return std::nullopt;
      group = group << 6 | static_cast<std::uint32_t>(v);
    }
    out += static_cast<char>(group >> 16 & 0xFF);
    if (padding < 2) out += static_cast<char>(group >> 8 & 0xFF);
    if (padding < 1) out += static_cast<char>(group & 0xFF);
  }
  return out;
}

// UTF-16LE bytes to UTF-8; nullopt for an odd length or a lone surrogate.
inline std::optional<std::string> utf16leToUtf8(std::string_view bytes) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint32_t> units;
  for (std::size_t i = 0; i < bytes.size(); i += 2)
    units.push_back(static_cast<unsigned char>(bytes[i]) |
                    static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8);
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    std::uint32_t cp = units[i];
    if (cp >= 0xDC00 && cp <= 0xDFFF) return std::nullopt;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 1 == units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF)
        return std::nullopt;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++i] - 0xDC00);
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | cp >> 6);
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | cp >> 12);
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | cp >> 18);
      out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

// The script an -EncodedCommand argument carries, in UTF-8.
inline std::optional<std::string> decodeEncodedCommand(std::string_view argument) {
  std::optional<std::string> bytes = decodeBase64(argument);
  if (!bytes) return std::nullopt;
  return utf16leToUtf8(*bytes);
}

// Bytes of the single-quote character at the start of s, as PowerShell counts
// them: U+0027 and U+2018..U+201B; 0 for anything else.
inline std::size_t singleQuoteLength(std::string_view s) {
  if (!s.empty() && s[0] == '\'') return 1;
  if (s.size() >= 3 && static_cast<unsigned char>(s[0]) == 0xE2 &&
      static_cast<unsigned char>(s[1]) == 0x80 && static_cast<unsigned char>(s[2]) >= 0x98 &&
      static_cast<unsigned char>(s[2]) <= 0x9B)
    return 3;
  return 0;
}

// The values of the single-quoted literals of a script, in order, as
// PowerShell's tokenizer reads them: any of the five quotes opens and closes a
// literal, and inside one two quotes in a row stand for the second. Enough for
// scripts whose only strings are single-quoted (no double-quoted strings or
// comments outside them); nullopt for a literal left open.
inline std::optional<std::vector<std::string>> readPSLiterals(std::string_view script) {
  std::vector<std::string> literals;
  std::size_t i = 0;
  while (i < script.size()) {
    std::size_t open = singleQuoteLength(script.substr(i));
    if (open == 0) {
      ++i;
      continue;
    }
    i += open;
    std::string value;
    for (;;) {
      if (i >= script.size()) return std::nullopt;
      std::size_t quote = singleQuoteLength(script.substr(i));
      if (quote == 0) {
        value += script[i++];
        continue;
      }
      std::size_t next = singleQuoteLength(script.substr(i + quote));
      if (next == 0) {
        i += quote;
        break;
      }
      value += script.substr(i + quote, next);
      i += quote + next;
    }
    literals.push_back(std::move(value));
  }
  return literals;
}

}  // namespace kestrune::testing
