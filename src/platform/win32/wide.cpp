/*
 * Converts text between UTF-8 and UTF-16 by calling the Win32 function twice, first without a
 * buffer to learn the length, then to fill a string of exactly that size.
 */
#include "platform/win32/wide.h"

#include "platform/win32/win32.h"

namespace kestrune::win32 {

std::wstring widen(std::string_view utf8) {
  // The API treats a zero length as an error, so empty text never reaches it.
  if (utf8.empty()) return {};
  // Invalid bytes become U+FFFD rather than failing the whole conversion.
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  // Counts bytes, not characters: L"é" is one unit and gives 2. The explicit length means no
  // terminator is counted and embedded NULs are kept.
  int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

std::optional<std::string> narrowExactly(std::wstring_view utf16) {
  if (utf16.empty()) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), static_cast<int>(utf16.size()),
                              nullptr, 0, nullptr, nullptr);
  // Empty text has already returned, so 0 here can only mean that the conversion failed.
  if (n == 0) return std::nullopt;
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), static_cast<int>(utf16.size()), out.data(),
                      n, nullptr, nullptr);
  return out;
}

}  // namespace kestrune::win32
