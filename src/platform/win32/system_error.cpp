#include "platform/win32/system_error.h"

#include "platform/win32/wide.h"
#include "platform/win32/win32.h"

namespace kestrune::win32 {

std::string systemMessage(std::uint32_t code) {
  wchar_t* buffer = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = n && buffer ? std::wstring(buffer, n) : std::wstring();
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
    text.pop_back();
  if (text.empty()) return "Windows error " + std::to_string(code);
  return narrow(text);
}

Error pathError(std::string_view operation, std::string_view path, std::uint32_t code) {
  std::string message(operation);
  message += ' ';
  message += path;
  message += ": ";
  message += systemMessage(code);
  return Error::make(std::move(message), code);
}

}  // namespace kestrune::win32
