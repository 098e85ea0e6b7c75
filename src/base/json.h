// A generic JSON value with a reader and a writer of our own. Claude Code's
// files must come back in one exact text form, and a stray invalid byte in a
// string must not make the whole document unreadable, so neither a strict
// library reader nor a library's own output format would do.
//
// Nesting is bounded only by the reader (kMaxDepth). Reading, writing, copying
// and destroying never recurse, so a deep value cannot exhaust the 1 MiB stack
// of the Windows main thread.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

namespace kestrune::json {

class Value;
using Array = std::vector<Value>;
// Keys stay sorted byte by byte: std::string compares its chars as unsigned,
// which is the order the writer must produce at every level.
using Object = std::map<std::string, Value, std::less<>>;

// Containers nested deeper than this make a document invalid.
inline constexpr std::size_t kMaxDepth = 10000;

class Value {
 public:
  Value() noexcept : data_(nullptr) {}
  Value(std::nullptr_t) noexcept : data_(nullptr) {}  // NOLINT: implicit like a literal
  Value(bool b) noexcept : data_(b) {}                // NOLINT
  Value(double d) noexcept : data_(d) {}              // NOLINT
  Value(int n) noexcept : data_(static_cast<double>(n)) {}  // NOLINT: 1 would be ambiguous
  // Without this a string literal would become a boolean.
  Value(const char* s) : data_(std::string(s)) {}  // NOLINT
  Value(std::string s) noexcept : data_(std::move(s)) {}  // NOLINT
  Value(std::string_view s) : data_(std::string(s)) {}     // NOLINT
  Value(Array a) noexcept : data_(std::move(a)) {}         // NOLINT
  Value(Object o) noexcept : data_(std::move(o)) {}        // NOLINT

  Value(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value();

  bool isNull() const { return std::holds_alternative<std::nullptr_t>(data_); }
  // Each returns null when the value is of another kind.
  const bool* asBool() const { return std::get_if<bool>(&data_); }
  const double* asNumber() const { return std::get_if<double>(&data_); }
  const std::string* asString() const { return std::get_if<std::string>(&data_); }
  const Array* asArray() const { return std::get_if<Array>(&data_); }
  Array* asArray() { return std::get_if<Array>(&data_); }
  const Object* asObject() const { return std::get_if<Object>(&data_); }
  Object* asObject() { return std::get_if<Object>(&data_); }

 private:
  bool hasChildren() const;
  // Moves every child that has children of its own to pending and empties this
  // container, so no destructor ever runs more than one level deep.
  void detachChildren(std::vector<Value>& pending);

  std::variant<std::nullptr_t, bool, double, std::string, Array, Object> data_;
};

// One whole document: only white space may follow the value.
Result<Value> parse(std::string_view text);
// The first complete value of text; whatever follows it is not looked at. A
// number ends at the first byte that cannot continue it.
Result<Value> parseFirstValue(std::string_view text);

// The indented text form Claude Code's files are written in: keys in byte
// order, two spaces per level, LF only, no final line break. Fails only for a
// number that is not finite.
Result<std::string> serialize(const Value& value);
Result<std::string> serialize(const Object& object);

}  // namespace kestrune::json
