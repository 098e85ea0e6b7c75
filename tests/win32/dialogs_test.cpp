// The five dialog kinds, shown for real and driven from another thread.
#include "platform/win32/dialogs_win.h"

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <future>
#include <thread>

#include "driver.h"
// clang-format off
#include <commctrl.h>
// clang-format on
#include "diagnostics/close_dialog.h"
#include "platform/win32/clock_win.h"
#include "platform/win32/files_win.h"
#include "platform/win32/wide.h"
#include "relay/api_key.h"

namespace kestrune {
namespace {

using namespace kestrune::testing;
using win32::widen;

// How a user ends a dialog.
enum class Ending { Ok, CancelButton, Escape, CloseBox };

// The text goes only into failure messages, so a failing pass of a loop over endings shows which
// one it was.
const char* name(Ending e) {
  switch (e) {
    case Ending::Ok: return "OK";
    case Ending::CancelButton: return "Cancel";
    case Ending::Escape: return "Esc";
    case Ending::CloseBox: return "close box";
  }
  // Reached only by a value outside the four enumerators, so that such a value still gives a
  // printable string.
  return "?";
}

// Called on the driver's thread while the dialog is up on the test's own. OK and Cancel go by
// control ID, so the buttons' labels do not matter here.
void end(HWND dialog, Ending how) {
  switch (how) {
    case Ending::Ok: pressButton(dialog, IDOK); break;
    case Ending::CancelButton: pressButton(dialog, IDCANCEL); break;
    case Ending::Escape: pressEscape(dialog); break;
    case Ending::CloseBox: pressCloseBox(dialog); break;
  }
}

// Shows a dialog on this thread while `drive` acts on it from another one.
// A driver that stops short of ending the dialog (a failed assertion, a
// missing control) fails the test and the dialog is ended for it, so that
// the test goes on instead of waiting on the dialog until ctest kills it.
template <typename Show>
auto withDriver(const std::wstring& title, std::function<void(HWND)> drive, Show show) {
  // Needs std::launch::async: show() below blocks this thread until the dialog ends, and a
  // deferred driver would not start before get(), which comes after that.
  auto driver = std::async(std::launch::async, [title, drive] {
    // Looks for the title together with this process's ID, so that a window of the same title in
    // another program is not meant.
    HWND dialog = waitForWindow(title, GetCurrentProcessId());
    if (!dialog) return false;
    try {
      // Drivers take controls with .at(0), which throws when there is none. Uncaught, the
      // exception would skip the clean-up below and leave show() waiting. A failed ASSERT inside a
      // driver merely returns from it and also arrives at the clean-up.
      drive(dialog);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the driver failed: " << e.what();
    }
    if (!waitUntil([&] { return !IsWindow(dialog); }, 20s)) {
      ADD_FAILURE() << "the driver left the dialog open";
      // IDCANCEL comes first as the ending that accepts nothing; IDOK follows for a dialog that
      // does not go away on it, such as one with a single OK button.
      for (int id : {IDCANCEL, IDOK}) {
        pressButton(dialog, id);
        if (waitUntil([&] { return !IsWindow(dialog); })) break;
      }
    }
    return true;
  });
  // Runs on the test's thread and returns once the dialog has ended. get() then waits for the
  // driver, so the variables a driver fills by reference are complete when the caller reads them,
  // and still alive while it writes them.
  auto result = show();
  EXPECT_TRUE(driver.get()) << "the dialog never appeared";
  return result;
}

// The title is also how a test finds its window, so it must be the same text as the wide title
// given to withDriver or waitForWindow.
DialogOptions titled(const std::string& title) {
  DialogOptions o;
  o.title = title;
  return o;
}

TEST(QuestionDialog, AcceptedOnlyByOk) {
  win32::Win32Dialogs dialogs;
  for (Ending how : {Ending::Ok, Ending::CancelButton, Ending::Escape, Ending::CloseBox}) {
    DialogOptions options = titled("问题 测试");
    options.okLabel = "开始配置";
    options.cancelLabel = "取消";
    options.icon = IconKind::Info;
    std::vector<std::wstring> buttons;
    std::wstring body;
    bool centred = false;
    bool accepted = withDriver(
        L"问题 测试",
        [&](HWND dialog) {
          // The window can be found before its buttons exist. The result of the wait is not used,
          // since a missing button shows up in the comparison of the labels after the dialog.
          waitUntil([&] { return buttonTexts(dialog).size() >= 2; });
          buttons = buttonTexts(dialog);
          centred = isCentredOnScreen(dialog);
          // Joins the text of the Static controls and later searches in it, so the test does not
          // depend on which of them holds the message.
          for (HWND text : childrenOfClass(dialog, L"Static")) body += windowText(text);
          end(dialog, how);
        },
        [&] { return dialogs.question("第一行\n\n  • 第二行", options); });
    EXPECT_EQ(accepted, how == Ending::Ok) << name(how);
    EXPECT_EQ(buttons, (std::vector<std::wstring>{L"开始配置", L"取消"})) << name(how);
    EXPECT_TRUE(centred) << name(how);
    EXPECT_NE(body.find(L"第一行\n\n  • 第二行"), std::wstring::npos) << name(how);
  }
}

TEST(MessageDialogs, AcceptedHoweverTheyEnd) {
  win32::Win32Dialogs dialogs;
  // Ending::CancelButton is left out because this dialog is expected to have one button, as the
  // comparison of labels below checks.
  for (Ending how : {Ending::Ok, Ending::Escape, Ending::CloseBox}) {
    DialogOptions info = titled("信息 测试");
    info.okLabel = "完成";
    std::vector<std::wstring> buttons;
    EXPECT_TRUE(withDriver(
        L"信息 测试",
        [&](HWND dialog) {
          waitUntil([&] { return !buttonTexts(dialog).empty(); });
          buttons = buttonTexts(dialog);
          end(dialog, how);
        },
        [&] { return dialogs.information("✓  完成", info); }))
        << name(how);
    EXPECT_EQ(buttons, std::vector<std::wstring>{L"完成"}) << name(how);

    // The same ending again for the error kind, which must return true as well. No okLabel is set
    // and its buttons are not compared.
    DialogOptions error = titled("错误 测试");
    error.icon = IconKind::Error;
    EXPECT_TRUE(withDriver(L"错误 测试", [&](HWND dialog) { end(dialog, how); },
                           [&] { return dialogs.error("失败", error); }))
        << name(how);
  }
}

TEST(TextEntryDialog, ReturnsTheTextExactlyAsTyped) {
  win32::Win32Dialogs dialogs;
  // Blanks at both ends and the tab must survive untrimmed. The empty string must come back as a
  // value holding no text, which is different from the missing value of a cancelled entry.
  for (std::wstring typed : {std::wstring(L"  sk-带 空格\t和中文  "), std::wstring()}) {
    DialogOptions options = titled("输入 测试");
    options.hiddenInput = true;
    LONG style = 0;
    bool centred = false;
    std::vector<std::wstring> buttons;
    auto result = withDriver(
        L"输入 测试",
        [&](HWND dialog) {
          auto edits = childrenOfClass(dialog, L"Edit");
          // On failure this returns from the driver alone; withDriver then ends the dialog after
          // its wait and the test continues below.
          ASSERT_EQ(edits.size(), 1u);
          style = GetWindowLongW(edits[0], GWL_STYLE);
          buttons = buttonTexts(dialog);
          centred = isCentredOnScreen(dialog);
          typeInto(edits[0], typed);
          pressButton(dialog, IDOK);
        },
        [&] { return dialogs.textEntry("请粘贴 API Key：", options); });
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, win32::narrow(typed));
    EXPECT_TRUE(style & ES_PASSWORD);
    // No labels were set in the options, so these are the defaults.
    EXPECT_EQ(buttons, (std::vector<std::wstring>{L"OK", L"Cancel"}));
    EXPECT_TRUE(centred);
  }
}

// The prompt gets the room of its lines, as when the key entry shows the
// console's address above its request: every line fits above the field, and
// the field and the buttons stay inside the dialog.
TEST(TextEntryDialog, APromptOfSeveralLinesFitsAboveTheField) {
  win32::Win32Dialogs dialogs;
  for (bool browserFailed : {false, true}) {
    SCOPED_TRACE(browserFailed);
    const std::string prompt = keyEntryPrompt(browserFailed);
    RECT text{}, needed{}, field{}, ok{}, client{};
    auto result = withDriver(
        L"输入 多行",
        [&](HWND dialog) {
          auto statics = childrenOfClass(dialog, L"Static");
          auto edits = childrenOfClass(dialog, L"Edit");
          ASSERT_EQ(statics.size(), 1u);
          ASSERT_EQ(edits.size(), 1u);
          EXPECT_EQ(win32::narrow(windowText(statics[0])), prompt);
          GetClientRect(dialog, &client);
          // GetWindowRect answers in screen coordinates. MapWindowPoints with a count of 2 treats
          // the RECT as its two corner points and moves both into the dialog's client area, where
          // they can be compared with each other and with the client rectangle.
          auto inDialog = [dialog](HWND child) {
            RECT r{};
            GetWindowRect(child, &r);
            MapWindowPoints(HWND_DESKTOP, dialog, reinterpret_cast<POINT*>(&r), 2);
            return r;
          };
          text = inDialog(statics[0]);
          field = inDialog(edits[0]);
          ok = inDialog(GetDlgItem(dialog, IDOK));
          // What the text takes in the control's own font and width.
          HDC dc = GetDC(statics[0]);
          // A fresh device context carries the system font, so the control's own must be selected
          // or the measured height would belong to another font.
          HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(statics[0], WM_GETFONT, 0, 0)));
          // The width is fixed to the label's and the height starts at 0. DT_CALCRECT draws
          // nothing and moves the bottom down to what the wrapped text needs; DT_NOPREFIX makes an
          // ampersand count as an ordinary character.
          needed = {0, 0, text.right - text.left, 0};
          const std::wstring wide = widen(prompt);
          DrawTextW(dc, wide.c_str(), static_cast<int>(wide.size()), &needed, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
          // The old font goes back before the context is released, as GDI expects of a borrowed
          // one.
          SelectObject(dc, old);
          ReleaseDC(statics[0], dc);
          pressButton(dialog, IDCANCEL);
        },
        [&] { return dialogs.textEntry(prompt, titled("输入 多行")); });
    EXPECT_FALSE(result.has_value());
    // From here the checks go down the dialog: text within its label, label above field, field
    // above OK, OK within the client area.
    EXPECT_LE(needed.bottom - needed.top, text.bottom - text.top);
    EXPECT_LE(text.bottom, field.top);
    EXPECT_LE(field.bottom, ok.top);
    EXPECT_LE(ok.bottom, client.bottom);
  }
}

