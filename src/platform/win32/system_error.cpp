/*
 * Builds error texts in layers: pathError puts the operation and path before what systemMessage
 * returns, and systemMessage falls back to the bare number when messageText finds nothing.
 */
#include "platform/win32/system_error.h"

#include "platform/win32/wide.h"

namespace kestrune::win32 {

std::optional<std::string> messageText(std::uint32_t code, HMODULE module) {
  DWORD flags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  // Without a module FROM_HMODULE would search our own exe's table.
  if (module) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address through this
  // argument, hence the cast; LocalFree has to release it.
  DWORD n = FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = n && buffer ? std::wstring(buffer, n) : std::wstring();
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
    text.pop_back();
  // A text of only spaces and line breaks counts as none too.
  if (text.empty()) return std::nullopt;
  return narrow(text);
}

std::string systemMessage(std::uint32_t code) {
  return messageText(code).value_or("Windows error " + std::to_string(code));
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
