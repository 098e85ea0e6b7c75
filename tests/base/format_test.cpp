/*
 * Pins the exact text of quoted, formatDuration and httpFailure, so any change in their wording
 * fails here.
 */
#include "base/format.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using std::chrono::milliseconds;

TEST(Quoted, EscapesWhatWouldBreakTheLine) {
  EXPECT_EQ(quoted("https://api.corvelune.com/v1/models"), "\"https://api.corvelune.com/v1/models\"");
  EXPECT_EQ(quoted("a\"b\\c\nd\te\x01"), "\"a\\\"b\\\\c\\nd\\te\\x01\"");
  EXPECT_EQ(quoted("中文"), "\"中文\"");
  EXPECT_EQ(quoted(""), "\"\"");
}

TEST(FormatDuration, ShortestExactForm) {
  // 61001 ms is one minute and 1.001 s, hence "1m1.001s"; 120000 keeps its zero seconds as "2m0s",
  // and 250, below a second, is given in ms.
  const std::pair<long long, const char*> cases[] = {
      {30000, "30s"}, {20000, "20s"}, {1500, "1.5s"}, {250, "250ms"},
      {0, "0s"},      {120000, "2m0s"}, {61001, "1m1.001s"}, {-2000, "-2s"},
  };
  for (auto [ms, text] : cases) EXPECT_EQ(formatDuration(milliseconds(ms)), text) << ms;
}

TEST(HttpFailure, NamesMethodUrlAndCause) {
  EXPECT_EQ(httpFailure("https://x/y", "连接被拒绝"), "Get \"https://x/y\": 连接被拒绝");
}

}  // namespace
}  // namespace kestrune
