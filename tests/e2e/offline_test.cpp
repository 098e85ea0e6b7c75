// The offline folder end to end: kestrune.exe --save-packages fills a folder
// from the local mirror; a copy of the program in that folder (or on a
// read-only drive) then installs without asking the mirror for anything; a
// damaged package there is left alone and downloaded instead. The mirror
// lists every request for its files at /mirror-requests.
#include <gtest/gtest.h>

#include "build_constants.h"
#include "driver.h"
#include "e2e_app.h"
#include "platform/win32/digest_win.h"
#include "platform/win32/files_win.h"
#include "platform/win32/http_win.h"
#include "platform/win32/wide.h"
#include "installed/registration.h"
#include "ps_records.h"

namespace kestrune {
namespace {

using namespace kestrune::testing;
using namespace kestrune::e2e;
using win32::narrow;
using win32::widen;

const std::string kX64 = "claude-code-win32-x64-2.1.296.tgz";
const std::string kArm64 = "claude-code-win32-arm64-2.1.296.tgz";
const std::string kGit = "PortableGit-2.56.0.2-64-bit.7z.exe";
const std::string kX64Path = "/@anthropic-ai/claude-code-win32-x64/-/" + kX64;
const std::string kArm64Path = "/@anthropic-ai/claude-code-win32-arm64/-/" + kArm64;
const std::string kGitPath = "/-/binary/git-for-windows/v2.56.0.windows.2/" + kGit;
const std::string kKey = "sk-body-full";

class Offline : public Suite {
 protected:

  // The mirror's files asked for so far, in order.
  std::vector<std::string> mirrorRequests() {
    win32::Win32HttpClient http;
    HttpRequest request;
    request.url = base + "/mirror-requests";
    Result<HttpResponse> response = http.get(request);
    EXPECT_TRUE(response.ok()) << response.error.message();
    std::vector<std::string> lines;
    if (!response.ok() || !response.value.body) return lines;
    std::string text;
    char buffer[4096];
    for (;;) {
      Result<std::size_t> got = response.value.body->read(buffer, sizeof buffer);
      if (!got.ok() || got.value == 0) break;
      text.append(buffer, got.value);
    }
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find('\n', at);
      lines.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return lines;
  }
  std::vector<std::string> requestsSince(std::size_t before) {
    std::vector<std::string> all = mirrorRequests();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(before, all.size())), all.end()};
  }

  // A folder holding a copy of the program under test.
  std::string folderWithTheProgram(const std::string& folder) {
    EXPECT_TRUE(files.createDirectories(folder).ok());
    EXPECT_TRUE(CopyFileW(setting(L"KESTRUNE_E2E_EXE").c_str(), widen(folder + "\\kestrune.exe").c_str(), FALSE));
    return folder + "\\kestrune.exe";
  }
  std::string sha256(const std::string& path) {
    Result<std::string> digest = digests.sha256File(path);
    return digest.ok() ? digest.value : "unreadable: " + digest.error.message();
  }
  std::int64_t size(const std::string& path) {
    Result<FileStatus> status = files.status(path);
    return status.ok() ? status.value.size : -1;
  }
  std::string read(const std::string& path) { return files.readFile(path).value; }

  // A complete run of the program at exe in a fresh profile; the log.
  std::string completeRun(const std::string& name, const std::string& exe) {
    return completeRun(Profile(root_->path(), name), exe);
  }
  std::string completeRun(const Profile& profile, const std::string& exe) {
    App app(profile, {}, widen(exe));
    EXPECT_TRUE(app.started());
    startWithKey(app, kKey);
    (void)app.finishPlainly();
    // Its copies in the temporary folder are gone.
    EXPECT_FALSE(exists(profile.temp + "\\claude-code-2.1.296.tgz"));
    EXPECT_FALSE(exists(profile.temp + "\\PortableGit.7z.exe"));
    EXPECT_TRUE(exists(profile.claudeExe()));
    EXPECT_TRUE(exists(profile.gitFolder() + "\\bin\\bash.exe"));
    return read(profile.log());
  }

