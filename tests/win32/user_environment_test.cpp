// The user's persistent environment edited for real in HKCU\Environment (of
// the test prefix; every value touched is put back), checked through the
// registry functions directly, and the change announced to real windows.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "doubles/memory_system.h"
#include "doubles/scripted_dialogs.h"
#include "listening_window.h"
#include "platform/win32/user_variables_win.h"
#include "platform/win32/wide.h"
#include "user_registry.h"
#include "winshell/user_environment.h"

namespace kestrune {
namespace {

using namespace kestrune::testing;

// Exercises Win32UserVariables, and addUserPath and removeOldEnvVars on top of it, against the
// real user environment in the registry. Values are planted and checked as raw type and bytes
// through separate helpers, so an error in the tested reader cannot hide one in the writer. The
// fixture saves the values concerned before each test and puts them back afterwards, while log
// text and saved copies stay in memory. The announcement tests use a real window on its own
// thread, because a broadcast reaches a window only through the thread that created it.
const std::wstring kProbe = L"KESTRUNE_TEST_VALUE";

// Sets a variable of this process until the end of the scope.
class ScopedVariable {
 public:
  ScopedVariable(const wchar_t* name, const wchar_t* value) : name_(name) {
    SetEnvironmentVariableW(name, value);
  }
  // Removes the variable rather than restoring an earlier value, so it suits names that are
  // otherwise unset.
  ~ScopedVariable() { SetEnvironmentVariableW(name_, nullptr); }

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const wchar_t* name_;
};

class UserEnvironmentOnWindows : public ::testing::Test {
 protected:
  // Indexing creates an empty entry when nothing was logged, so an unused log reads as "".
  std::string logText() { return logFiles.files["L"]; }

  // Each member reads its registry value during construction and writes it back, or deletes it, on
  // destruction. That covers tests that stop at a failed assertion. A test that touches another
  // value needs a guard for it here.
  SavedUserValue path_{L"Path"};
  SavedUserValue apiKey_{L"ANTHROPIC_API_KEY"};
  SavedUserValue authToken_{L"ANTHROPIC_AUTH_TOKEN"};
  SavedUserValue baseURL_{L"ANTHROPIC_BASE_URL"};
  SavedUserValue probe_{kProbe};

