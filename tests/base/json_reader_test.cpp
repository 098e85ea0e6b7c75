/*
 * Holds the JSON reader to exact results: decoded strings, error messages and the limit on
 * nesting. The larger checks are tables whose rows each become one named test through caseName.
 * Where a whole document is compared, readBack parses it and sends the value through serialize, so
 * the expected text follows the writer's layout and sorted keys, and a change there fails these
 * tests too. parse allows nothing but white space after the value, while parseFirstValue stops
 * behind it.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "base/json.h"

namespace kestrune::json {
namespace {

// GoogleTest accepts only ASCII letters, digits and underscores in a parameter's name, so other
// characters become '_': "escaped NUL" runs as escaped_NUL. Two rows of one table must not become
// equal this way, since duplicate names stop the test program.
template <typename Case>
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  std::string n = info.param.name;
  for (char& c : n)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
}

// The document as the writer would put it; "error: <message>" when it is invalid.
std::string readBack(Result<Value> (*reader)(std::string_view), std::string_view text) {
  Result<Value> value = reader(text);
  if (!value.ok()) return "error: " + value.error.message();
  Result<std::string> written = serialize(value.value);
  // The separate prefix keeps a failure of the writer from passing for the reader's rejection of
  // the text.
  return written.ok() ? written.value : "unwritable: " + written.error.message();
}

TEST(Parse, ReadsEveryKindOfValueAroundWhiteSpace) {
  // The members go in as s, n, t, f, z, a, o and come back sorted by key. All four JSON white
  // space characters stand before the value, and a trailing run must be accepted as well.
  EXPECT_EQ(readBack(parse, " \t\r\n{\"s\":\"x\",\"n\":-12.5,\"t\":true,\"f\":false,\"z\":null,"
                            "\"a\":[{},[]],\"o\":{\"k\":[1]}} \r\n"),
            "{\n"
            "  \"a\": [\n    {},\n    []\n  ],\n"
            "  \"f\": false,\n"
            "  \"n\": -12.5,\n"
            "  \"o\": {\n    \"k\": [\n      1\n    ]\n  },\n"
            "  \"s\": \"x\",\n"
            "  \"t\": true,\n"
            "  \"z\": null\n"
            "}");
}

TEST(Parse, LastOfDuplicateKeysWins) {
  // A later duplicate replaces the earlier value whole, with no merging: a ends as {"c":3}, not 1.
  // Inside b the 1 gives way to [2], so the rule holds below the top level too.
  EXPECT_EQ(readBack(parse, R"({"a":1,"b":{"x":1,"x":[2]},"a":{"c":3}})"),
            "{\n  \"a\": {\n    \"c\": 3\n  },\n  \"b\": {\n    \"x\": [\n      2\n    ]\n  }\n}");
  // Spelled differently, still the same key.
  EXPECT_EQ(readBack(parse, R"({"a":1,"\u0061":2})"), "{\n  \"a\": 2\n}");
}

struct StringCase {
  const char* name;
  std::string literal;  // between the quotes in the file
  // A std::string rather than a char pointer, so that "a\0b" built with length 3 keeps its NUL and
  // what follows.
  std::string expected;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of its
// type; without it a failure would show the struct's raw bytes.
void PrintTo(const StringCase& c, std::ostream* os) { *os << c.name; }

class StringContent : public ::testing::TestWithParam<StringCase> {};

TEST_P(StringContent, IsDecoded) {
  Result<Value> value = parse("\"" + GetParam().literal + "\"");
  ASSERT_TRUE(value.ok()) << value.error.message();
  ASSERT_NE(value.value.asString(), nullptr);
  EXPECT_EQ(*value.value.asString(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StringContent,
    ::testing::Values(
        StringCase{"short escapes", R"(\"\\\/\b\f\n\r\t)", "\"\\/\b\f\n\r\t"},
        StringCase{"unicode escape", R"(caf\u00e9 \u4E2D)", "café 中"},
        StringCase{"escaped NUL", R"(a\u0000b)", std::string("a\0b", 3)},
        StringCase{"surrogate pair", R"(\ud83d\ude00)", "😀"},
        StringCase{"raw non-ASCII", "Claude Code工作区 😀", "Claude Code工作区 😀"},
        StringCase{"DEL raw", "\x7f", "\x7f"},
        // Invalid UTF-8: each byte that starts no valid sequence is one U+FFFD.
        StringCase{"invalid byte", "a\xff" "b", "a\ufffdb"},
        StringCase{"stray continuation", "\x80", "\ufffd"},
        StringCase{"truncated sequence", "\xe4\xb8", "\ufffd\ufffd"},
        StringCase{"truncated before ASCII", "\xe4\xb8" "a", "\ufffd\ufffda"},
        StringCase{"overlong", "\xc0\xaf", "\ufffd\ufffd"},
        StringCase{"encoded surrogate", "\xed\xa0\x80", "\ufffd\ufffd\ufffd"},
        StringCase{"beyond U+10FFFF", "\xf4\x90\x80\x80", "\ufffd\ufffd\ufffd\ufffd"},
        // Unpaired surrogate escapes.
        StringCase{"lone high", R"(\ud800)", "\ufffd"},
        StringCase{"lone low", R"(\udc00)", "\ufffd"},
        StringCase{"high then text", R"(\ud800x)", "\ufffdx"},
        StringCase{"high then non-surrogate escape", R"(\ud800\u0041)", "\ufffdA"},
        StringCase{"high then pair", R"(\ud800\ud800\udc00)", "\ufffd\U00010000"},
        StringCase{"low then high", R"(\udc00\ud800)", "\ufffd\ufffd"}),
    caseName<StringCase>);

struct InvalidCase {
  const char* name;
  std::string text;
  std::string message;
};
void PrintTo(const InvalidCase& c, std::ostream* os) { *os << c.name; }

class Invalid : public ::testing::TestWithParam<InvalidCase> {};

TEST_P(Invalid, IsRejectedWithAReason) {
  Result<Value> value = parse(GetParam().text);
  EXPECT_FALSE(value.ok());
  EXPECT_EQ(value.error.message(), GetParam().message);
}

// Text that stops too soon gives the end-of-input message whatever was open. "01" is the number 0
// followed by a stray 1, so the complaint concerns what follows the top-level value. "nul1" has
// matched three letters and expects 'l'. 1e400 is well formed but exceeds the largest double,
// about 1.8e308, as -0.18e310 = -1.8e309 does in magnitude, and the message quotes the number as
// spelled.
INSTANTIATE_TEST_SUITE_P(
    Cases, Invalid,
    ::testing::Values(
        InvalidCase{"empty", "", "unexpected end of JSON input"},
        InvalidCase{"white space only", " \t\r\n", "unexpected end of JSON input"},
        InvalidCase{"byte-order mark", "\xEF\xBB\xBF{}",
                    "invalid character '\\xef' looking for beginning of value"},
        InvalidCase{"line comment after", "{} // x",
                    "invalid character '/' after top-level value"},
        InvalidCase{"block comment before", "/* x */ {}",
                    "invalid character '/' looking for beginning of value"},
        InvalidCase{"comment inside", "{\"a\":1 /* x */}",
                    "invalid character '/' after object key:value pair"},
        InvalidCase{"trailing comma in array", "[1,]",
                    "invalid character ']' looking for beginning of value"},
        InvalidCase{"trailing comma in object", R"({"a":1,})",
                    "invalid character '}' looking for beginning of object key string"},
        InvalidCase{"second value", "{}{}", "invalid character '{' after top-level value"},
        InvalidCase{"missing colon", R"({"a" 1})", "invalid character '1' after object key"},
        InvalidCase{"missing comma in object", R"({"a":1 "b":2})",
                    "invalid character '\"' after object key:value pair"},
        InvalidCase{"missing comma in array", "[1 2]",
                    "invalid character '2' after array element"},
        InvalidCase{"unquoted key", "{a:1}",
                    "invalid character 'a' looking for beginning of object key string"},
        InvalidCase{"single-quoted key", "{'a':1}",
                    "invalid character '\\'' looking for beginning of object key string"},
        InvalidCase{"unclosed object", R"({"a":)", "unexpected end of JSON input"},
        InvalidCase{"unclosed array", "[\"a\"", "unexpected end of JSON input"},
        InvalidCase{"unclosed string", "\"abc", "unexpected end of JSON input"},
        InvalidCase{"raw line feed in string", "\"a\nb\"",
                    "invalid character '\\n' in string literal"},
        InvalidCase{"raw control in string", "\"a\x01\"",
                    "invalid character '\\x01' in string literal"},
        InvalidCase{"unknown escape", R"("\x")", "invalid character 'x' in string escape code"},
        InvalidCase{"bad hex digit", R"("\u12g4")",
                    "invalid character 'g' in \\u hexadecimal character escape"},
        InvalidCase{"bad hex after high surrogate", R"("\ud800\uzzzz")",
                    "invalid character 'z' in \\u hexadecimal character escape"},
        InvalidCase{"cut literal", "tru", "unexpected end of JSON input"},
        InvalidCase{"misspelt literal", "nul1",
                    "invalid character '1' in literal null (expecting 'l')"},
        InvalidCase{"capital literal", "True",
                    "invalid character 'T' looking for beginning of value"},
        InvalidCase{"leading zero", "01", "invalid character '1' after top-level value"},
        InvalidCase{"leading plus", "+1", "invalid character '+' looking for beginning of value"},
        InvalidCase{"leading point", ".5", "invalid character '.' looking for beginning of value"},
        InvalidCase{"lone minus", "-", "unexpected end of JSON input"},
        InvalidCase{"minus letter", "-x", "invalid character 'x' in numeric literal"},
        InvalidCase{"point without digits", "1.e5",
                    "invalid character 'e' after decimal point in numeric literal"},
        InvalidCase{"exponent without digits", "1e+x",
                    "invalid character 'x' in exponent of numeric literal"},
        InvalidCase{"cut exponent", "[1e", "unexpected end of JSON input"},
        InvalidCase{"NaN", "NaN", "invalid character 'N' looking for beginning of value"},
        InvalidCase{"too large", "1e400", "number 1e400 is out of range of a 64-bit float"},
        InvalidCase{"too large negative", "[-0.18e310]",
                    "number -0.18e310 is out of range of a 64-bit float"}),
    caseName<InvalidCase>);

