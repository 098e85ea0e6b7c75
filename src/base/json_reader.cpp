// The reader: RFC 8259, with two deliberate leniencies inside strings. An
// invalid UTF-8 byte and an unpaired surrogate escape each become U+FFFD
// instead of failing the document, because Claude Code's state file can hold
// such strings (truncated pasted text) and rejecting it would set the user's
// whole state aside. Containers are kept on an explicit stack, so nesting
// costs heap, not call stack.
#include <charconv>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/utf8.h"

namespace kestrune::json {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// How a byte appears in an error message: printable ASCII as itself, the rest
// as an escape, so the message stays readable and valid UTF-8.
std::string quoteChar(char c) {
  auto u = static_cast<unsigned char>(c);
  switch (c) {
    case '\'': return "'\\''";
    case '\t': return "'\\t'";
    case '\n': return "'\\n'";
    case '\r': return "'\\r'";
    default: break;
  }
  if (u >= 0x20 && u < 0x7F) return std::string("'") + c + "'";
  static constexpr char kHex[] = "0123456789abcdef";
  return std::string("'\\x") + kHex[u >> 4] + kHex[u & 0xF] + "'";
}

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Reads one value, nested containers included, and leaves pos_ just after it.
  Result<Value> readValue();

  bool onlySpaceLeft() {
    skipSpace();
    return pos_ == text_.size();
  }
  Error afterTopLevel() const { return invalid("after top-level value"); }

 private:
  struct Frame {
    Value container;
    std::string key;  // objects: the member whose value is being read
  };

  bool atEnd() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }
  void skipSpace() {
    while (!atEnd() && isSpace(peek())) ++pos_;
  }
  static Error endOfInput() { return Error::make("unexpected end of JSON input"); }
  // "invalid character 'x' <context>" for the byte at pos_, or the end-of-input
  // error when there is none.
  Error invalid(std::string_view context) const {
    if (atEnd()) return endOfInput();
    return Error::make("invalid character " + quoteChar(peek()) + " " + std::string(context));
  }

  Error readScalar(Value& out);
  Error readString(std::string& out);
  Error readEscape(std::string& out);
  Error readHex4(char32_t& out);
  Error readNumber(Value& out);
  Error readLiteral(std::string_view word, Value literal, Value& out);
  // At the quote that opens a key: the key, then the colon after it.
  Error readKey(std::string& key);

  std::string_view text_;
  std::size_t pos_ = 0;
};

Result<Value> Reader::readValue() {
  std::vector<Frame> stack;
  for (;;) {
    // A value begins here.
    skipSpace();
    if (atEnd()) return endOfInput();
    Value done;
    char c = peek();
    if (c == '{' || c == '[') {
      if (stack.size() >= kMaxDepth) return Error::make("exceeded max depth");
      ++pos_;
      skipSpace();
      if (c == '{') {
        if (!atEnd() && peek() == '}') {
          ++pos_;
          done = Object();
        } else {
          if (atEnd() || peek() != '"')
            return invalid("looking for beginning of object key string");
          stack.push_back({Object(), {}});
          if (Error e = readKey(stack.back().key); e.failed()) return e;
          continue;
        }
      } else {
        if (!atEnd() && peek() == ']') {
          ++pos_;
          done = Array();
        } else {
          stack.push_back({Array(), {}});
          continue;
        }
      }
    } else if (Error e = readScalar(done); e.failed()) {
      return e;
    }

    // A value is complete: hand it to its container and close every container
    // that ends right after it.
    for (;;) {
      if (stack.empty()) return done;
      Frame& top = stack.back();
      skipSpace();
      if (Object* object = top.container.asObject()) {
        object->insert_or_assign(std::move(top.key), std::move(done));
        if (!atEnd() && peek() == ',') {
          ++pos_;
          skipSpace();
          if (atEnd() || peek() != '"')
            return invalid("looking for beginning of object key string");
          top.key.clear();
          if (Error e = readKey(top.key); e.failed()) return e;
          break;
        }
        if (atEnd() || peek() != '}') return invalid("after object key:value pair");
      } else {
        top.container.asArray()->push_back(std::move(done));
        if (!atEnd() && peek() == ',') {
          ++pos_;
          break;
        }
        if (atEnd() || peek() != ']') return invalid("after array element");
      }
      ++pos_;
      done = std::move(top.container);
      stack.pop_back();
    }
  }
}

Error Reader::readKey(std::string& key) {
  if (Error e = readString(key); e.failed()) return e;
  skipSpace();
  if (atEnd() || peek() != ':') return invalid("after object key");
  ++pos_;
  return {};
}

Error Reader::readScalar(Value& out) {
  char c = peek();
  if (c == '"') {
    std::string s;
    if (Error e = readString(s); e.failed()) return e;
    out = std::move(s);
    return {};
  }
  if (c == '-' || isDigit(c)) return readNumber(out);
  if (c == 't') return readLiteral("true", true, out);
  if (c == 'f') return readLiteral("false", false, out);
  if (c == 'n') return readLiteral("null", nullptr, out);
  return invalid("looking for beginning of value");
}