  // A quiet run of the program at exe (the one under test when empty) with
  // these arguments after --quiet, watched for windows until it ends; its
  // exit status.
  // commandLine: the whole command line after the program's name instead.
  // programs: set to the file names of the processes it started.
  long quietRun(const Profile& profile, const std::wstring& arguments, const std::string& exe = {},
                const std::wstring& commandLine = {}, std::vector<std::string>* programs = nullptr) {
    App app(profile, {}, widen(exe), commandLine.empty() ? L"--quiet " + arguments : commandLine);
    EXPECT_TRUE(app.started());
    WindowWatch watch(app);
    const long status = app.exitStatus(std::chrono::minutes(5));
    const std::vector<std::string> seen = watch.stop();
    EXPECT_TRUE(seen.empty()) << ::testing::PrintToString(seen);
    EXPECT_GT(watch.looks(), 1);
    if (programs) *programs = watch.programs();
    return status;
  }

  // Every file and folder under folder, relative to it, sorted; each run of
  // digits is "#", as in the dated names of backups.
  std::vector<std::string> treeOf(const std::string& folder) {
    std::vector<std::string> found;
    std::vector<std::string> pending{""};
    while (!pending.empty()) {
      const std::string relative = pending.back();
      pending.pop_back();
      WIN32_FIND_DATAW entry;
      HANDLE find = FindFirstFileW(widen(folder + relative + "\\*").c_str(), &entry);
      if (find == INVALID_HANDLE_VALUE) continue;
      do {
        const std::string name = narrow(entry.cFileName);
        if (name == "." || name == "..") continue;
        found.push_back(relative + "\\" + name);
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) pending.push_back(relative + "\\" + name);
      } while (FindNextFileW(find, &entry));
      FindClose(find);
    }
    for (std::string& path : found) {
      std::string plain;
      for (char c : path)
        if (!(c >= '0' && c <= '9'))
          plain += c;
        else if (plain.empty() || plain.back() != '#')
          plain += '#';
      path = plain;
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  // A value of the Settings › Apps entry; nothing when there is no entry.
  static std::optional<std::wstring> uninstallValue(const wchar_t* name) {
    const std::wstring key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" +
                             widen(std::string(kAppEntryId));
    wchar_t value[4096];
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
      return std::nullopt;
    return std::wstring(value);
  }

  SavedUserEnvironment userEnvironment_;

  // The folder that the first test fills, which the others copy from.
  static inline std::string saved_;
  win32::Win32Files files;
  win32::Win32Digests digests{files};
};

TEST_F(Offline, SavePackagesFillsAnEmptyFolderAndASecondRunDownloadsNothing) {
  const std::string folder = root_->path() + "\\离线 安装包";
  const std::string exe = folderWithTheProgram(folder);
  Profile profile(root_->path(), "save");
  // What the mirror serves as the portable Git here: the stand-in the test
  // build of the program pins.
  const std::string standInGit = narrow(ownFolder()) + "\\..\\e2e\\fake_portable_git.exe";
  const struct {
    std::string name;
    std::int64_t size;
    std::string sha256;
  } expected[] = {
      {kX64, claudeTarballSize, std::string(claudeTarballDigest)},
      {kArm64, claudeArm64TarballSize, std::string(claudeArm64TarballDigest)},
      {kGit, size(standInGit), sha256(standInGit)},
  };

  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const std::size_t before = mirrorRequests().size();
    if (run == 1) {
      // No folder named: the program's own.
      App app(profile, {}, widen(exe), L"--save-packages");
      ASSERT_TRUE(app.started());
      const std::string shown = app.finish().text;
      EXPECT_EQ(shown.rfind("离线安装包已保存到 " + folder + "：", 0), 0u) << shown;
      for (const auto& file : expected) EXPECT_NE(shown.find(file.name), std::string::npos) << shown;
    } else {
      // As a script runs it: no window, and the code says it went. The folder
      // is named as a user types it, a backslash before the closing quote,
      // which the command line's splitting takes for an escaped quote.
      EXPECT_EQ(quietRun(profile, L"", exe, L"--save-packages \"" + widen(folder) + L"\\\" --quiet"), 0)
          << read(profile.log());
    }
    for (const auto& file : expected) {
      EXPECT_EQ(size(folder + "\\" + file.name), file.size) << file.name;
      EXPECT_EQ(sha256(folder + "\\" + file.name), file.sha256) << file.name;
      EXPECT_FALSE(exists(folder + "\\" + file.name + ".part")) << file.name;
    }
    const std::vector<std::string> asked = requestsSince(before);
    if (run == 1)
      EXPECT_EQ(asked, (std::vector<std::string>{kX64Path, kArm64Path, kGitPath}));
    else
      EXPECT_TRUE(asked.empty()) << asked.front();
    // Nothing of a setup run: no key asked, nothing installed.
    EXPECT_FALSE(exists(profile.home + "\\.local"));
    EXPECT_FALSE(exists(profile.home + "\\.claude"));
    EXPECT_FALSE(exists(profile.localAppData + "\\Corvelune"));
  }
  const std::string log = read(profile.log());
  EXPECT_NE(log.find("] 已有，校验通过：" + folder + "\\" + kGit), std::string::npos) << log;
  saved_ = folder;
}