  win32::Win32UserVariables variables;
  MemoryFiles logFiles;
  FixedClock clock;
  ScriptedDialogs dialogs;
  Diagnostics log{logFiles, clock, dialogs, "L"};
};

TEST_F(UserEnvironmentOnWindows, ValuesAreReadAndWrittenRawWithTheirType) {
  deleteUserValue(kProbe);
  Result<std::optional<UserVariable>> read = variables.read(win32::narrow(kProbe));
  ASSERT_TRUE(read.ok()) << read.error.message();
  // An absent value is a successful read with no content, distinct from an error.
  EXPECT_FALSE(read.value.has_value());

  // References such as %JAVA_HOME% must come back unexpanded for both types, and an empty string
  // must remain a present value rather than count as absent.
  const UserVariable cases[] = {
      {R"(%JAVA_HOME%\bin;D:\李 雷;)", true},
      {R"(%JAVA_HOME%\bin)", false},
      {"", true},
      {"", false},
  };
  for (const UserVariable& c : cases) {
    SCOPED_TRACE(c.text + (c.expandable ? " expandable" : " plain"));
    ASSERT_TRUE(variables.write(win32::narrow(kProbe), c).ok());
    // Compares the stored bytes including the terminating zero, so even the empty text must occupy
    // one wide character.
    EXPECT_EQ(readUserValue(kProbe),
              RawValue::text(c.expandable ? REG_EXPAND_SZ : REG_SZ, win32::widen(c.text)));
    read = variables.read(win32::narrow(kProbe));
    ASSERT_TRUE(read.ok()) << read.error.message();
    ASSERT_TRUE(read.value.has_value());
    EXPECT_EQ(read.value->text, c.text);
    EXPECT_EQ(read.value->expandable, c.expandable);
  }

  // Written by another program without its terminating zero.
  RawValue unterminated = RawValue::text(REG_EXPAND_SZ, L"D:\\无零");
  // The five characters plus terminator take 12 bytes; dropping the last two leaves text that the
  // reader must end by its length, without losing the final character.
  unterminated.bytes.resize(unterminated.bytes.size() - sizeof(wchar_t));
  ASSERT_TRUE(writeUserValue(kProbe, unterminated));
  read = variables.read(win32::narrow(kProbe));
  ASSERT_TRUE(read.ok() && read.value.has_value());
  EXPECT_EQ(read.value->text, "D:\\无零");

  // Longer than the first buffer the reader tries.
  const std::wstring longText(3000, L'路');
  ASSERT_TRUE(writeUserValue(kProbe, RawValue::text(REG_SZ, longText)));
  read = variables.read(win32::narrow(kProbe));
  ASSERT_TRUE(read.ok() && read.value.has_value());
  EXPECT_EQ(read.value->text, win32::narrow(longText));

  DWORD number = 7;
  // Stores the number's four raw bytes as REG_DWORD, which is type 4, the number the error message
  // must name.
  ASSERT_TRUE(writeUserValue(
      kProbe, RawValue{REG_DWORD, {reinterpret_cast<BYTE*>(&number),
                                   reinterpret_cast<BYTE*>(&number) + sizeof number}}));
  read = variables.read(win32::narrow(kProbe));
  EXPECT_EQ(read.error.message(), "HKCU\\Environment\\KESTRUNE_TEST_VALUE 不是文本值（类型 4）");

  EXPECT_TRUE(variables.remove(win32::narrow(kProbe)).ok());
  EXPECT_FALSE(readUserValue(kProbe).has_value());
  EXPECT_TRUE(variables.remove(win32::narrow(kProbe)).ok());  // already gone
}

// The machine's variables are read from HKLM, never from the user's: a user
// value of the same name is not the machine's.
TEST_F(UserEnvironmentOnWindows, MachineValuesAreReadFromTheMachinesEnvironment) {
  const wchar_t* machineKey = L"System\\CurrentControlSet\\Control\\Session Manager\\Environment";
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, machineKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  struct Case {
    RawValue machine;  // REG_NONE: none
    std::optional<UserVariable> read;
    std::string error;
  };
  DWORD number = 1;
  const Case cases[] = {
      {RawValue::text(REG_SZ, L"sk-ant-整台电脑"), UserVariable{"sk-ant-整台电脑", false}, ""},
      {RawValue::text(REG_EXPAND_SZ, L"%SystemRoot%\\x"), UserVariable{"%SystemRoot%\\x", true}, ""},
      {RawValue{}, std::nullopt, ""},
      {RawValue{REG_DWORD, {reinterpret_cast<BYTE*>(&number), reinterpret_cast<BYTE*>(&number) + sizeof number}},
       std::nullopt,
       "HKLM\\System\\CurrentControlSet\\Control\\Session Manager\\Environment\\KESTRUNE_TEST_VALUE 不是文本值（类型 "
       "4）"},
  };
  ASSERT_TRUE(writeUserValue(kProbe, RawValue::text(REG_SZ, L"the user's")));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.machine.type);
    if (c.machine.type == REG_NONE)
      RegDeleteValueW(key, kProbe.c_str());
    else
      ASSERT_EQ(RegSetValueExW(key, kProbe.c_str(), 0, c.machine.type, c.machine.bytes.data(),
                               static_cast<DWORD>(c.machine.bytes.size())),
                ERROR_SUCCESS);
    Result<std::optional<UserVariable>> read = variables.readMachine(win32::narrow(kProbe));
    if (!c.error.empty()) {
      EXPECT_EQ(read.error.message(), c.error);
      continue;
    }
    ASSERT_TRUE(read.ok()) << read.error.message();
    ASSERT_EQ(read.value.has_value(), c.read.has_value());
    if (c.read) {
      EXPECT_EQ(read.value->text, c.read->text);
      EXPECT_EQ(read.value->expandable, c.read->expandable);
    }
  }
  RegDeleteValueW(key, kProbe.c_str());
  RegCloseKey(key);
}

TEST_F(UserEnvironmentOnWindows, ExpandUsesOurOwnEnvironment) {
  ScopedVariable home(L"KESTRUNE_TEST_HOME", L"C:\\Users\\李 O'Neil");
  // A reference to an unset variable stays as written, percent signs included.
  EXPECT_EQ(variables.expand("%KESTRUNE_TEST_HOME%\\.local\\bin;%KESTRUNE_TEST_UNSET%"),
            "C:\\Users\\李 O'Neil\\.local\\bin;%KESTRUNE_TEST_UNSET%");
  // The 20-character reference becomes 17 characters, so the result is 5017 long and must arrive
  // whole.
  const std::string longer(5000, 'x');
  EXPECT_EQ(variables.expand(longer + "%KESTRUNE_TEST_HOME%"), longer + "C:\\Users\\李 O'Neil");
}

