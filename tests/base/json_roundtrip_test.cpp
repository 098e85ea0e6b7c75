/*
 * Tests the reader and the writer against each other. DocumentMaker builds a random object and
 * then spells it in a random equivalent way; serialize gives the canonical text, and parsing
 * either text must lead back to that same canonical text. Comparing written text stands in for
 * comparing values, and the seeds are fixed, so a failure repeats. The other tests check that
 * changing a copy leaves its source alone and that the deepest accepted document can be handled on
 * a thread with a small stack.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/utf8.h"

namespace kestrune::json {
namespace {

// Random documents together with a random but equivalent spelling of each:
// other white space, escapes where none are needed, other number notations,
// and earlier duplicates of keys that the last occurrence must override.
// std::mt19937_64 is fully specified, so the documents are the same on every run.
class DocumentMaker {
 public:
  explicit DocumentMaker(std::uint64_t seed) : random_(seed) {}

  // At depth 0 the draw covers cases 0 to 3 alone, so no container is made and the recursion ends.
  // Containers hand a smaller depth on to what they hold: object(4) has members of depth 4, whose
  // own members have depth 3, which makes at most five containers inside one another.
  Value value(int depth) {
    switch (below(depth > 0 ? 6 : 4)) {
      case 0: return text();
      case 1: return number();
      case 2: return below(3) == 0 ? Value(nullptr) : Value(below(2) == 0);
      case 3: return text();
      case 4: {
        Array array;
        for (std::uint64_t n = below(4); n > 0; --n) array.push_back(value(depth - 1));
        return array;
      }
      default: return object(depth - 1);
    }
  }
  Object object(int depth) {
    Object object;
    // text() may repeat a key, the empty one above all; insert_or_assign then keeps the later
    // value, and the object has fewer members than drawn.
    for (std::uint64_t n = below(5); n > 0; --n) object.insert_or_assign(text(), value(depth));
    return object;
  }

  // Any text the reader must take to mean value.
  std::string spell(const Value& value) {
    std::string out;
    spellInto(out, value);
    space(out);
    return out;
  }

 private:
  std::uint64_t below(std::uint64_t n) { return random_() % n; }

  std::string text() {
    // Code points that exercise every branch of the escape table.
    static const char32_t kPool[] = {'a',    'Z',    '0',    ' ',    '"',     '\\',    '/',
                                     '<',    '>',    '&',    '\b',   '\f',    '\n',    '\r',
                                     '\t',   0x00,   0x01,   0x1F,   0x7F,    0xE9,    0x4E2D,
                                     0x2028, 0x2029, 0xFFFD, 0xFEFF, 0x1F600, 0x10FFFF};
    std::string s;
    for (std::uint64_t n = below(6); n > 0; --n)
      appendUtf8(s, kPool[below(sizeof kPool / sizeof kPool[0])]);
    return s;
  }

  double number() {
    switch (below(4)) {
      // The draw is unsigned; without the cast to a signed type, subtracting a million from a
      // smaller draw would wrap round to a huge number.
      case 0: return static_cast<double>(static_cast<std::int64_t>(below(2'000'001)) - 1'000'000);
      case 1: return static_cast<double>(below(100'000)) / 1000.0;
      case 2: {
        // Values at the borders of the number format: the written form changes at 1e21 and below
        // 1e-6, and negative zero, the smallest subnormal and the largest double must survive as
        // well.
        static const double kEdges[] = {0.0, -0.0, 1e21, 1e-6, 1e-7, 9.999999999999999e20,
                                        5e-324, 1.7976931348623157e308, 2.5e-8};
        return kEdges[below(sizeof kEdges / sizeof kEdges[0])];
      }
      default: {
        // Any finite double, from raw bits.
        for (;;) {
          std::uint64_t bits = random_();
          double d;
          std::memcpy(&d, &bits, sizeof d);
          if (std::isfinite(d)) return d;
        }
      }
    }
  }

  void space(std::string& out) {
    static const char kSpace[] = " \t\r\n";
    // Two draws of three add nothing, and the rest add up to two characters. below(4) stays clear
    // of index 4, the literal's closing NUL.
    for (std::uint64_t n = below(3) == 0 ? below(3) : 0; n > 0; --n) out += kSpace[below(4)];
  }

  void spellInto(std::string& out, const Value& value) {
    space(out);
    if (const Object* object = value.asObject()) {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : *object) {
        // Sometimes an earlier occurrence of the key, which must lose.
        int copies = below(4) == 0 ? 2 : 1;
        for (int i = 0; i < copies; ++i) {
          if (!first) out += ',';
          first = false;
          spellString(out, key);
          space(out);
          out += ':';
          if (i + 1 < copies) {
            spellInto(out, Value("decoy"));
          } else {
            spellInto(out, member);
          }
          space(out);
        }
      }
      if (first) space(out);
      out += '}';
    } else if (const Array* array = value.asArray()) {
      out += '[';
      for (std::size_t i = 0; i < array->size(); ++i) {
        if (i > 0) out += ',';
        spellInto(out, (*array)[i]);
        space(out);
      }
      if (array->empty()) space(out);
      out += ']';
    } else if (const std::string* s = value.asString()) {
      spellString(out, *s);
    } else if (const double* d = value.asNumber()) {
      spellNumber(out, *d);
    } else if (const bool* b = value.asBool()) {
      out += *b ? "true" : "false";
    } else {
      out += "null";
    }
  }

  void spellString(std::string& out, std::string_view s) {
    out += '"';
    while (!s.empty()) {
      std::size_t n = validUtf8Length(s);
      char32_t cp = decode(s.substr(0, n));
      bool mustEscape = cp < 0x20 || cp == '"' || cp == '\\';
      const char* shortEscape = nullptr;
      switch (cp) {
        case '"': shortEscape = "\\\""; break;
        case '\\': shortEscape = "\\\\"; break;
        case '/': shortEscape = "\\/"; break;
        case '\b': shortEscape = "\\b"; break;
        case '\f': shortEscape = "\\f"; break;
        case '\n': shortEscape = "\\n"; break;
        case '\r': shortEscape = "\\r"; break;
        case '\t': shortEscape = "\\t"; break;
        default: break;
      }
      if (!mustEscape && below(3) != 0) {
        out += s.substr(0, n);
      } else if (shortEscape && below(2) == 0) {
        out += shortEscape;
      } else if (cp >= 0x10000) {
        char32_t v = cp - 0x10000;
        hexEscape(out, 0xD800 + (v >> 10));
        hexEscape(out, 0xDC00 + (v & 0x3FF));
      } else {
        hexEscape(out, cp);
      }
      s.remove_prefix(n);
    }
    out += '"';
  }

  void hexEscape(std::string& out, char32_t unit) {
    const char* digits = below(2) == 0 ? "0123456789abcdef" : "0123456789ABCDEF";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += digits[(unit >> shift) & 0xF];
  }

  static char32_t decode(std::string_view sequence) {
    // The detour over unsigned char keeps bytes from 0x80 up from turning into huge values where
    // char is signed. The two bytes C3 A9 give 3 << 6 | 0x29 = 0xE9.
    auto byte = [&](std::size_t i) {
      return static_cast<char32_t>(static_cast<unsigned char>(sequence[i]));
    };
    switch (sequence.size()) {
      case 1: return byte(0);
      case 2: return (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F);
      case 3: return (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
      default:
        return (byte(0) & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 |
               (byte(3) & 0x3F);
    }
  }

  void spellNumber(std::string& out, double d) {
    static const std::chars_format kFormats[] = {std::chars_format::general,
                                                 std::chars_format::scientific,
                                                 std::chars_format::fixed};
    // Without a precision to_chars writes the shortest text that reads back as the same double, in
    // whichever format. Fixed notation is the longest: 5e-324 needs 326 characters, which the
    // buffer holds.
    char buffer[400];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, d, kFormats[below(3)]);
    std::string text(buffer, result.ptr);
    if (below(2) == 0)
      for (char& c : text)
        if (c == 'e') c = 'E';
    out += text;
  }

  std::mt19937_64 random_;
};

std::string written(const Value& value) {
  Result<std::string> text = serialize(value);
  EXPECT_TRUE(text.ok()) << text.error.message();
  return text.value;
}

TEST(RoundTrip, ReaderRecoversGeneratedDocumentsFromAnySpelling) {
  DocumentMaker maker(20250102);
  for (int i = 0; i < 500; ++i) {
    Value document = maker.object(4);
    std::string canonical = written(document);
    std::string spelled = maker.spell(document);

    Result<Value> fromSpelling = parse(spelled);
    ASSERT_TRUE(fromSpelling.ok()) << fromSpelling.error.message() << "\n" << spelled;
    ASSERT_EQ(written(fromSpelling.value), canonical) << spelled;

    // Writing what the reader made of written text gives the same text.
    Result<Value> fromCanonical = parse(canonical);
    ASSERT_TRUE(fromCanonical.ok()) << fromCanonical.error.message() << "\n" << canonical;
    ASSERT_EQ(written(fromCanonical.value), canonical);
  }
}

TEST(RoundTrip, CopiesAreIndependentAndEqual) {
  DocumentMaker maker(7);
  Value original = maker.object(4);
  Value copy = original;
  EXPECT_EQ(written(copy), written(original));
  // The new key cannot already be in the original, since text() makes at most five code points.
  copy.asObject()->insert_or_assign("only in the copy", 1);
  EXPECT_EQ(original.asObject()->count("only in the copy"), 0u);
}

// The Windows main thread has 1 MiB of stack. A 10,000-deep document, the
// deepest the reader accepts, must be read, written, copied and destroyed in
// that much; any step that recursed per level would overflow it.
struct DeepRun {
  std::string text;
  std::string expected;
  bool parsed = false, writtenAsExpected = false, copied = false;
};

void* deepWork(void* argument) {
  auto* run = static_cast<DeepRun*>(argument);
  {
    Result<Value> value = parse(run->text);
    run->parsed = value.ok();
    if (!run->parsed) return nullptr;
    Result<std::string> text = serialize(value.value);
    run->writtenAsExpected = text.ok() && text.value == run->expected;
    // Copy correctness is checked elsewhere; here only that it fits.
    Value copy = value.value;
    run->copied = copy.asArray() != nullptr;
  }  // both destroyed here, on the small stack
  return nullptr;
}

TEST(Depth, DeepestDocumentFitsInAOneMebibyteStack) {
  // Arrays and objects alternate: [{"k":[{"k":...1...}]}]
  DeepRun run;
  const std::size_t depth = kMaxDepth;
  auto line = [&](std::size_t indent, std::string_view content) {
    if (!run.expected.empty()) run.expected += '\n';
    run.expected.append(2 * indent, ' ');
    run.expected += content;
  };
  for (std::size_t d = 0; d < depth; ++d) {
    bool array = d % 2 == 0;
    run.text += array ? "[" : "{\"k\":";
    // A container inside an object (every even level but the first) follows its key.
    line(d, d > 0 && array ? "\"k\": [" : array ? "[" : "{");
  }
  run.text += "1";
  // With an even depth the innermost container is an object, so the 1 follows its key. Depth 4,
  // for example, gives [{"k":[{"k":1}]}].
  line(depth, depth % 2 == 0 ? "\"k\": 1" : "1");
  for (std::size_t d = depth; d-- > 0;) {
    run.text += d % 2 == 0 ? "]" : "}";
    line(d, d % 2 == 0 ? "]" : "}");
  }

  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  // 1 << 20 bytes is 1 MiB. The size is read when the thread is created, so it has to be set
  // before that.
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, 1 << 20), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attributes, deepWork, &run), 0);
  // run lives in this frame and the thread writes it without a lock, so it may be read only after
  // the join.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);

  EXPECT_TRUE(run.parsed);
  EXPECT_TRUE(run.writtenAsExpected);
  EXPECT_TRUE(run.copied);
}

}  // namespace
}  // namespace kestrune::json