// A locked USB stick or a CD: nothing can be written where the packages are.
TEST_F(Offline, ARunFromAReadOnlyOfflineFolderAsksTheMirrorForNothing) {
  ASSERT_FALSE(saved_.empty()) << "needs the saved folder of the first test";
  std::string folder = saved_;
  const std::string drive = narrow(setting(L"KESTRUNE_TEST_READONLY_DRIVE"));
  if (!drive.empty()) {
    const std::string source = narrow(setting(L"KESTRUNE_TEST_READONLY_SOURCE")) + "\\offline";
    ASSERT_TRUE(files.createDirectories(source).ok());
    for (const std::string& name : {std::string("kestrune.exe"), kX64, kArm64, kGit})
      ASSERT_TRUE(CopyFileW(widen(saved_ + "\\" + name).c_str(), widen(source + "\\" + name).c_str(), FALSE))
          << name;
    folder = drive + "\\offline";
    // Really read-only.
    EXPECT_TRUE(files.writeFile(folder + "\\probe.txt", "x").failed());
    EXPECT_FALSE(exists(folder + "\\probe.txt"));
  } else {
    ADD_FAILURE() << "no read-only drive (scripts/lib/wine.sh makes one when run as root): "
                     "the folder tried is an ordinary one";
  }
  const std::int64_t x64Size = size(folder + "\\" + kX64);

  const std::size_t before = mirrorRequests().size();
  const std::string log = completeRun("read-only", folder + "\\kestrune.exe");
  const std::vector<std::string> asked = requestsSince(before);
  EXPECT_TRUE(asked.empty()) << asked.front();
  EXPECT_NE(log.find("] 使用本地安装包：" + folder + "\\" + kX64 + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("] 使用本地安装包：" + folder + "\\" + kGit + "\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("] 下载 "), std::string::npos) << log;
  EXPECT_EQ(size(folder + "\\" + kX64), x64Size);
}

TEST_F(Offline, ADamagedPackageIsLoggedLeftInPlaceAndDownloaded) {
  ASSERT_FALSE(saved_.empty()) << "needs the saved folder of the first test";
  const std::string folder = root_->path() + "\\damaged";
  const std::string exe = folderWithTheProgram(folder);
  const std::string damaged = folder + "\\" + kX64;
  ASSERT_TRUE(CopyFileW(widen(saved_ + "\\" + kX64).c_str(), widen(damaged).c_str(), FALSE));
  ASSERT_TRUE(CopyFileW(widen(saved_ + "\\" + kGit).c_str(), widen(folder + "\\" + kGit).c_str(), FALSE));
  {
    // One byte changed in the middle: the size is right, the digest is not.
    HANDLE file = CreateFileW(widen(damaged).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    LARGE_INTEGER middle;
    middle.QuadPart = claudeTarballSize / 2;
    char byte = 0;
    DWORD n = 0;
    ASSERT_TRUE(SetFilePointerEx(file, middle, nullptr, FILE_BEGIN) && ReadFile(file, &byte, 1, &n, nullptr));
    byte = static_cast<char>(byte ^ 0x5A);
    ASSERT_TRUE(SetFilePointerEx(file, middle, nullptr, FILE_BEGIN) && WriteFile(file, &byte, 1, &n, nullptr));
    CloseHandle(file);
  }
  const std::string damagedDigest = sha256(damaged);
  ASSERT_NE(damagedDigest, std::string(claudeTarballDigest));

  const std::size_t before = mirrorRequests().size();
  const std::string log = completeRun("damaged", exe);
  EXPECT_EQ(requestsSince(before), std::vector<std::string>{kX64Path});
  EXPECT_NE(log.find("] 本地安装包 " + damaged + " 内容与预期的不符（SHA-256 不一致），不使用它，改为下载\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("] 下载 " + base + kX64Path + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("] 使用本地安装包：" + folder + "\\" + kGit + "\n"), std::string::npos) << log;
  // Not ours: left as it was.
  EXPECT_EQ(size(damaged), claudeTarballSize);
  EXPECT_EQ(sha256(damaged), damagedDigest);
}

// What an administrator's script runs on each PC: kestrune.exe from the
// offline folder, with --quiet and the key in a file. No window is ever
// shown, by the program or by anything it starts; the mirror is asked for
// nothing; and the PC ends up as an interactive run leaves it, but for
// Claude Code's window, which is not opened.
TEST_F(Offline, AQuietRunFromTheOfflineFolderShowsNoWindowAndLeavesWhatAnInteractiveRunLeaves) {
  ASSERT_FALSE(saved_.empty()) << "needs the saved folder of the first test";
  const std::string folder = root_->path() + "\\静默 部署";
  const std::string exe = folderWithTheProgram(folder);
  for (const std::string& name : {kX64, kArm64, kGit})
    ASSERT_TRUE(CopyFileW(widen(saved_ + "\\" + name).c_str(), widen(folder + "\\" + name).c_str(), FALSE));
  const std::string keyFile = root_->path() + "\\密钥 文件.txt";
  const std::string keyBytes = kKey + "\r\n";
  ASSERT_TRUE(files.writeFile(keyFile, keyBytes).ok());

  const Profile interactive(root_->path(), "interactive");
  (void)completeRun(interactive, exe);

  const Profile quiet(root_->path(), "quiet");
  const std::size_t before = mirrorRequests().size();
  std::vector<std::string> started;
  EXPECT_EQ(quietRun(quiet, L"--key-file \"" + widen(keyFile) + L"\"", exe, {}, &started), 0) << read(quiet.log());
  const std::vector<std::string> asked = requestsSince(before);
  EXPECT_TRUE(asked.empty()) << asked.front();

  const std::string log = read(quiet.log());
  for (const std::string& line :
       {"] 静默运行，Key 来自文件 " + keyFile + "\n", "] 使用本地安装包：" + folder + "\\" + kX64 + "\n",
        "] 使用本地安装包：" + folder + "\\" + kGit + "\n", std::string("] 检查通过：")})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n--- log:\n" << log;
  const std::string end = "] 全部完成\n";
  EXPECT_NE(log.find(end), std::string::npos) << log;
  EXPECT_EQ(log.substr(log.find(end) + end.size()).substr(15), "静默运行结束，退出码 0\n") << log;
  EXPECT_EQ(log.find(kKey), std::string::npos);
  EXPECT_EQ(read(keyFile), keyBytes);
  // No Claude Code window: of what it started, only Claude Code's check
  // ran, and PowerShell, which opens the window, never did.
  EXPECT_NE(std::find(started.begin(), started.end(), "claude.exe"), started.end())
      << ::testing::PrintToString(started);
  EXPECT_EQ(std::find(started.begin(), started.end(), "powershell.exe"), started.end())
      << ::testing::PrintToString(started);
  EXPECT_TRUE(readPsCalls(widen(quiet.records)).empty());
  const std::vector<std::string> tree = treeOf(quiet.home);
  EXPECT_NE(std::find(tree.begin(), tree.end(), "\\.local\\bin\\claude.exe"), tree.end());
  EXPECT_EQ(tree, treeOf(interactive.home));

  // The quiet uninstall, as the Settings › Apps entry's QuietUninstallString
  // runs it (the entry is the last complete run's), removes what the
  // interactive one removes.
  const std::optional<std::wstring> command = uninstallValue(L"QuietUninstallString");
  ASSERT_TRUE(command.has_value());
  ASSERT_EQ(command->rfind(L"\"", 0), 0u) << narrow(*command);
  const std::size_t quote = command->find(L'"', 1);
  ASSERT_NE(quote, std::wstring::npos) << narrow(*command);
  const std::wstring keptCopy = command->substr(1, quote - 1);
  EXPECT_EQ(command->substr(quote + 1), L" --uninstall --quiet");
  EXPECT_EQ(quietRun(quiet, L"", narrow(keptCopy), command->substr(quote + 2)), 0) << read(quiet.log());
  EXPECT_FALSE(uninstallValue(L"QuietUninstallString").has_value());
  EXPECT_FALSE(exists(quiet.claudeExe()));
  {
    App app(interactive, {}, widen(interactive.localAppData + "\\Corvelune\\Kestrune\\kestrune.exe"),
            L"--uninstall");
    ASSERT_TRUE(app.press(L"Kestrune", IDOK));
    const std::string report = app.finish().text;
    EXPECT_EQ(report.rfind("卸载完成。", 0), 0u) << report;
  }
  EXPECT_FALSE(exists(interactive.claudeExe()));
  EXPECT_EQ(treeOf(quiet.home), treeOf(interactive.home));
}

// The fatal ends a script must tell apart, each with its code, and still no
// window; --log puts the log elsewhere.
TEST_F(Offline, AQuietRunThatCannotGoOnExitsWithItsCode) {
  const std::string logFolder = root_->path() + "\\部署 日志";
  ASSERT_TRUE(files.createDirectories(logFolder).ok());
  const struct {
    const char* key;  // the key file's first line; null: no key file
    long code;
    std::string failure;
  } cases[] = {
      {"sk-status-401", 3, "失败：Key 验证失败：Key 无效或已被禁用（HTTP 401）"},
      {"sk-status-500", 5, "失败：中转服务没有通过这次验证：HTTP 500"},
      {nullptr, 2, "失败：读不了 Key 文件 "},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key ? c.key : "no key file");
    const Profile profile(root_->path(), "quiet-fails-" + std::to_string(++n));
    const std::string keyFile = profile.home + "\\key.txt";
    if (c.key) {
      ASSERT_TRUE(files.writeFile(keyFile, std::string(c.key) + "\n").ok());
    }
    const std::string logFile = logFolder + "\\pc " + std::to_string(n) + ".log";
    EXPECT_EQ(quietRun(profile, L"--key-file " + widen(keyFile) + L" --log \"" + widen(logFile) + L"\""), c.code);

    const std::string log = read(logFile);
    EXPECT_NE(log.find("] " + c.failure), std::string::npos) << log;
    const std::string end = "] 静默运行结束，退出码 " + std::to_string(c.code) + "\n";
    ASSERT_GE(log.size(), end.size()) << log;
    EXPECT_EQ(log.substr(log.size() - end.size()), end) << log;
    EXPECT_FALSE(exists(profile.log()));
    EXPECT_FALSE(exists(profile.home + "\\.local"));
    EXPECT_FALSE(exists(profile.home + "\\.claude"));
  }
}

// A logon script that starts it while a copy runs (a user's, at its
// welcome): the quiet copy waits, without a window and without touching the
// running one's log, and goes on once that one has ended.
TEST_F(Offline, AQuietCopyWaitsForTheCopyAlreadyRunning) {
  const Profile profile(root_->path(), "quiet-waits");
  App first(profile);
  ASSERT_TRUE(first.started());
  HWND welcome = first.window(L"Kestrune");
  ASSERT_TRUE(welcome);
  const std::string firstLog = read(profile.log());
  ASSERT_FALSE(firstLog.empty());

  const std::string missing = profile.home + "\\没有这个文件.txt";
  App second(profile, {}, {}, L"--quiet --key-file \"" + widen(missing) + L"\"");
  ASSERT_TRUE(second.started());
  {
    WindowWatch watch(second);
    // It cannot end while the first runs, however long that is; a few
    // seconds stand for it.
    EXPECT_EQ(WaitForSingleObject(second.process(), 3000), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(read(profile.log()), firstLog);
    pressButton(welcome, IDCANCEL);
    EXPECT_EQ(first.exitStatus(), 0);
    EXPECT_EQ(second.exitStatus(std::chrono::minutes(1)), 2);
    const std::vector<std::string> seen = watch.stop();
    EXPECT_TRUE(seen.empty()) << ::testing::PrintToString(seen);
  }
  const std::string log = read(profile.log());
  EXPECT_NE(log.find("] 失败：读不了 Key 文件 " + missing + "："), std::string::npos) << log;
  EXPECT_EQ(log.find("上一次"), std::string::npos);
}

}  // namespace
}  // namespace kestrune
