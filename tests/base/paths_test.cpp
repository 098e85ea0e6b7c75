/*
 * Runs isAbsolutePath over a table of Windows paths: a drive letter with its colon must be
 * followed by a slash of either kind, and two leading backslashes by a server name.
 */
#include "base/paths.h"

#include <gtest/gtest.h>

#include <utility>

namespace kestrune {
namespace {

TEST(IsAbsolutePath, OnlyDriveAndNetworkPaths) {
  const std::pair<const char*, bool> cases[] = {
      {R"(C:\Users\李\.local\bin)", true},
      {"d:/x", true},
      {R"(\\server\share\bin)", true},
      {"", false},
      {R"(.local\bin)", false},
      {R"(\.local\bin)", false},  // the current drive's root
      {"C:", false},
      {R"(C:.local\bin)", false},  // relative to C:'s current folder
      {R"(\\\x)", false},
      {R"(1:\x)", false},
  };
  // The path is printed because all rows fail on this same line.
  for (const auto& [path, absolute] : cases) EXPECT_EQ(isAbsolutePath(path), absolute) << path;
}

}  // namespace
}  // namespace kestrune