// A key copied with a line break before or after it, or wrapped over two lines,
// pasted into the hidden field through the real clipboard.
TEST(TextEntryDialog, PastedTextArrivesWholeWithoutLineBreaks) {
  // The two routes a paste takes into the field: WM_PASTE sent straight to it, or the control
  // character that Ctrl+V yields.
  enum class Paste { Message, CtrlV };
  struct Case {
    const char* what;
    std::wstring before;  // already in the field
    // Character positions as EM_SETSEL takes them, the end not included; equal values just place
    // the caret.
    int selectFrom, selectTo;
    std::wstring copied;
    Paste how;
    std::wstring expected;
  };
  // Two of them traced: in 旧的sk-尾 the selection 0 to 2 covers 旧的, and the copied text without its
  // breaks is 新, which gives 新sk-尾. With the caret at 3 in sk-abc, XY and Z join to XYZ and land
  // after the dash, which gives sk-XYZabc.
  const Case cases[] = {
      {"leading line break", L"", 0, 0, L"\r\nsk-abcdef123456", Paste::Message, L"sk-abcdef123456"},
      {"trailing line break", L"", 0, 0, L"sk-abcdef123456\r\n", Paste::CtrlV, L"sk-abcdef123456"},
      {"broken in the middle", L"", 0, 0, L"sk-abcdef\r\n123456", Paste::CtrlV, L"sk-abcdef123456"},
      {"wrapped with bare line feeds", L"", 0, 0, L"sk-ab\ncdef\n1234", Paste::Message,
       L"sk-abcdef1234"},
      {"replaces the selection", L"旧的sk-尾", 0, 2, L"\r\n新\r\n", Paste::Message, L"新sk-尾"},
      {"inserts at the caret", L"sk-abc", 3, 3, L"\nXY\r\nZ", Paste::CtrlV, L"sk-XYZabc"},
  };
  win32::Win32Dialogs dialogs;
  DialogOptions options = titled("粘贴 测试");
  options.hiddenInput = true;
  for (const Case& c : cases) {
    LONG style = 0;
    bool copied = false;
    auto result = withDriver(
        L"粘贴 测试",
        [&](HWND dialog) {
          HWND field = childrenOfClass(dialog, L"Edit").at(0);
          style = GetWindowLongW(field, GWL_STYLE);
          // Must come before the selection is set, whose positions count in this text.
          typeInto(field, c.before);
          SendMessageW(field, EM_SETSEL, c.selectFrom, c.selectTo);
          copied = putOnClipboard(c.copied);
          // WM_PASTE is sent, so it has been handled when the call returns. The character is
          // posted and passes through the dialog's message loop like a real key press.
          if (c.how == Paste::Message)
            SendMessageW(field, WM_PASTE, 0, 0);
          else  // what Ctrl+V becomes once translated
            PostMessageW(field, WM_CHAR, 0x16, 0x002F0001);
          pressButton(dialog, IDOK);
        },
        [&] { return dialogs.textEntry("请粘贴 API Key：", options); });
    // Checked before the text, so a clipboard that could not be filled is reported as that and not
    // as a wrong paste.
    ASSERT_TRUE(copied) << c.what;
    ASSERT_TRUE(result.has_value()) << c.what;
    EXPECT_EQ(*result, win32::narrow(c.expected)) << c.what;
    EXPECT_TRUE(style & ES_PASSWORD) << c.what;
  }
}

