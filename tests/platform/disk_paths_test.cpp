/*
 * Checks three conversions of Windows folder paths: closing a folder with a separator, turning a
 * drive's device name into the folder it stands for, and choosing between the plain and the
 * extended form. The expected text is written out for each path, with attention to network shares
 * and bare drive letters.
 */
#include "platform/disk_paths.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

TEST(DiskPaths, TheFreeSpaceQueryGetsAFolderWithItsSeparator) {
  EXPECT_EQ(withTrailingSeparator("\\\\server\\共享"), "\\\\server\\共享\\");
  EXPECT_EQ(withTrailingSeparator("\\\\server\\共享\\"), "\\\\server\\共享\\");
  EXPECT_EQ(withTrailingSeparator("D:\\离线包"), "D:\\离线包\\");
  EXPECT_EQ(withTrailingSeparator("E:\\"), "E:\\");
  EXPECT_EQ(withTrailingSeparator("E:"), "E:\\");
}

TEST(DiskPaths, ASubstDriveStandsForItsTarget) {
  struct Case {
    const char* device;
    std::optional<std::string> folder;
  };
  const Case cases[] = {
      {"\\??\\C:\\Work\\离线包", "C:\\Work\\离线包"},
      {"\\??\\D:\\", "D:\\"},
      {"\\??\\UNC\\server\\share\\x", "\\\\server\\share\\x"},
      {"\\Device\\HarddiskVolume3", std::nullopt},  // a disk of its own
      {"\\Device\\LanmanRedirector\\;Z:0\\server\\share", std::nullopt},  // a mapped network drive
      {"\\??\\UNC\\", std::nullopt},
      {"\\??\\Volume{0b1f7a30-5c1e-4b2a-9d6e-2f6c1a4e7d11}\\", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(substTarget(c.device), c.folder) << c.device;
}

TEST(DiskPaths, AFolderBeyondMAXPATHIsUsedInItsExtendedForm) {
  const std::string deep = "\\" + std::string(60, 'a') + "\\" + std::string(60, 'b') + "\\" +
                           std::string(60, 'c') + "\\" + std::string(60, 'd');  // 244 characters
  const std::string fits = std::string(kLongestPlainFolder - 3, 'x');      // "C:\" + fits: the limit
  // One copy is 65 UTF-16 units, so four after "E:" make 2 + 4 * 65 = 262 and need the extended
  // form, while one stays plain.
  const std::string chinese = std::string("\\") + [] {
    std::string s;
    for (int i = 0; i < 64; ++i) s += "离";  // one UTF-16 unit, three UTF-8 bytes each
    return s;
  }();
  struct Case {
    std::string given, used;
  };
  // Length decides the form, not the way the path came in, so a short extended path loses its
  // prefix. The relative path stays as given even at 8 + 2 * 244 = 496 characters, since the
  // extended form needs a full path.
  const Case cases[] = {
      {"C:\\x", "C:\\x"},
      {"\\\\?\\C:\\x", "C:\\x"},                               // short: plain, as it is shown
      {"\\\\?\\UNC\\server\\share\\x", "\\\\server\\share\\x"},
      {"C:\\" + fits, "C:\\" + fits},
      {"C:\\" + fits + "y", "\\\\?\\C:\\" + fits + "y"},
      {"D:" + deep, "\\\\?\\D:" + deep},
      {"\\\\?\\D:" + deep, "\\\\?\\D:" + deep},
      {"\\\\server\\share" + deep, "\\\\?\\UNC\\server\\share" + deep},
      {"\\\\?\\UNC\\server\\share" + deep, "\\\\?\\UNC\\server\\share" + deep},
      {"D:/a/b" + deep, "\\\\?\\D:\\a\\b" + deep},             // the extended form takes no slashes
      {"E:" + chinese, "E:" + chinese},                         // 66 units, though 194 bytes
      {"E:" + chinese + chinese + chinese + chinese, "\\\\?\\E:" + chinese + chinese + chinese + chinese},
      {"E:", "E:"},
      {"\\\\?\\E:", "E:"},
      {"relative" + deep + deep, "relative" + deep + deep},
  };
  for (const Case& c : cases) EXPECT_EQ(usableFolderForm(c.given), c.used) << c.given;
}

}  // namespace
}  // namespace kestrune