TEST(Parse, NestingIsBoundedAtTenThousandLevels) {
  // With a one-character open the 1 stands at index depth; the last check relies on that to swap
  // it for "[]", which adds a level without changing the brackets around it.
  auto nested = [](std::size_t depth, const char* open, const char* close) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += open;
    text += "1";
    for (std::size_t i = 0; i < depth; ++i) text += close;
    return text;
  };
  // Only containers count as levels: the 1 inside kMaxDepth brackets is still accepted, and arrays
  // and objects share the same limit.
  EXPECT_TRUE(parse(nested(kMaxDepth, "[", "]")).ok());
  EXPECT_TRUE(parse(nested(kMaxDepth, "{\"k\":", "}")).ok());
  EXPECT_EQ(parse(nested(kMaxDepth + 1, "[", "]")).error.message(), "exceeded max depth");
  EXPECT_EQ(parse(nested(kMaxDepth + 1, "{\"k\":", "}")).error.message(), "exceeded max depth");
  // An empty container is a level too.
  EXPECT_EQ(parse(nested(kMaxDepth, "[", "]").replace(kMaxDepth, 1, "[]")).error.message(),
            "exceeded max depth");
}

struct FirstValueCase {
  const char* name;
  std::string text;
  std::string expected;  // written form, or "error: " + message
};
void PrintTo(const FirstValueCase& c, std::ostream* os) { *os << c.name; }

