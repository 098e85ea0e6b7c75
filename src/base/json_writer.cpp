// The writer: one fixed text form, so that a file we rewrite differs from its
// backup only where we changed it. Containers are walked with an explicit
// stack of iterators, so depth costs heap, not call stack.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/utf8.h"

namespace kestrune::json {

namespace {

void appendString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        // Escaped so the text can sit inside HTML or a script without harm.
        case '<': out += "\\u003c"; break;
        case '>': out += "\\u003e"; break;
        case '&': out += "\\u0026"; break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    std::size_t n = validUtf8Length(s.substr(i));
    if (n == 0) {
      out += "\\ufffd";
      ++i;
    } else {
      // U+2028 and U+2029 end a line in JavaScript source, so they are escaped.
      std::string_view sequence = s.substr(i, n);
      if (sequence == "\xE2\x80\xA8") {
        out += "\\u2028";
      } else if (sequence == "\xE2\x80\xA9") {
        out += "\\u2029";
      } else {
        out += sequence;
      }
      i += n;
    }
  }
  out += '"';
}

// The double a number's text reads back as, the way the reader reads it.
// Not strtod: mingw's misreads some decimals next to a power of two.
double readBack(std::string_view text) {
  double value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// The digits of d, without sign and point, and the decimal exponent of the
// first: the fewest digits that read back as d and, among as many, the ones
// nearest d (what std::to_chars gives, whose tables for every float type
// would be the largest part of the exe). printf rounds correctly, so the
// n-digit form it gives is the nearest of n digits; where that does not read
// back as d, at a power of two, the interval of decimals that read back as d
// is wider on one side, and the n-digit neighbour on that side may still lie
// inside it. d is not negative.
void shortestDigits(double d, std::string& digits, int& exponent) {
  // Most numbers in the files we rewrite are whole: below 2^53 the doubles
  // lie at most 1 apart, so no other whole number, and so no shorter
  // decimal, reads back as d, and its own digits are the answer at once.
  if (d < 9007199254740992.0 && d == std::floor(d)) {
    digits = std::to_string(static_cast<long long>(d));
    exponent = static_cast<int>(digits.size()) - 1;
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    return;
  }
  char buffer[40];
  for (int precision = 0;; ++precision) {
    std::snprintf(buffer, sizeof buffer, "%.*e", precision, d);
    std::string_view text(buffer);
    std::size_t e = text.find('e');
    digits.clear();
    for (char c : text.substr(0, e))
      if (c >= '0' && c <= '9') digits += c;
    exponent = std::atoi(buffer + e + 1);
    double back = readBack(text);
    // 17 digits always read back.
    if (back == d || precision == 16) return;

    // The neighbour one unit in the last digit away, on the side of d.
    std::string other = digits;
    int otherExponent = exponent;
    bool up = back < d;
    std::size_t i = other.size();
    if (up) {
      while (i > 0 && other[i - 1] == '9') other[--i] = '0';
      if (i > 0) {
        ++other[i - 1];
      } else {
        other.insert(other.begin(), '1');
        other.pop_back();
        ++otherExponent;
      }
    } else {
      while (i > 0 && other[i - 1] == '0') other[--i] = '9';
      --other[i - 1];  // the first digit is never 0
      if (other[0] == '0') {
        other.erase(other.begin());
        other += '9';
        --otherExponent;
      }
    }
    std::string candidate = other + "e" + std::to_string(otherExponent - int(other.size()) + 1);
    if (readBack(candidate) == d) {
      digits = std::move(other);
      exponent = otherExponent;
      return;
    }
  }
}

// The shortest digits that read back as the same double, in plain notation
// for 0 and for magnitudes in [1e-6, 1e21), else as d.ddde±x. Negative zero
// keeps its sign: "0" would read back as a different double.
Error appendNumber(std::string& out, double d) {
  if (std::isnan(d)) return Error::make("json: unsupported value: NaN");
  if (std::isinf(d)) return Error::make(d > 0 ? "json: unsupported value: +Inf"
                                              : "json: unsupported value: -Inf");
  if (std::signbit(d)) out += '-';
  std::string digits;
  int exponent = 0;
  shortestDigits(std::fabs(d), digits, exponent);

  double magnitude = std::fabs(d);
  if (d == 0 || (magnitude >= 1e-6 && magnitude < 1e21)) {
    if (exponent < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    } else if (digits.size() <= static_cast<std::size_t>(exponent) + 1) {
      out += digits;
      out.append(static_cast<std::size_t>(exponent) + 1 - digits.size(), '0');
    } else {
      out.append(digits, 0, static_cast<std::size_t>(exponent) + 1);
      out += '.';
      out.append(digits, static_cast<std::size_t>(exponent) + 1);
    }
  } else {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += exponent < 0 ? "e-" : "e+";
    out += std::to_string(std::abs(exponent));
  }
  return {};
}

class Writer {
 public:
  Error writeValue(const Value& value) {
    if (Error e = open(value); e.failed()) return e;
    return drain();
  }
  Error writeObject(const Object& object) {
    openObject(object);
    return drain();
  }
  std::string take() { return std::move(out_); }

 private:
  // One open container: where its walk stands.
  struct Frame {
    const Object* object = nullptr;  // null for an array
    Object::const_iterator member;
    Array::const_iterator element, elementsEnd;
    bool first = true;

    bool done() const { return object ? member == object->end() : element == elementsEnd; }
  };

  void newLine() {
    out_ += '\n';
    out_.append(2 * stack_.size(), ' ');
  }

  void openObject(const Object& object) {
    if (object.empty()) {
      out_ += "{}";
      return;
    }
    out_ += '{';
    Frame frame;
    frame.object = &object;
    frame.member = object.begin();
    stack_.push_back(frame);
  }

  void openArray(const Array& array) {
    if (array.empty()) {
      out_ += "[]";
      return;
    }
    out_ += '[';
    Frame frame;
    frame.element = array.begin();
    frame.elementsEnd = array.end();
    stack_.push_back(frame);
  }

  // Writes a scalar whole, or the opening of a container (pushed for drain).
  Error open(const Value& value) {
    if (const Object* o = value.asObject()) {
      openObject(*o);
    } else if (const Array* a = value.asArray()) {
      openArray(*a);
    } else if (const std::string* s = value.asString()) {
      appendString(out_, *s);
    } else if (const double* d = value.asNumber()) {
      return appendNumber(out_, *d);
    } else if (const bool* b = value.asBool()) {
      out_ += *b ? "true" : "false";
    } else {
      out_ += "null";
    }
    return {};
  }

  Error drain() {
    while (!stack_.empty()) {
      Frame& top = stack_.back();
      if (top.done()) {
        char closing = top.object ? '}' : ']';
        stack_.pop_back();
        newLine();
        out_ += closing;
        continue;
      }
      if (!top.first) out_ += ',';
      top.first = false;
      newLine();
      const Value* next;
      if (top.object) {
        appendString(out_, top.member->first);
        out_ += ": ";
        next = &top.member->second;
        ++top.member;
      } else {
        next = &*top.element;
        ++top.element;
      }
      // May push a frame, so top is not used after this.
      if (Error e = open(*next); e.failed()) return e;
    }
    return {};
  }

  std::string out_;
  std::vector<Frame> stack_;
};

}  // namespace

Result<std::string> serialize(const Value& value) {
  Writer writer;
  if (Error e = writer.writeValue(value); e.failed()) return e;
  return writer.take();
}

Result<std::string> serialize(const Object& object) {
  Writer writer;
  if (Error e = writer.writeObject(object); e.failed()) return e;
  return writer.take();
}

}  // namespace kestrune::json