TEST(TextEntryDialog, CancelledByCancelEscAndCloseBox) {
  win32::Win32Dialogs dialogs;
  for (Ending how : {Ending::CancelButton, Ending::Escape, Ending::CloseBox}) {
    auto result = withDriver(
        L"输入 取消",
        [&](HWND dialog) {
          // Something is typed first, so the missing result shows that text is dropped on
          // cancelling, not that the field was empty.
          typeInto(childrenOfClass(dialog, L"Edit").at(0), L"sk-typed");
          end(dialog, how);
        },
        [&] { return dialogs.textEntry("提示", titled("输入 取消")); });
    EXPECT_FALSE(result.has_value()) << name(how);
  }
}

TEST(TextEntryDialog, VisibleInputIsNotMasked) {
  win32::Win32Dialogs dialogs;
  // Starts with every bit set, ES_PASSWORD among them, so the check below fails if the driver
  // never got to read the real style.
  LONG style = -1;
  withDriver(
      L"输入 明文",
      [&](HWND dialog) {
        style = GetWindowLongW(childrenOfClass(dialog, L"Edit").at(0), GWL_STYLE);
        pressButton(dialog, IDCANCEL);
      },
      [&] { return dialogs.textEntry("提示", titled("输入 明文")); });
  EXPECT_FALSE(style & ES_PASSWORD);
}