TEST_F(UserEnvironmentOnWindows, AddUserPathEditsTheRegistryValueInPlaceAndKeepsItsType) {
  // Needed by the case that names the folder through a reference: it must be recognised as already
  // present, though its text differs.
  ScopedVariable home(L"KESTRUNE_TEST_HOME", L"C:\\Users\\李 O'Neil");
  const std::wstring folder = L"C:\\Users\\李 O'Neil\\.local\\bin";
  struct Case {
    const char* name;
    std::optional<RawValue> before;
    std::optional<RawValue> after;  // nullopt: as before
  };
  // A new folder goes in front of the existing entries, and the value keeps its type; only a
  // missing value gets a type chosen for it, the expandable one. For example, "D:\tools;;" becomes
  // the folder, one semicolon and "D:\tools".
  const Case cases[] = {
      {"no value: created expandable", std::nullopt, RawValue::text(REG_EXPAND_SZ, folder)},
      {"empty plain value", RawValue::text(REG_SZ, L""), RawValue::text(REG_SZ, folder)},
      {"plain value", RawValue::text(REG_SZ, L"D:\\tools"),
       RawValue::text(REG_SZ, folder + L";D:\\tools")},
      {"expandable value: references kept, not frozen",
       RawValue::text(REG_EXPAND_SZ, L"%KESTRUNE_TEST_JAVA%\\bin;%SystemRoot%"),
       RawValue::text(REG_EXPAND_SZ, folder + L";%KESTRUNE_TEST_JAVA%\\bin;%SystemRoot%")},
      {"named through a reference", RawValue::text(REG_EXPAND_SZ, L"D:\\x;%KESTRUNE_TEST_HOME%\\.local\\bin"),
       std::nullopt},
      {"present in another letter case", RawValue::text(REG_SZ, L"D:\\x;c:\\users\\李 o'neil\\.LOCAL\\BIN"),
       std::nullopt},
      {"present with a trailing backslash", RawValue::text(REG_EXPAND_SZ, folder + L"\\;D:\\x"),
       std::nullopt},
      {"trailing semicolons go", RawValue::text(REG_EXPAND_SZ, L"D:\\tools;;"),
       RawValue::text(REG_EXPAND_SZ, folder + L";D:\\tools")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.before)
      ASSERT_TRUE(writeUserValue(L"Path", *c.before));
    else
      deleteUserValue(L"Path");
    EXPECT_TRUE(addUserPath(variables, log, win32::narrow(folder)).ok());
    // Type and bytes are both compared, so where the folder is already present the value must be
    // left exactly as it was, trailing backslash and letter case included.
    EXPECT_EQ(readUserValue(L"Path"), c.after ? c.after : c.before);
  }
  // The log is not cleared between cases, so this covers them all.
  EXPECT_EQ(logText(), "");
}

// A folder name Windows allows but UTF-8 cannot carry (an unpaired
// surrogate): a Path rewritten from its UTF-8 form would name another folder
// in that entry's place, so it is not rewritten, and the failure says why.
TEST_F(UserEnvironmentOnWindows, APathThatCannotBeReadAsItIsStoredIsLeftAsItIs) {
  const RawValue path = RawValue::text(REG_EXPAND_SZ, L"D:\\a\xD800" L"b;D:\\c");
  ASSERT_TRUE(writeUserValue(L"Path", path));
  Error failed = addUserPath(variables, log, "C:\\Users\\x\\.local\\bin");
  EXPECT_EQ(failed.message(),
            "HKCU\\Environment\\Path 里有无法原样读出的字符（不成对的 UTF-16 代理项），本工具不改动它");
  EXPECT_EQ(readUserValue(L"Path"), path);
}

TEST_F(UserEnvironmentOnWindows, RemoveOldEnvVarsDeletesWhatHoldsSomething) {
  ASSERT_TRUE(writeUserValue(L"ANTHROPIC_API_KEY", RawValue::text(REG_SZ, L"sk-旧")));
  ASSERT_TRUE(writeUserValue(L"ANTHROPIC_AUTH_TOKEN", RawValue::text(REG_SZ, L" \t")));
  deleteUserValue(L"ANTHROPIC_BASE_URL");
  const std::string keep = "C:\\k\\removed.txt";
  EXPECT_EQ(removeOldEnvVars(variables, logFiles, log, keep,
                             {"ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_BASE_URL"}),
            std::vector<std::string>{"ANTHROPIC_API_KEY"});
  EXPECT_FALSE(readUserValue(L"ANTHROPIC_API_KEY").has_value());
  EXPECT_EQ(readUserValue(L"ANTHROPIC_AUTH_TOKEN"), RawValue::text(REG_SZ, L" \t"));
  EXPECT_EQ(logFiles.files[keep], std::string(kRemovedVariablesHeading) + "ANTHROPIC_API_KEY=sk-旧\r\n");
  EXPECT_EQ(logText(), "[15:04:05.040] 旧环境变量原来的值已保存到 " + keep +
                           "\n[15:04:05.040] 删除旧环境变量 ANTHROPIC_API_KEY：<nil>\n");
}