Error Reader::readLiteral(std::string_view word, Value literal, Value& out) {
  for (std::size_t i = 0; i < word.size(); ++i, ++pos_) {
    if (atEnd()) return endOfInput();
    if (peek() != word[i])
      return invalid("in literal " + std::string(word) + " (expecting '" + word[i] + "')");
  }
  out = std::move(literal);
  return {};
}

Error Reader::readString(std::string& out) {
  ++pos_;  // the opening quote
  for (;;) {
    if (atEnd()) return endOfInput();
    auto c = static_cast<unsigned char>(peek());
    if (c == '"') {
      ++pos_;
      return {};
    }
    if (c == '\\') {
      if (Error e = readEscape(out); e.failed()) return e;
    } else if (c < 0x20) {
      return invalid("in string literal");
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++pos_;
    } else if (std::size_t n = validUtf8Length(text_.substr(pos_)); n > 0) {
      out.append(text_.substr(pos_, n));
      pos_ += n;
    } else {
      // Each byte that starts no valid sequence stands for one replacement
      // character; the bytes after it are looked at afresh.
      appendUtf8(out, kReplacement);
      ++pos_;
    }
  }
}

Error Reader::readEscape(std::string& out) {
  ++pos_;  // the backslash
  if (atEnd()) return endOfInput();
  char c = peek();
  ++pos_;
  switch (c) {
    case '"': out += '"'; return {};
    case '\\': out += '\\'; return {};
    case '/': out += '/'; return {};
    case 'b': out += '\b'; return {};
    case 'f': out += '\f'; return {};
    case 'n': out += '\n'; return {};
    case 'r': out += '\r'; return {};
    case 't': out += '\t'; return {};
    case 'u': break;
    default: --pos_; return invalid("in string escape code");
  }
  char32_t unit;
  if (Error e = readHex4(unit); e.failed()) return e;
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    // A high surrogate counts only with a low one escaped right after it;
    // otherwise it alone becomes U+FFFD and what follows is read on its own.
    std::string_view rest = text_.substr(pos_);
    if (rest.size() >= 6 && rest[0] == '\\' && rest[1] == 'u') {
      Reader probe(rest.substr(2, 4));
      char32_t second;
      if (probe.readHex4(second).ok() && second >= 0xDC00 && second <= 0xDFFF) {
        pos_ += 6;
        appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (second - 0xDC00));
        return {};
      }
    }
    unit = kReplacement;
  } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
    unit = kReplacement;
  }
  appendUtf8(out, unit);
  return {};
}

Error Reader::readHex4(char32_t& out) {
  out = 0;
  for (int i = 0; i < 4; ++i, ++pos_) {
    if (atEnd()) return endOfInput();
    char c = peek();
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return invalid("in \\u hexadecimal character escape");
    }
    out = out * 16 + static_cast<char32_t>(digit);
  }
  return {};
}

Error Reader::readNumber(Value& out) {
  const std::size_t start = pos_;
  if (peek() == '-') {
    ++pos_;
    if (atEnd()) return endOfInput();
    if (!isDigit(peek())) return invalid("in numeric literal");
  }
  // Where the first significant digit stands relative to the decimal point;
  // decides below whether a number out of range is too large or too small.
  long long magnitude = 0;
  bool significant = false;
  if (peek() == '0') {
    ++pos_;
  } else {
    significant = true;
    while (!atEnd() && isDigit(peek())) {
      ++pos_;
      ++magnitude;
    }
    --magnitude;
  }
  if (!atEnd() && peek() == '.') {
    ++pos_;
    if (atEnd()) return endOfInput();
    if (!isDigit(peek())) return invalid("after decimal point in numeric literal");
    while (!atEnd() && isDigit(peek())) {
      if (!significant) {
        --magnitude;
        significant = peek() != '0';
      }
      ++pos_;
    }
  }
  long long exponent = 0;
  if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
    ++pos_;
    bool negative = false;
    if (!atEnd() && (peek() == '+' || peek() == '-')) {
      negative = peek() == '-';
      ++pos_;
    }
    if (atEnd()) return endOfInput();
    if (!isDigit(peek())) return invalid("in exponent of numeric literal");
    while (!atEnd() && isDigit(peek())) {
      // Saturates; any exponent this large is far outside a double anyway.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (peek() - '0');
      ++pos_;
    }
    if (negative) exponent = -exponent;
  }

  std::string_view literal = text_.substr(start, pos_ - start);
  double value = 0;
  auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Too small rounds to zero, as any float parser would; too large has no
    // double to become, and infinity could not be written back.
    if (magnitude + exponent >= 0)
      return Error::make("number " + std::string(literal) + " is out of range of a 64-bit float");
    value = literal[0] == '-' ? -0.0 : 0.0;
  } else if (ec != std::errc() || end != literal.data() + literal.size()) {
    return Error::make("number " + std::string(literal) + " cannot be read");
  }
  out = value;
  return {};
}

}  // namespace

Result<Value> parse(std::string_view text) {
  Reader reader(text);
  Result<Value> value = reader.readValue();
  if (value.ok() && !reader.onlySpaceLeft()) return reader.afterTopLevel();
  return value;
}

Result<Value> parseFirstValue(std::string_view text) { return Reader(text).readValue(); }

}  // namespace kestrune::json
