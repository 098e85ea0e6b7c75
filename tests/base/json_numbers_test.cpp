// The writer's digits against std::to_chars, the reference for the shortest
// text that reads back as a double. Built for Windows too, because there the
// digits come from mingw's printf, not glibc's.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/json.h"

namespace kestrune::json {
namespace {

// The significant digits of a number's text: no sign, point, exponent, or
// zeros before the first digit or after the last.
std::string significant(std::string_view text) {
  std::string digits;
  for (char c : text.substr(0, text.find_first_of("eE")))
    if (c >= '0' && c <= '9') digits += c;
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  return digits.empty() ? "0" : digits;
}

// Empty when the writer agrees with to_chars on d, else what differs.
std::string disagreement(double d) {
  Result<std::string> text = serialize(Value(d));
  if (!text.ok()) return "not written: " + text.error.message();
  char reference[64];
  auto end = std::to_chars(reference, reference + sizeof reference, d, std::chars_format::scientific).ptr;
  std::string_view expected(reference, static_cast<std::size_t>(end - reference));
  double back = 0;
  std::from_chars(text.value.data(), text.value.data() + text.value.size(), back);
  if (std::memcmp(&back, &d, sizeof d) != 0 || significant(text.value) != significant(expected))
    return text.value + " where to_chars gives " + std::string(expected);
  return "";
}

double fromBits(std::uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// Every power of two, where the doubles that read back lie further on one
// side than on the other, and the doubles beside each.
TEST(ShortestNumbers, PowersOfTwoAndTheirNeighbours) {
  std::vector<std::string> wrong;
  for (int e = -1074; e <= 1023; ++e) {
    double p = std::ldexp(1.0, e);
    for (double d : {p, std::nextafter(p, 0.0), std::nextafter(p, HUGE_VAL), -p}) {
      std::string why = disagreement(d);
      if (!why.empty() && wrong.size() < 20) wrong.push_back(why);
    }
  }
  EXPECT_EQ(wrong, std::vector<std::string>{});
}

// Doubles of every magnitude, from a fixed seed, and the extremes.
TEST(ShortestNumbers, SpreadOverEveryExponent) {
  std::vector<double> values = {std::numeric_limits<double>::max(), std::numeric_limits<double>::min(),
                                std::numeric_limits<double>::denorm_min(), 0.1, 0.3, 2.0 / 3, 1e23,
                                5e-324, 9007199254740991.0, 9007199254740992.0, 9007199254740993.0,
                                123456789012345678.0, 1e15, 120000, 7};
  std::mt19937_64 random(20270101);
  while (values.size() < 20000) {
    double d = fromBits(random() & 0x7fffffffffffffffULL);
    if (std::isfinite(d)) values.push_back(d);
    // Short decimals too, whose digits end early, and whole numbers.
    values.push_back(static_cast<double>(random() % 100000) / 1000);
    values.push_back(static_cast<double>(random() >> (random() % 64)));
  }
  std::vector<std::string> wrong;
  for (double d : values) {
    std::string why = disagreement(d);
    if (!why.empty() && wrong.size() < 20) wrong.push_back(why);
  }
  EXPECT_EQ(wrong, std::vector<std::string>{});
}

}  // namespace
}  // namespace kestrune::json
