// libFuzzer target for the JSON reader. Beyond "no crash, no sanitizer
// report": whatever the reader accepts must be writable, and the written text
// must read back to the same text; the first-value reader must agree with the
// whole-document reader on every document the latter accepts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json.h"

using namespace kestrune::json;

namespace {

[[noreturn]] void fault(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

std::string writeOrDie(const Value& value) {
  kestrune::Result<std::string> text = serialize(value);
  if (!text.ok()) fault("accepted value cannot be written", text.error.message());
  return text.value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  kestrune::Result<Value> first = parseFirstValue(input);
  kestrune::Result<Value> whole = parse(input);
  if (!whole.ok()) {
    if (first.ok()) (void)writeOrDie(first.value);
    return 0;
  }
  std::string once = writeOrDie(whole.value);
  if (!first.ok()) fault("first-value reader rejects a valid document", first.error.message());
  if (writeOrDie(first.value) != once) fault("first-value reader reads differently", once);

  kestrune::Result<Value> again = parse(once);
  if (!again.ok()) fault("written text does not read back", again.error.message());
  if (writeOrDie(again.value) != once) fault("written text does not round-trip", once);
  return 0;
}