TEST_F(UserEnvironmentOnWindows, ChangesAreAnnouncedToTopLevelWindows) {
  ListeningWindow window(ListeningWindow::Answer::AtOnce);
  ASSERT_TRUE(window.created());
  variables.announceChange();
  variables.finishAnnouncing();
  EXPECT_EQ(window.received(), std::vector<std::wstring>{L"Environment"});

  // Only a change is announced.
  const std::string folder = "C:\\Users\\李\\.local\\bin";
  deleteUserValue(L"Path");
  ASSERT_TRUE(addUserPath(variables, log, folder).ok());
  ASSERT_TRUE(addUserPath(variables, log, folder).ok());
  variables.finishAnnouncing();
  EXPECT_EQ(window.received(), (std::vector<std::wstring>{L"Environment", L"Environment"}));
}

TEST_F(UserEnvironmentOnWindows, AWindowThatNeverAnswersDoesNotHoldTheAnnouncement) {
  ListeningWindow silent(ListeningWindow::Answer::Never);
  ASSERT_TRUE(silent.created());
  auto announced = std::async(std::launch::async, [this] {
    variables.announceChange();
    variables.finishAnnouncing();
  });
  EXPECT_EQ(announced.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

// The program waits for the announcement on its main thread, whose own
// windows the announcement reaches too: they must be answered meanwhile,
// not left to hold it up for as long as it is allowed to wait.
TEST_F(UserEnvironmentOnWindows, WaitingForTheAnnouncementAnswersTheWaitersOwnWindows) {
  static std::vector<std::wstring>* received = nullptr;
  std::vector<std::wstring> texts;
  received = &texts;
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = [](HWND w, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
    if (message == WM_SETTINGCHANGE && received && lParam)
      received->emplace_back(reinterpret_cast<const wchar_t*>(lParam));
    return DefWindowProcW(w, message, wParam, lParam);
  };
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"KestruneTestOwnWindow";
  RegisterClassW(&windowClass);
  HWND own = CreateWindowExW(0, L"KestruneTestOwnWindow", L"own", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10,
                             nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_TRUE(own);
  {
    win32::Win32UserVariables patient(std::chrono::minutes(10));
    patient.announceChange();
    patient.finishAnnouncing();
  }
  EXPECT_EQ(texts, std::vector<std::wstring>{L"Environment"});
  DestroyWindow(own);
  received = nullptr;
}

// A window that is busy, not hung, may hold the announcement for as long as
// it is allowed to. Here it is allowed ten minutes and holds it until it is
// released (or a minute has passed), so a run that waited for it would
// still be waiting, or come back a minute late with the window answered.
class BusyWindow : public ::testing::Test {
 protected:
  SavedUserValue path_{L"Path"};
  ListeningWindow busy_{ListeningWindow::Answer::WhenReleased};
  HANDLE done_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::future<void> unstick_ = std::async(std::launch::async, [this] {
    // Only when the test has failed is the minute waited out.
    WaitForSingleObject(done_, 60000);
    busy_.release();
  });
  MemoryFiles logFiles;
  FixedClock clock;
  ScriptedDialogs dialogs;
  Diagnostics log{logFiles, clock, dialogs, "L"};

  void TearDown() override {
    SetEvent(done_);
    unstick_.wait();
    CloseHandle(done_);
  }
};

TEST_F(BusyWindow, TheRunGoesOnWhileItHoldsTheAnnouncement) {
  ASSERT_TRUE(busy_.created());
  win32::Win32UserVariables variables(std::chrono::minutes(10));
  deleteUserValue(L"Path");
  ASSERT_TRUE(addUserPath(variables, log, "C:\\Users\\李\\.local\\bin").ok());
  EXPECT_TRUE(busy_.received().empty()) << "the Path edit waited for the busy window";
  EXPECT_TRUE(readUserValue(L"Path").has_value());

  // Released, it gets the announcement, which was not given up on.
  busy_.release();
  variables.finishAnnouncing();
  EXPECT_EQ(busy_.received(), std::vector<std::wstring>{L"Environment"});
}

TEST_F(BusyWindow, TheOwnerDoesNotGoBeforeTheAnnouncementIsDone) {
  // Windows ends the announcing thread with the process, so the object the
  // program destroys just before it returns waits for the announcement.
  ASSERT_TRUE(busy_.created());
  auto variables = std::make_unique<win32::Win32UserVariables>(std::chrono::minutes(10));
  variables->announceChange();
  auto gone = std::async(std::launch::async, [&] {
    variables.reset();
    return busy_.received();  // what the window had answered when it returned
  });
  // Still waiting a while later: released now, the window answers, then the
  // object goes. One that did not wait has long returned by now.
  (void)gone.wait_for(std::chrono::seconds(2));
  busy_.release();
  EXPECT_EQ(gone.get(), std::vector<std::wstring>{L"Environment"});
}

}  // namespace
}  // namespace kestrune
