/*
 * Fixes, byte for byte, what serialize writes: indentation, key order, escapes and number
 * spelling, and the error for numbers JSON cannot hold. Layout and Escapes start from values built
 * in code, whereas Numbers starts from text and passes it through parse, so its expectations cover
 * the reader's rounding as well. The three tables share written, which records a failed write as a
 * test failure, and caseName, which names the rows.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "base/json.h"

namespace kestrune::json {
namespace {

// ASSERT cannot be used in a function that returns a value, so a failed write is recorded by
// EXPECT and the caller goes on to compare text.value.
std::string written(const Value& value) {
  Result<std::string> text = serialize(value);
  EXPECT_TRUE(text.ok()) << text.error.message();
  return text.value;
}

// Rows of one table must still differ once punctuation and spaces have become '_': "1e-6 plain"
// next to "1e_6 plain" would clash.
template <typename Case>
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  std::string n = info.param.name;
  for (char& c : n)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
}

struct LayoutCase {
  const char* name;
  Value value;
  std::string expected;
};
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class Layout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(Layout, IsTheFixedTextForm) { EXPECT_EQ(written(GetParam().value), GetParam().expected); }

// An empty container stays on one line as {} or [], whereas a single element is enough to open one
// line per element, two spaces deeper per level. No line feed ends the text. "é" begins with byte
// 0xC3 and sorts last because bytes compare as unsigned; as signed numbers they would put it
// before '/'.
INSTANTIATE_TEST_SUITE_P(
    Cases, Layout,
    ::testing::Values(
        LayoutCase{"one member", Object{{"model", "opus"}}, "{\n  \"model\": \"opus\"\n}"},
        LayoutCase{"empty object", Object{}, "{}"},
        LayoutCase{"empty array", Array{}, "[]"},
        LayoutCase{"empty containers as members", Object{{"a", Array{}}, {"b", Object{}}},
                   "{\n  \"a\": [],\n  \"b\": {}\n}"},
        LayoutCase{"nesting",
                   Object{{"list", Array{1, Object{{"x", true}}, Array{nullptr}, false}}},
                   "{\n"
                   "  \"list\": [\n"
                   "    1,\n"
                   "    {\n"
                   "      \"x\": true\n"
                   "    },\n"
                   "    [\n"
                   "      null\n"
                   "    ],\n"
                   "    false\n"
                   "  ]\n"
                   "}"},
        // Byte order at every level: '/' < upper case < '\' < lower case < non-ASCII.
        LayoutCase{"key order",
                   Object{{"é", 1},
                          {"b", 2},
                          {"\\", 3},
                          {"a", Object{{"z", 1}, {"Z", 2}, {"ä", 3}, {"_", 4}}},
                          {"ANTHROPIC_BASE_URL", 5},
                          {"ANTHROPIC_AUTH_TOKEN", 6},
                          {"/", 7}},
                   "{\n"
                   "  \"/\": 7,\n"
                   "  \"ANTHROPIC_AUTH_TOKEN\": 6,\n"
                   "  \"ANTHROPIC_BASE_URL\": 5,\n"
                   "  \"\\\\\": 3,\n"
                   "  \"a\": {\n"
                   "    \"Z\": 2,\n"
                   "    \"_\": 4,\n"
                   "    \"z\": 1,\n"
                   "    \"ä\": 3\n"
                   "  },\n"
                   "  \"b\": 2,\n"
                   "  \"é\": 1\n"
                   "}"},
        LayoutCase{"keys are escaped like values", Object{{"a\"<\n", "\x01"}},
                   "{\n  \"a\\\"\\u003c\\n\": \"\\u0001\"\n}"},
        LayoutCase{"top-level string", "x", "\"x\""},
        LayoutCase{"top-level null", nullptr, "null"},
        LayoutCase{"top-level array", Array{"a", 2.5}, "[\n  \"a\",\n  2.5\n]"}),
    caseName<LayoutCase>);

struct EscapeCase {
  const char* name;
  std::string text;
  std::string expected;  // between the quotes
};
void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

class Escapes : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(Escapes, FollowTheEscapeTable) {
  EXPECT_EQ(written(GetParam().text), "\"" + GetParam().expected + "\"");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Escapes,
    ::testing::Values(
        EscapeCase{"quote and backslash", "a\"b\\c", "a\\\"b\\\\c"},
        EscapeCase{"windows path", "D:\\a\\b", "D:\\\\a\\\\b"},
        EscapeCase{"short escapes", "\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
        EscapeCase{"other controls", std::string("\0\x01\x1f", 3), "\\u0000\\u0001\\u001f"},
        EscapeCase{"html characters", "x<y&z>", "x\\u003cy\\u0026z\\u003e"},
        EscapeCase{"line and paragraph separators", "a\u2028b\u2029c", "a\\u2028b\\u2029c"},
        EscapeCase{"slash and DEL unescaped", "/\x7f", "/\x7f"},
        EscapeCase{"non-ASCII unescaped", "Claude Code工作区 é 😀 \u2027 \ufffd",
                   "Claude Code工作区 é 😀 \u2027 \ufffd"},
        EscapeCase{"invalid byte", "a\xff" "b", "a\\ufffdb"},
        EscapeCase{"stray continuation byte", "\x80", "\\ufffd"},
        EscapeCase{"truncated sequence, one per byte", "\xe4\xb8", "\\ufffd\\ufffd"},
        EscapeCase{"truncated before ASCII", "\xe4\xb8" "a", "\\ufffd\\ufffda"},
        EscapeCase{"overlong form", "\xc0\xaf", "\\ufffd\\ufffd"},
        EscapeCase{"encoded surrogate", "\xed\xa0\x80", "\\ufffd\\ufffd\\ufffd"},
        EscapeCase{"beyond U+10FFFF", "\xf4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"}),
    caseName<EscapeCase>);

struct NumberCase {
  const char* name;
  std::string read;  // as it stands in a file
  std::string expected;
};
void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.name; }

class Numbers : public ::testing::TestWithParam<NumberCase> {};

TEST_P(Numbers, AreShortestRoundTripText) {
  Result<Value> value = parse(GetParam().read);
  ASSERT_TRUE(value.ok()) << value.error.message();
  EXPECT_EQ(written(value.value), GetParam().expected);
}

// Non-zero numbers are written in plain digits from 1e-6 up to just under 1e21 and with an
// exponent outside that range, signed even when positive. 9007199254740993 is 2^53 + 1, which lies
// halfway between two doubles and rounds to the even one, 9007199254740992.
// 4.9406564584124654e-324 shortens to 5e-324, as no other double is nearer. Numbers too small for
// a double are accepted and become zero with their sign kept, unlike those too large, which the
// reader rejects.
INSTANTIATE_TEST_SUITE_P(
    Cases, Numbers,
    ::testing::Values(NumberCase{"integral float", "1.0", "1"},
                      NumberCase{"trailing zero", "2.50", "2.5"},
                      NumberCase{"upper-case exponent", "1E3", "1000"},
                      NumberCase{"plus exponent", "1e+2", "100"},
                      NumberCase{"at 1e21 exponent form", "1e21", "1e+21"},
                      NumberCase{"below 1e21 plain", "1e20", "100000000000000000000"},
                      NumberCase{"negative large", "-1.5e300", "-1.5e+300"},
                      NumberCase{"1e-6 plain", "0.000001", "0.000001"},
                      NumberCase{"just above 1e-6", "1.5e-6", "0.0000015"},
                      NumberCase{"below 1e-6", "1e-7", "1e-7"},
                      NumberCase{"small with fraction", "0.000000025", "2.5e-8"},
                      NumberCase{"fraction", "123.456e1", "1234.56"},
                      NumberCase{"shortest digits", "0.1", "0.1"},
                      NumberCase{"beyond 2^53", "9007199254740993", "9007199254740992"},
                      NumberCase{"zero", "0", "0"},
                      NumberCase{"zero with fraction", "0.000", "0"},
                      // Negative zero is a distinct double; only "-0" reads back as it.
                      NumberCase{"negative zero", "-0", "-0"},
                      NumberCase{"negative zero fraction", "-0.0e5", "-0"},
                      NumberCase{"underflow to zero", "1e-400", "0"},
                      NumberCase{"negative underflow", "-1e-400", "-0"},
                      NumberCase{"smallest subnormal", "4.9406564584124654e-324", "5e-324"},
                      NumberCase{"largest double", "1.7976931348623157e308",
                                 "1.7976931348623157e+308"}),
    caseName<NumberCase>);

// The reader rejects numbers out of range, so a non-finite one gets into a document through code,
// as it does here.
TEST(Serialize, NonFiniteNumbersAreTheOnlyFailure) {
  const double inf = std::numeric_limits<double>::infinity();
  struct {
    double number;
    const char* message;
  } cases[] = {{inf, "json: unsupported value: +Inf"},
               {-inf, "json: unsupported value: -Inf"},
               {std::nan(""), "json: unsupported value: NaN"}};
  for (const auto& c : cases) {
    // Deep inside, so the failure must travel out of the walk.
    Object document{{"a", Array{1, Object{{"b", c.number}}}}};
    Result<std::string> text = serialize(document);
    EXPECT_FALSE(text.ok());
    EXPECT_EQ(text.error.message(), c.message);
  }
}

}  // namespace
}  // namespace kestrune::json