HWND okButton(HWND window) { return GetDlgItem(window, IDOK); }

// Unlike the other kinds, progress() returns while its window is still up, so the test thread can
// drive it directly without withDriver.
TEST(ProgressWindow, OkIsEnabledWhenTheBarReachesItsMaximum) {
  win32::Win32Dialogs dialogs;
  DialogOptions options = titled("进度 测试");
  options.noCancel = true;
  options.maxValue = 100;
  auto window = dialogs.progress(options);
  ASSERT_TRUE(window);
  HWND hwnd = waitForWindow(L"进度 测试", GetCurrentProcessId());
  ASSERT_TRUE(hwnd);
  EXPECT_EQ(buttonTexts(hwnd), std::vector<std::wstring>{L"OK"});  // no Cancel
  EXPECT_TRUE(isCentredOnScreen(hwnd));
  EXPECT_FALSE(IsWindowEnabled(okButton(hwnd)));

  window->setText("已下载 50%（59.0 MB / 117.7 MB）");
  window->setValue(50);
  HWND bar = childrenOfClass(hwnd, L"msctls_progress32").at(0);
  // Polled because the window runs on a thread of its own and may take up the new value after
  // setValue has returned.
  EXPECT_TRUE(waitUntil([&] { return SendMessageW(bar, PBM_GETPOS, 0, 0) == 50; }));
  // 50 of 100 is short of the maximum, so OK must still be disabled; it may change only with the
  // 100 set below.
  EXPECT_FALSE(IsWindowEnabled(okButton(hwnd)));
  std::vector<HWND> statics = childrenOfClass(hwnd, L"Static");
  EXPECT_TRUE(waitUntil([&] {
    for (HWND s : statics)
      if (windowText(s) == L"已下载 50%（59.0 MB / 117.7 MB）") return true;
    return false;
  }));

  window->setValue(100);
  EXPECT_TRUE(waitUntil([&] { return IsWindowEnabled(okButton(hwnd)) != FALSE; }));
  window->close();
  // Checked without waiting: the window must already be gone when close() returns.
  EXPECT_FALSE(IsWindow(hwnd));
}

