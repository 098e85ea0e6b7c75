// What the end-to-end runs share: a user's profile folders, the shipped
// program started in them and driven through its dialogs by their titles, and
// the control endpoint of the local relay and mirror.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/json.h"
#include "child_io.h"
#include "driver.h"
#include "shell_folders.h"
#include "user_registry.h"
#include "platform/win32/http_win.h"
#include "platform/win32/files_win.h"
#include "platform/win32/wide.h"

namespace kestrune::e2e {

using namespace kestrune::testing;
using win32::narrow;
using win32::widen;

// Empty when unset.
inline std::wstring setting(const wchar_t* name) { return variable(name).value_or(L""); }

inline bool exists(const std::string& path) {
  return GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline std::string jsonEscaped(std::string text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

// One user's folders: home, local application data, temporary folder, the
// Desktop and the Start menu's Programs the shell reports, and the
// PowerShell double's record folder.
struct Profile {
  Profile(const std::string& root, const std::string& name)
      : home(root + "\\" + name),
        localAppData(home + "\\AppData\\Local"),
        temp(localAppData + "\\Temp"),
        desktop(home + "\\Desktop"),
        programs(home + "\\Start Menu\\Programs"),
        records(root + "\\records-" + std::to_string(++count)) {
    win32::Win32Files files;
    for (const std::string& dir : {temp, desktop, programs, records}) (void)files.createDirectories(dir);
  }
  std::string log() const { return temp + "\\kestrune-debug.log"; }
  std::string claudeExe() const { return home + "\\.local\\bin\\claude.exe"; }
  std::string gitFolder() const { return localAppData + "\\Corvelune\\PortableGit"; }
  std::string workspace() const { return desktop + "\\Claude Code工作区"; }

  std::string home, localAppData, temp, desktop, programs, records;
  static inline int count = 0;
};

// Saves each window of the program as a BMP once it has been up for a moment,
// in the order they appear: the README's pictures come from here.
class Photographer {
 public:
  Photographer(DWORD pid, std::wstring folder) : pid_(pid), folder_(std::move(folder)) {
    if (!folder_.empty()) thread_ = std::thread([this] { watch(); });
  }
  ~Photographer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  struct Seen {
    HWND window;
    std::chrono::steady_clock::time_point since;
    bool taken;
  };
  void watch() {
    while (!stop_) {
      std::vector<HWND> windows;
      EnumWindows(
          [](HWND w, LPARAM p) -> BOOL {
            auto* self = reinterpret_cast<Photographer*>(p);
            DWORD pid = 0;
            GetWindowThreadProcessId(w, &pid);
            if (pid == self->pid_ && IsWindowVisible(w)) self->current_.push_back(w);
            return TRUE;
          },
          reinterpret_cast<LPARAM>(this));
      windows.swap(current_);
      auto now = std::chrono::steady_clock::now();
      for (HWND w : windows) {
        auto it = std::find_if(seen_.begin(), seen_.end(), [w](const Seen& s) { return s.window == w; });
        if (it == seen_.end()) {
          seen_.push_back({w, now, false});
        } else if (!it->taken && now - it->since > 400ms) {
          it->taken = true;
          save(w);
        }
      }
      std::this_thread::sleep_for(50ms);
    }
  }
  void save(HWND window) {
    RECT r;
    if (!GetWindowRect(window, &r)) return;
    int width = r.right - r.left, height = r.bottom - r.top;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
    SelectObject(memory, old);
    wchar_t title[256] = {};
    InternalGetWindowText(window, title, 256);
    std::wstring path = folder_ + L"\\" + std::to_wstring(++count_) + L"-" + title + L".bmp";
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      DWORD size = static_cast<DWORD>(width) * height * 4, written = 0;
      BITMAPFILEHEADER header{};
      header.bfType = 0x4D42;
      header.bfOffBits = sizeof header + sizeof info.bmiHeader;
      header.bfSize = header.bfOffBits + size;
      WriteFile(file, &header, sizeof header, &written, nullptr);
      WriteFile(file, &info.bmiHeader, sizeof info.bmiHeader, &written, nullptr);
      WriteFile(file, bits, size, &written, nullptr);
      CloseHandle(file);
    }
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
  }

  DWORD pid_;
  std::wstring folder_;
  std::vector<HWND> current_;
  std::vector<Seen> seen_;
  static inline int count_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// When pictures are taken, each dialog stays up long enough to be taken.
inline void pace() {
  if (!setting(L"KESTRUNE_E2E_SCREENSHOTS").empty()) std::this_thread::sleep_for(900ms);
}

class App {
 public:
  // `extra` adds environment entries ("NAME=value") for the programs the run
  // starts, such as a test double's switches. `exe` is a copy of the program
  // under test elsewhere (empty: the program itself); `arguments` its
  // command line after the program's name.
  explicit App(const Profile& profile, const std::vector<std::wstring>& extra = {},
               const std::wstring& exe = {}, const std::wstring& arguments = {})
      : desktop_(widen(profile.desktop)),
        programs_(L"Programs", widen(profile.programs)),
        program_(exe.empty() ? setting(L"KESTRUNE_E2E_EXE") : exe,
                 environmentBlock(
                     [](const std::wstring& name) {
                       return name == L"TEMP" || name == L"TMP" || name == L"USERPROFILE" ||
                              name == L"LOCALAPPDATA" || name == L"PATH" ||
                              name.rfind(L"KESTRUNE_", 0) == 0;
                     },
                     environment(profile, extra)),
                 arguments) {
    if (program_.started())
      photographer_ = std::make_unique<Photographer>(program_.pid(),
                                                     setting(L"KESTRUNE_E2E_SCREENSHOTS"));
  }
  bool started() const { return program_.started(); }
  DWORD pid() const { return program_.pid(); }
  HANDLE process() const { return program_.process(); }
  // Kills it outright and then whatever it started: see ProcessTree::end.
  TreeEnd kill(std::chrono::milliseconds grace) { return program_.kill(grace); }

  HWND window(const wchar_t* title, std::chrono::milliseconds timeout = 20s) {
    return waitForWindow(title, program_.pid(), timeout);
  }
  // Press id in the window with this title; false when it never came.
  bool press(const wchar_t* title, int id) {
    HWND w = window(title);
    if (!w) return false;
    pace();
    pressButton(w, id);
    waitUntil([&] { return !IsWindow(w); });
    return true;
  }
  bool enterKey(const std::string& key) {
    HWND entry = window(L"输入 API Key");
    if (!entry) return false;
    auto edits = childrenOfClass(entry, L"Edit");
    if (edits.size() != 1) return false;
    typeInto(edits[0], widen(key));
    pace();
    pressButton(entry, IDOK);
    waitUntil([&] { return !IsWindow(entry); });
    return true;
  }
  // The Kestrune dialog that ends a run: its buttons and its text.
  HWND finalDialog(std::vector<std::wstring>& buttons, std::wstring& text) {
    HWND w = window(L"Kestrune", std::chrono::minutes(5));
    if (!w) return nullptr;
    waitUntil([&] {
      auto texts = buttonTexts(w);
      return !texts.empty() && !texts.front().empty();
    });
    buttons = buttonTexts(w);
    for (HWND s : childrenOfClass(w, L"Static")) text += windowText(s);
    pace();
    return w;
  }
  long exitStatus(std::chrono::milliseconds timeout = 30s) { return program_.exitStatus(timeout); }

  // The dialog that ends a run, read and closed with its first button, after
  // which the program ends with 0. `came` is false, and a failure recorded,
  // when no such dialog appeared.
  struct Ending {
    bool came = false;
    std::vector<std::wstring> buttons;
    std::string text;
  };
  Ending finish() {
    Ending ending;
    std::wstring text;
    HWND done = finalDialog(ending.buttons, text);
    EXPECT_TRUE(done) << "no dialog ended the run";
    if (!done) return ending;
    ending.came = true;
    ending.text = narrow(text);
    pressButton(done, IDOK);
    EXPECT_EQ(exitStatus(), 0);
    return ending;
  }
  // The same for a run that went well: 完成 alone, no request left
  // unanswered. Its text.
  std::string finishPlainly() {
    Ending ending = finish();
    if (ending.came) {
      EXPECT_EQ(ending.buttons, std::vector<std::wstring>{L"完成"}) << ending.text;
      EXPECT_EQ(ending.text.find("还没能得到回答"), std::string::npos) << ending.text;
    }
    return ending.text;
  }

 private:
  static std::vector<std::wstring> environment(const Profile& profile,
                                               const std::vector<std::wstring>& extra) {
    std::vector<std::wstring> entries = {
        L"USERPROFILE=" + widen(profile.home), L"LOCALAPPDATA=" + widen(profile.localAppData),
        L"TEMP=" + widen(profile.temp), L"TMP=" + widen(profile.temp),
        // A recording PowerShell first on PATH, ahead of the system folder's
        // (the session's recording copy), which the program must start instead.
        L"PATH=" + ownFolder() + L"\\fake-powershell;" + setting(L"PATH"),
        L"KESTRUNE_TEST_PS_RECORD=" + widen(profile.records)};
    entries.insert(entries.end(), extra.begin(), extra.end());
    return entries;
  }

  // The Desktop the shell reports to the run, for as long as it runs.
  RedirectedDesktop desktop_;
  RedirectedShellFolder programs_;  // the Start menu's
  StartedProgram program_;
  // Declared after the program, so it stops taking pictures before the
  // program is ended.
  std::unique_ptr<Photographer> photographer_;
};

// Every visible top-level window of a program and of the processes it
// started, looked for from construction until stop(): what a user at the PC
// would see of it. Destroy it before the App.
class WindowWatch {
 public:
  explicit WindowWatch(const App& app) : rootId_(app.pid()), tree_(app.process(), app.pid()) {
    thread_ = std::thread([this] { watch(); });
  }
  ~WindowWatch() { (void)stop(); }
  WindowWatch(const WindowWatch&) = delete;
  WindowWatch& operator=(const WindowWatch&) = delete;

  // Stops looking; each window seen once, as "title" [class] (pid N).
  std::vector<std::string> stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return seen_;
  }
  // How many times it looked: a watch that never looked proves nothing.
  int looks() const { return looks_; }
  // The file names of the processes it started, each once, after stop().
  const std::vector<std::string>& programs() const { return programs_; }

 private:
  void watch() {
    while (!stop_) {
      ids_ = {rootId_};
      for (const ProcessTree::Running& r : tree_.running()) {
        ids_.push_back(r.id);
        if (std::find(named_.begin(), named_.end(), r.id) != named_.end()) continue;
        named_.push_back(r.id);
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, r.id);
        wchar_t path[MAX_PATH] = {};
        DWORD size = MAX_PATH;
        if (process && QueryFullProcessImageNameW(process, 0, path, &size)) {
          const std::wstring full(path, size);
          const std::string name = narrow(full.substr(full.find_last_of(L"\\/") + 1));
          if (std::find(programs_.begin(), programs_.end(), name) == programs_.end()) programs_.push_back(name);
        }
        if (process) CloseHandle(process);
      }
      EnumWindows(
          [](HWND w, LPARAM p) -> BOOL {
            auto* self = reinterpret_cast<WindowWatch*>(p);
            DWORD pid = 0;
            GetWindowThreadProcessId(w, &pid);
            if (!IsWindowVisible(w) ||
                std::find(self->ids_.begin(), self->ids_.end(), pid) == self->ids_.end())
              return TRUE;
            wchar_t title[256] = {}, kind[256] = {};
            InternalGetWindowText(w, title, 256);
            GetClassNameW(w, kind, 256);
            std::string seen = "\"";
            seen += narrow(title);
            seen += "\" [";
            seen += narrow(kind);
            seen += "] (pid ";
            seen += std::to_string(pid);
            seen += ")";
            if (std::find(self->seen_.begin(), self->seen_.end(), seen) == self->seen_.end())
              self->seen_.push_back(seen);
            return TRUE;
          },
          reinterpret_cast<LPARAM>(this));
      ++looks_;
      std::this_thread::sleep_for(20ms);
    }
  }

  DWORD rootId_;
  ProcessTree tree_;
  std::vector<DWORD> ids_;
  std::vector<DWORD> named_;
  std::vector<std::string> programs_;
  std::vector<std::string> seen_;
  std::atomic<int> looks_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// What an end-to-end suite starts from: a folder for its profiles that lasts
// the whole suite, and the origin of the local relay and mirror.
class Suite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { root_ = new TempFolder(); }
  static void TearDownTestSuite() {
    delete root_;
    root_ = nullptr;
  }
  void SetUp() override {
    ASSERT_FALSE(setting(L"KESTRUNE_E2E_EXE").empty()) << "run through scripts/test.sh";
    port = narrow(setting(L"KESTRUNE_TEST_HTTPS_PORT"));
    base = "https://localhost:" + port;
  }

  static inline TempFolder* root_ = nullptr;
  std::string port, base;
};

// The user's variables that a complete run changes in the shared prefix, as
// a test found them, put back when it ends.
struct SavedUserEnvironment {
  SavedUserValue path{L"Path"};
  SavedUserValue apiKey{L"ANTHROPIC_API_KEY"};
  SavedUserValue authToken{L"ANTHROPIC_AUTH_TOKEN"};
  SavedUserValue baseURL{L"ANTHROPIC_BASE_URL"};
};

// Welcome, the configured key declined where a completed run offers it,
// console declined, key typed and confirmed.
inline void startWithKey(App& app, const std::string& key) {
  ASSERT_TRUE(app.press(L"Kestrune", IDOK));
  HWND offer = nullptr, console = nullptr;
  ASSERT_TRUE(waitUntil(
      [&] {
        offer = waitForWindow(L"API Key", app.pid(), 0ms);
        console = waitForWindow(L"获取 API Key", app.pid(), 0ms);
        return offer || console;
      },
      20s));
  if (offer) {
    ASSERT_TRUE(app.press(L"API Key", IDCANCEL));
  }
  ASSERT_TRUE(app.press(L"获取 API Key", IDCANCEL));
  ASSERT_TRUE(app.enterKey(key));
  ASSERT_TRUE(app.press(L"确认 API Key", IDOK));
}

// A switch of the local relay and mirror (tests/servers/test_servers.py).
inline void control(const std::string& base, const std::string& query) {
  win32::Win32HttpClient http;
  HttpRequest request;
  request.url = base + "/control?" + query;
  auto response = http.get(request);
  ASSERT_TRUE(response.ok()) << response.error.message();
  ASSERT_EQ(response.value.status, 200);
}

// The /v1/messages requests the local relay has had so far, one line each:
// key, model, "stream" or "plain", body size, the anthropic-beta values,
// then "x-api-key=", "bearer=" and "custom=" (X-Other-Tool) each with its
// header's value or "-".
inline std::vector<std::string> messagesSeen(const std::string& base) {
  win32::Win32HttpClient http;
  HttpRequest request;
  request.url = base + "/messages-seen";
  auto response = http.get(request);
  std::vector<std::string> lines;
  if (!response.ok() || !response.value.body) return lines;
  std::string body;
  char buffer[4096];
  for (Result<std::size_t> n; (n = response.value.body->read(buffer, sizeof buffer)).ok() && n.value > 0;)
    body.append(buffer, n.value);
  for (std::size_t at = 0, end; (end = body.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(body.substr(at, end - at));
  return lines;
}

// What the relay refuses of /v1/messages, until the end of the scope: a
// model, or requests whose anthropic-beta header holds a value.
class RelayRefuses {
 public:
  RelayRefuses(std::string base, const std::string& what, const std::string& value)
      : base_(std::move(base)) {
    control(base_, "refuse-" + what + "=" + value);
  }
  ~RelayRefuses() { control(base_, "refuse-model=&refuse-beta="); }
  RelayRefuses(const RelayRefuses&) = delete;
  RelayRefuses& operator=(const RelayRefuses&) = delete;

 private:
  std::string base_;
};

// Whether a JSON file still holds every member of what we wrote, at every
// level, with the same values; members added beside them do not count (after
// the check has started Claude Code once, Claude Code has added its own state
// to .claude.json). The default model its first start changed to "opus[1m]"
// is "opus" again.
inline bool holdsWhatWeWrote(const json::Value& actual, const json::Value& ours) {
  if (const json::Object* mine = ours.asObject()) {
    const json::Object* theirs = actual.asObject();
    if (!theirs) return false;
    for (const auto& [name, value] : *mine) {
      auto found = theirs->find(name);
      if (found == theirs->end() || !holdsWhatWeWrote(found->second, value)) return false;
    }
    return true;
  }
  if (const json::Array* mine = ours.asArray()) {
    const json::Array* theirs = actual.asArray();
    if (!theirs || theirs->size() != mine->size()) return false;
    for (std::size_t i = 0; i < mine->size(); ++i)
      if (!holdsWhatWeWrote((*theirs)[i], (*mine)[i])) return false;
    return true;
  }
  if (ours.isNull()) return actual.isNull();
  if (ours.asBool()) return actual.asBool() && *actual.asBool() == *ours.asBool();
  if (ours.asNumber()) return actual.asNumber() && *actual.asNumber() == *ours.asNumber();
  const std::string* theirs = actual.asString();
  return theirs && *theirs == *ours.asString();
}

// The same over the texts: both must be JSON.
inline bool holdsWhatWeWrote(const std::optional<std::string>& actual, const std::string& ours) {
  if (!actual) return false;
  Result<json::Value> theirs = json::parse(*actual);
  Result<json::Value> mine = json::parse(ours);
  return theirs.ok() && mine.ok() && holdsWhatWeWrote(theirs.value, mine.value);
}

}  // namespace kestrune::e2e
