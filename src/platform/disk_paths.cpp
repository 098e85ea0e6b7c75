#include "platform/disk_paths.h"

namespace kestrune {

namespace {

constexpr std::string_view kExtended = "\\\\?\\", kExtendedUNC = "\\\\?\\UNC\\", kObjectPrefix = "\\??\\";

bool startsWith(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }

bool isDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// "X:\..." (or "X:/...") or "X:" alone.
bool isDriveRooted(std::string_view path) {
  return path.size() >= 2 && isDriveLetter(path[0]) && path[1] == ':' &&
         (path.size() == 2 || path[2] == '\\' || path[2] == '/');
}

// UTF-16 units of UTF-8 text: one for each character, two beyond U+FFFF.
std::size_t utf16Length(std::string_view text) {
  std::size_t units = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++units;  // a lead byte or ASCII
    if (c >= 0xF0) ++units;           // a four-byte sequence: a surrogate pair
  }
  return units;
}

}  // namespace

std::string withTrailingSeparator(std::string_view folder) {
  std::string out(folder);
  if (out.empty() || (out.back() != '\\' && out.back() != '/')) out += '\\';
  return out;
}

std::optional<std::string> substTarget(std::string_view device) {
  if (!startsWith(device, kObjectPrefix)) return std::nullopt;
  device.remove_prefix(kObjectPrefix.size());
  if (startsWith(device, "UNC\\") && device.size() > 4) return "\\\\" + std::string(device.substr(4));
  if (isDriveRooted(device)) return std::string(device);
  return std::nullopt;
}

std::string usableFolderForm(std::string_view folder) {
  std::string plain;
  if (startsWith(folder, kExtendedUNC))
    plain = "\\\\" + std::string(folder.substr(kExtendedUNC.size()));
  else if (startsWith(folder, kExtended))
    plain = std::string(folder.substr(kExtended.size()));
  else
    plain = std::string(folder);
  const bool unc = startsWith(plain, "\\\\") && plain.size() > 2 && plain[2] != '\\' && plain[2] != '?';
  if (!unc && !(isDriveRooted(plain) && plain.size() > 2)) return plain;
  if (utf16Length(plain) <= kLongestPlainFolder) return plain;
  // The extended form is taken literally: only backslashes separate.
  for (char& c : plain)
    if (c == '/') c = '\\';
  return unc ? std::string(kExtendedUNC) + plain.substr(2) : std::string(kExtended) + plain;
}

}  // namespace kestrune