TEST(ProgressWindow, PulsatingBarNeverEnablesOkAndHasCancelUnlessAsked) {
  win32::Win32Dialogs dialogs;
  DialogOptions options = titled("进度 脉冲");
  options.pulsating = true;
  auto window = dialogs.progress(options);
  ASSERT_TRUE(window);
  HWND hwnd = waitForWindow(L"进度 脉冲", GetCurrentProcessId());
  ASSERT_TRUE(hwnd);
  EXPECT_EQ(buttonTexts(hwnd), (std::vector<std::wstring>{L"OK", L"Cancel"}));
  HWND bar = childrenOfClass(hwnd, L"msctls_progress32").at(0);
  EXPECT_TRUE(GetWindowLongW(bar, GWL_STYLE) & PBS_MARQUEE);
  window->setValue(100);
  // There is no event to wait for when nothing should happen, so the window gets this time to act
  // on the 100, which would enable OK on an ordinary bar.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(IsWindowEnabled(okButton(hwnd)));
  window->close();
}

TEST(ProgressWindow, OnlyOneWithCancelIsClosedByEscOrTheCloseBox) {
  // Esc and the close box, by message as Wine's dialogs see them and as keys.
  struct Way {
    const char* name;
    std::function<void(HWND)> act;
  };
  const Way ways[] = {
      {"Esc", pressEscape},
      {"close box", pressCloseBox},
      {"IDCANCEL", [](HWND w) { pressButton(w, IDCANCEL); }},
      {"WM_CLOSE", [](HWND w) { PostMessageW(w, WM_CLOSE, 0, 0); }},
  };
  for (bool withCancel : {false, true}) {
    for (const Way& way : ways) {
      SCOPED_TRACE(std::string(withCancel ? "with Cancel, " : "without Cancel, ") + way.name);
      win32::Win32Dialogs dialogs;
      DialogOptions options = titled("进度 用户关闭");
      options.noCancel = !withCancel;
      auto window = dialogs.progress(options);
      ASSERT_TRUE(window);
      HWND hwnd = waitForWindow(L"进度 用户关闭", GetCurrentProcessId());
      ASSERT_TRUE(hwnd);
      // GetMenuState returns all bits set for an item that does not exist, so a close item taken
      // out of the menu counts as grayed here too.
      const UINT closeItem = GetMenuState(GetSystemMenu(hwnd, FALSE), SC_CLOSE, MF_BYCOMMAND);
      EXPECT_EQ((closeItem & MF_GRAYED) != 0, !withCancel);
      way.act(hwnd);
      if (!withCancel) {
        // Its thread has read every message posted before this one, the
        // key or the close, once the text below has arrived.
        window->setText("仍在进行");
        HWND text = childrenOfClass(hwnd, L"Static").at(0);
        // Arrival of the text proves that the window's thread still runs its loop, so the next
        // line sees the outcome of the attempt and not a state before it.
        EXPECT_TRUE(waitUntil([&] { return windowText(text) == L"仍在进行"; }));
        EXPECT_TRUE(IsWindow(hwnd) && IsWindowVisible(hwnd));
        window->close();
        EXPECT_FALSE(IsWindow(hwnd));
        continue;
      }
      EXPECT_TRUE(waitUntil([&] { return !IsWindow(hwnd); }));
      // Closed by the user, the handle does nothing and does not hang.
      window->setText("ignored");
      window->setValue(100);
      auto start = std::chrono::steady_clock::now();
      window->close();
      // Loose enough for a slow machine, yet it fails if close() waits long for a window that no
      // longer exists.
      EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    }
  }
}

