// The Settings › Apps entry through the registry for real: written, read
// back with its types, updated, and removed, under the current user only.
#include <gtest/gtest.h>

#include "platform/win32/app_entries_win.h"
#include "platform/win32/wide.h"
#include "platform/win32/win32.h"

namespace kestrune {
namespace {

constexpr const char* kId = "Kestrune.Test.Entry";
const std::wstring kKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrune.Test.Entry";

class AppEntriesOnWindows : public ::testing::Test {
 protected:
  void SetUp() override { RegDeleteKeyW(HKEY_CURRENT_USER, kKey.c_str()); }
  void TearDown() override { RegDeleteKeyW(HKEY_CURRENT_USER, kKey.c_str()); }
  win32::Win32AppEntries apps;
};

TEST_F(AppEntriesOnWindows, WrittenReadBackUpdatedAndRemoved) {
  Result<std::optional<AppEntry>> none = apps.read(kId);
  ASSERT_TRUE(none.ok()) << none.error.message();
  EXPECT_FALSE(none.value);
  EXPECT_TRUE(apps.remove(kId).ok());  // none is success

  AppEntry entry;
  entry.texts = {{"DisplayName", "Claude Code（Corvelune 中转）"},
                 {"UninstallString", "\"C:\\Users\\张 O'Neil\\kestrune.exe\" --uninstall"}};
  entry.numbers = {{"EstimatedSize", 262144}, {"NoRepair", 1}};
  ASSERT_TRUE(apps.write(kId, entry).ok());
  // The types Windows reads: REG_SZ texts, REG_DWORD numbers.
  DWORD type = 0, number = 0, size = sizeof number;
  ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, kKey.c_str(), L"EstimatedSize", RRF_RT_ANY, &type, &number, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(number, 262144u);
  wchar_t text[512];
  size = sizeof text;
  ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, kKey.c_str(), L"DisplayName", RRF_RT_ANY, &type, text, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(win32::narrow(text), "Claude Code（Corvelune 中转）");

  Result<std::optional<AppEntry>> read = apps.read(kId);
  ASSERT_TRUE(read.ok() && read.value);
  EXPECT_EQ(*read.value, entry);

  // A later run sets its values; values of other names stay.
  AppEntry later;
  later.texts = {{"DisplayName", "Claude Code（Corvelune 中转）"}, {"DisplayVersion", "1.0.0.1"}};
  ASSERT_TRUE(apps.write(kId, later).ok());
  read = apps.read(kId);
  ASSERT_TRUE(read.ok() && read.value);
  EXPECT_EQ(read.value->texts.at("DisplayVersion"), "1.0.0.1");
  EXPECT_EQ(read.value->texts.at("UninstallString"), entry.texts.at("UninstallString"));

  ASSERT_TRUE(apps.remove(kId).ok());
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kKey.c_str(), 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
}

}  // namespace
}  // namespace kestrune