class FirstValue : public ::testing::TestWithParam<FirstValueCase> {};

TEST_P(FirstValue, StopsAfterTheFirstCompleteValue) {
  EXPECT_EQ(readBack(parseFirstValue, GetParam().text), GetParam().expected);
}

// Only the first value has to be complete and valid. "{}{}" is an error for parse, yet
// {"a":1}{"b":2} yields the first object here, and 123abc ends the number at the first letter. A
// value cut short or broken inside still fails, and leading garbage is not skipped in search of a
// later value: <html>{} is refused at '<'.
INSTANTIATE_TEST_SUITE_P(
    Cases, FirstValue,
    ::testing::Values(
        FirstValueCase{"object then garbage", " {\"data\":[]} <html>",
                       "{\n  \"data\": []\n}"},
        FirstValueCase{"two objects", R"({"a":1}{"b":2})", "{\n  \"a\": 1\n}"},
        FirstValueCase{"array then bracket", "[1] ]", "[\n  1\n]"},
        FirstValueCase{"number then letters", "123abc", "123"},
        FirstValueCase{"string then text", "\"x\"y", "\"x\""},
        FirstValueCase{"literal then text", "nullx", "null"},
        FirstValueCase{"empty", "", "error: unexpected end of JSON input"},
        FirstValueCase{"cut value", "{\"a\":[1,", "error: unexpected end of JSON input"},
        FirstValueCase{"invalid value", "{\"a\":1,}",
                       "error: invalid character '}' looking for beginning of object key string"},
        FirstValueCase{"garbage first", "<html>{}",
                       "error: invalid character '<' looking for beginning of value"}),
    caseName<FirstValueCase>);

}  // namespace
}  // namespace kestrune::json