// The window procedure we swap in to wedge a progress window's thread.
HANDLE gRelease = nullptr;
// The window's own procedure, to which wedgedProc hands every message but kWedge so that the
// window otherwise behaves as before.
WNDPROC gOriginal = nullptr;
constexpr UINT kWedge = WM_APP + 77;
// Runs on the progress window's thread. While it waits there, that thread handles no further
// message, so a close request stays pending until gRelease is set.
LRESULT CALLBACK wedgedProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kWedge) {
    WaitForSingleObject(gRelease, INFINITE);
    return 0;
  }
  return CallWindowProcW(gOriginal, window, message, wParam, lParam);
}

TEST(CloseDialog, GivesUpOnAStuckWindowAfterThreeSeconds) {
  TempFolder temp;
  win32::Win32Files files;
  win32::Win32Clock clock;
  win32::Win32Dialogs dialogs;
  Diagnostics log(files, clock, dialogs, temp.path() + "\\kestrune-debug.log");

  DialogOptions options = titled("进度 卡住");
  options.pulsating = true;
  options.noCancel = true;
  auto window = dialogs.progress(options);
  ASSERT_TRUE(window);
  HWND hwnd = waitForWindow(L"进度 卡住", GetCurrentProcessId());
  ASSERT_TRUE(hwnd);
  // Manual reset and not yet signalled: the wait holds from the start, and once set the event
  // stays set.
  gRelease = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  gOriginal = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(wedgedProc)));
  // Posted and not sent, since SendMessage would hold this thread as well until the release that
  // comes further down.
  PostMessageW(hwnd, kWedge, 0, 0);

  auto start = std::chrono::steady_clock::now();
  // Called without a limit, so the default applies, the three seconds that the log line below
  // names.
  closeDialog(window, log);
  auto waited = std::chrono::steady_clock::now() - start;
  // The window stays wedged until released below: what ends the wait is the
  // limit.
  EXPECT_GE(waited, 2900ms);
  // The lower bound leaves 100 ms for clock rounding, the upper one leaves room for a slow machine
  // while still showing that the wait ended by itself.
  EXPECT_LT(waited, 20s);
  auto text = files.readFile(log.logPath());
  ASSERT_TRUE(text.ok()) << text.error.message();
  EXPECT_NE(text.value.find("] 进度窗口 3 秒没关掉，跳过\n"), std::string::npos) << text.value;

  // Unwedge it: the close still pending finishes the job.
  SetEvent(gRelease);
  EXPECT_TRUE(waitUntil([&] { return !IsWindow(hwnd); }));
  // Only after the wait for the window to go, because its thread was waiting on this handle.
  CloseHandle(gRelease);
}

TEST(CloseDialog, ClosesAnIdleWindowQuietly) {
  TempFolder temp;
  win32::Win32Files files;
  win32::Win32Clock clock;
  win32::Win32Dialogs dialogs;
  Diagnostics log(files, clock, dialogs, temp.path() + "\\kestrune-debug.log");
  DialogOptions options = titled("进度 正常关闭");
  auto window = dialogs.progress(options);
  ASSERT_TRUE(window);
  HWND hwnd = waitForWindow(L"进度 正常关闭", GetCurrentProcessId());
  // A limit far beyond the close itself: waiting it out would show.
  auto start = std::chrono::steady_clock::now();
  // With 60 seconds allowed and less than 30 accepted, a close that returned just because its
  // limit ran out would fail the check.
  closeDialog(window, log, 60s);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_FALSE(files.readFile(log.logPath()).ok());  // nothing logged, no file
}

}  // namespace
}  // namespace kestrune
