#include "platform/win32/dialogs_win.h"

// clang-format off
#include "platform/win32/win32.h"
#include <commctrl.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/tasks.h"
#include "platform/win32/wide.h"

namespace kestrune::win32 {

namespace {

// A task dialog opens in the middle of the screen it is on. Windows places
// one without an owner there itself, Wine does not; moving it to where it
// already is costs Windows nothing. (The other dialogs have DS_CENTER, which
// Wine honours.)
void centerOnScreen(HWND window) {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  RECT rect;
  if (!GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor) ||
      !GetWindowRect(window, &rect))
    return;
  const RECT& area = monitor.rcWork;
  int x = area.left + ((area.right - area.left) - (rect.right - rect.left)) / 2;
  int y = area.top + ((area.bottom - area.top) - (rect.bottom - rect.top)) / 2;
  SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// ---- Message dialogs -------------------------------------------------------

enum class MessageKind { Question, Information, Error };

// Esc must end a one-button dialog too. Windows' task dialog does so with
// TDF_ALLOW_DIALOG_CANCELLATION alone; Wine's ignores the IDCANCEL that Esc
// produces when no Cancel button exists, while it honours the close box. So
// that Esc is turned into the close box, which on Windows ends the dialog
// just as Esc does (its buttons are no child windows there, so this applies
// to every task dialog, with the same outcome).
LRESULT CALLBACK escapeAsCloseBox(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                  UINT_PTR, DWORD_PTR) {
  if (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL && !GetDlgItem(window, IDCANCEL))
    return DefSubclassProc(window, WM_CLOSE, 0, 0);
  if (message == WM_NCDESTROY) RemoveWindowSubclass(window, escapeAsCloseBox, 1);
  return DefSubclassProc(window, message, wParam, lParam);
}

HRESULT CALLBACK taskDialogEvents(HWND window, UINT notification, WPARAM, LPARAM, LONG_PTR) {
  if (notification == TDN_CREATED) {
    SetWindowSubclass(window, escapeAsCloseBox, 1, 0);
    centerOnScreen(window);
    // No owner window, so ask to be the foreground window ourselves.
    SetForegroundWindow(window);
  }
  return S_OK;
}

// The button that ended the dialog, or 0 when it could not be shown.
int showMessage(MessageKind kind, const std::string& text, const DialogOptions& options) {
  std::wstring title = widen(options.title);
  std::wstring content = widen(text);
  std::wstring okLabel = widen(options.okLabel);
  std::wstring cancelLabel = widen(options.cancelLabel);

  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  // Esc and the close box end the dialog as Cancel, also when it has one button.
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION;
  config.pszWindowTitle = title.empty() ? nullptr : title.c_str();
  config.pszContent = content.c_str();
  config.pfCallback = taskDialogEvents;

  std::vector<TASKDIALOG_BUTTON> buttons;
  if (okLabel.empty())
    config.dwCommonButtons |= TDCBF_OK_BUTTON;
  else
    buttons.push_back({IDOK, okLabel.c_str()});
  if (kind == MessageKind::Question) {
    if (cancelLabel.empty())
      config.dwCommonButtons |= TDCBF_CANCEL_BUTTON;
    else
      buttons.push_back({IDCANCEL, cancelLabel.c_str()});
  }
  config.pButtons = buttons.empty() ? nullptr : buttons.data();
  config.cButtons = static_cast<UINT>(buttons.size());
  config.nDefaultButton = IDOK;

  IconKind icon = options.icon.value_or(kind == MessageKind::Question      ? IconKind::Question
                                        : kind == MessageKind::Information ? IconKind::Info
                                                                           : IconKind::Error);
  switch (icon) {
    case IconKind::Error: config.pszMainIcon = TD_ERROR_ICON; break;
    case IconKind::Warning: config.pszMainIcon = TD_WARNING_ICON; break;
    case IconKind::Info: config.pszMainIcon = TD_INFORMATION_ICON; break;
    case IconKind::Question:
      // Task dialogs have no stock question icon; take the system's own at the
      // size this screen wants, so it stays crisp at high DPI.
      HICON question = static_cast<HICON>(
          LoadImageW(nullptr, IDI_QUESTION, IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                     GetSystemMetrics(SM_CYICON), LR_SHARED));
      if (question) {
        config.dwFlags |= TDF_USE_HICON_MAIN;
        config.hMainIcon = question;
      }
      break;
  }

  int pressed = 0;
  if (FAILED(TaskDialogIndirect(&config, &pressed, nullptr, nullptr))) return 0;
  return pressed;
}

// ---- In-memory dialog templates --------------------------------------------

// A DLGTEMPLATE with its items, built word by word as the format requires.
class DialogTemplate {
 public:
  DialogTemplate(DWORD style, short cx, short cy) {
    words_.resize(sizeof(DLGTEMPLATE) / 2);
    auto* header = reinterpret_cast<DLGTEMPLATE*>(words_.data());
    header->style = style | DS_SETFONT;
    header->cx = cx;
    header->cy = cy;
    words_.push_back(0);  // no menu
    words_.push_back(0);  // standard dialog class
    words_.push_back(0);  // title is set at run time
    words_.push_back(9);  // point size
    appendString(L"Microsoft YaHei UI");
  }

  void add(WORD classAtom, WORD id, DWORD style, short x, short y, short cx, short cy) {
    align(4);
    size_t at = words_.size();
    words_.resize(at + sizeof(DLGITEMTEMPLATE) / 2);
    auto* item = reinterpret_cast<DLGITEMTEMPLATE*>(words_.data() + at);
    item->style = style | WS_CHILD | WS_VISIBLE;
    item->x = x;
    item->y = y;
    item->cx = cx;
    item->cy = cy;
    item->id = id;
    words_.push_back(0xFFFF);
    words_.push_back(classAtom);
    words_.push_back(0);  // no text; set at run time
    words_.push_back(0);  // no creation data
    reinterpret_cast<DLGTEMPLATE*>(words_.data())->cdit++;
  }

  void add(const wchar_t* className, WORD id, DWORD style, short x, short y, short cx, short cy) {
    align(4);
    size_t at = words_.size();
    words_.resize(at + sizeof(DLGITEMTEMPLATE) / 2);
    auto* item = reinterpret_cast<DLGITEMTEMPLATE*>(words_.data() + at);
    item->style = style | WS_CHILD | WS_VISIBLE;
    item->x = x;
    item->y = y;
    item->cx = cx;
    item->cy = cy;
    item->id = id;
    appendString(className);
    words_.push_back(0);
    words_.push_back(0);
    reinterpret_cast<DLGTEMPLATE*>(words_.data())->cdit++;
  }

  const DLGTEMPLATE* get() const { return reinterpret_cast<const DLGTEMPLATE*>(words_.data()); }

 private:
  void align(size_t bytes) {
    while ((words_.size() * 2) % bytes) words_.push_back(0);
  }
  void appendString(const wchar_t* s) {
    while (*s) words_.push_back(static_cast<WORD>(*s++));
    words_.push_back(0);
  }
  // The allocation is suitably aligned for the header; items are aligned
  // relative to the start, which align() takes care of.
  std::vector<WORD> words_;
};

constexpr WORD kButtonAtom = 0x0080;
constexpr WORD kEditAtom = 0x0081;
constexpr WORD kStaticAtom = 0x0082;
constexpr WORD kPromptId = 100;
constexpr WORD kFieldId = 101;
constexpr WORD kTextId = 102;
constexpr WORD kBarId = 103;
constexpr DWORD kDialogStyle = DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU;

// ---- Text entry --------------------------------------------------------------

struct EntryState {
  std::wstring title, prompt, okLabel, cancelLabel;
  std::wstring typed;
};

// The clipboard's text, or nothing when it holds none or stays busy. Another
// program (a clipboard history, a chat client) may hold it for a moment, so a
// few short retries before giving up.
std::optional<std::wstring> clipboardText(HWND window) {
  bool open = false;
  for (int attempt = 0; attempt < 10 && !(open = OpenClipboard(window)); ++attempt) Sleep(20);
  if (!open) return std::nullopt;
  std::optional<std::wstring> text;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* chars = static_cast<const wchar_t*>(GlobalLock(data))) {
      // Bounded by the allocation: clipboard text is not always terminated.
      size_t capacity = GlobalSize(data) / sizeof(wchar_t);
      text.emplace(chars, std::find(chars, chars + capacity, L'\0'));
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

// A single-line edit keeps only the first line of a paste, so a key copied
// with a line break before it, or wrapped over two lines, would arrive empty
// or cut in half. Paste it whole with the line breaks taken out instead; the
// key's own trimming deals with any other white space.
LRESULT CALLBACK pasteAsOneLine(HWND field, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                DWORD_PTR) {
  if (message == WM_PASTE) {
    if (std::optional<std::wstring> text = clipboardText(field)) {
      std::erase_if(*text, [](wchar_t c) { return c == L'\r' || c == L'\n'; });
      // Replaces the selection and can be undone, like the edit's own paste.
      SendMessageW(field, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(text->c_str()));
    }
    return 0;
  }
  if (message == WM_NCDESTROY) RemoveWindowSubclass(field, pasteAsOneLine, 1);
  return DefSubclassProc(field, message, wParam, lParam);
}

INT_PTR CALLBACK entryProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* state = reinterpret_cast<EntryState*>(GetWindowLongPtrW(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG: {
      state = reinterpret_cast<EntryState*>(lParam);
      SetWindowLongPtrW(dialog, DWLP_USER, lParam);
      SetWindowTextW(dialog, state->title.c_str());
      SetDlgItemTextW(dialog, kPromptId, state->prompt.c_str());
      SetDlgItemTextW(dialog, IDOK, state->okLabel.c_str());
      SetDlgItemTextW(dialog, IDCANCEL, state->cancelLabel.c_str());
      SetWindowSubclass(GetDlgItem(dialog, kFieldId), pasteAsOneLine, 1, 0);
      SetForegroundWindow(dialog);
      SetFocus(GetDlgItem(dialog, kFieldId));
      return FALSE;  // focus already set
    }
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK) {
        HWND field = GetDlgItem(dialog, kFieldId);
        int length = GetWindowTextLengthW(field);
        state->typed.assign(static_cast<size_t>(length) + 1, L'\0');
        state->typed.resize(static_cast<size_t>(GetWindowTextW(field, state->typed.data(), length + 1)));
        EndDialog(dialog, IDOK);
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
        return TRUE;
      }
      break;
    case WM_CLOSE:
      EndDialog(dialog, IDCANCEL);
      return TRUE;
  }
  return FALSE;
}

// ---- Progress window -----------------------------------------------------------

constexpr UINT kSetTextMessage = WM_APP + 1;
constexpr UINT kSetValueMessage = WM_APP + 2;
constexpr UINT kCloseMessage = WM_APP + 3;

// Shared by the handle and the window's thread, so either may outlive the other.
struct ProgressState {
  std::wstring title, okLabel, cancelLabel;
  bool pulsating = false;
  bool withCancel = true;
  int maximum = 100;

  std::atomic<HWND> window{nullptr};
  std::atomic<bool> gone{false};  // closed by the user or by close()
  std::mutex textMutex;
  std::wstring pendingText;
};

INT_PTR CALLBACK progressProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* state = reinterpret_cast<ProgressState*>(GetWindowLongPtrW(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG: {
      state = reinterpret_cast<ProgressState*>(lParam);
      SetWindowLongPtrW(dialog, DWLP_USER, lParam);
      SetWindowTextW(dialog, state->title.c_str());
      SetDlgItemTextW(dialog, IDOK, state->okLabel.c_str());
      if (state->withCancel) SetDlgItemTextW(dialog, IDCANCEL, state->cancelLabel.c_str());
      EnableWindow(GetDlgItem(dialog, IDOK), FALSE);
      // Without a Cancel button the step goes on whatever the user does, and
      // a window that vanished would leave it working unseen: the close box
      // is greyed, and Esc, Alt+F4 and the close box are ignored below.
      if (!state->withCancel)
        EnableMenuItem(GetSystemMenu(dialog, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
      HWND bar = GetDlgItem(dialog, kBarId);
      if (state->pulsating) {
        SendMessageW(bar, PBM_SETMARQUEE, TRUE, 30);
      } else {
        SendMessageW(bar, PBM_SETRANGE32, 0, state->maximum);
        SendMessageW(bar, PBM_SETPOS, 0, 0);
      }
      return TRUE;
    }
    case kSetTextMessage: {
      std::wstring text;
      {
        std::lock_guard<std::mutex> lock(state->textMutex);
        text = state->pendingText;
      }
      SetDlgItemTextW(dialog, kTextId, text.c_str());
      return TRUE;
    }
    case kSetValueMessage: {
      int value = static_cast<int>(wParam);
      if (value < 0) value = 0;
      if (value > state->maximum) value = state->maximum;
      SendDlgItemMessageW(dialog, kBarId, PBM_SETPOS, static_cast<WPARAM>(value), 0);
      if (value >= state->maximum && !state->pulsating)
        EnableWindow(GetDlgItem(dialog, IDOK), TRUE);
      return TRUE;
    }
    case kCloseMessage:
      DestroyWindow(dialog);
      return TRUE;
    case WM_COMMAND:
      // Enter can send IDOK while the button is still disabled; only an enabled
      // OK closes the window.
      if (LOWORD(wParam) == IDOK && !IsWindowEnabled(GetDlgItem(dialog, IDOK))) return TRUE;
      // Esc sends IDCANCEL also when there is no such button.
      if (LOWORD(wParam) == IDCANCEL && !state->withCancel) return TRUE;
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        state->gone = true;
        DestroyWindow(dialog);
        return TRUE;
      }
      break;
    case WM_CLOSE:
      // The close box and Alt+F4; only close() ends a window without Cancel.
      if (!state->withCancel) return TRUE;
      state->gone = true;
      DestroyWindow(dialog);
      return TRUE;
    case WM_DESTROY:
      state->gone = true;
      PostQuitMessage(0);
      return FALSE;
  }
  return FALSE;
}

class Win32ProgressWindow final : public ProgressWindow {
 public:
  Win32ProgressWindow(std::shared_ptr<ProgressState> state, std::thread thread)
      : state_(std::move(state)), thread_(std::move(thread)) {}

  ~Win32ProgressWindow() override {
    // Never left open behind a dropped handle; the thread ends by itself.
    if (!state_->gone) PostMessageW(state_->window, kCloseMessage, 0, 0);
    std::lock_guard<std::mutex> lock(joinMutex_);
    if (thread_.joinable()) thread_.detach();
  }

  void setText(const std::string& text) override {
    if (state_->gone) return;
    {
      std::lock_guard<std::mutex> lock(state_->textMutex);
      state_->pendingText = widen(text);
    }
    // Posted, not sent: a busy window thread must never block the caller.
    PostMessageW(state_->window, kSetTextMessage, 0, 0);
  }

  void setValue(int value) override {
    if (state_->gone) return;
    PostMessageW(state_->window, kSetValueMessage, static_cast<WPARAM>(value), 0);
  }

  void close() override {
    std::lock_guard<std::mutex> lock(joinMutex_);
    if (!thread_.joinable()) return;
    if (!state_->gone) PostMessageW(state_->window, kCloseMessage, 0, 0);
    thread_.join();
  }

 private:
  std::shared_ptr<ProgressState> state_;
  std::mutex joinMutex_;
  std::thread thread_;
};

void runProgressWindow(const std::shared_ptr<ProgressState>& state, Signal* ready) {
  DialogTemplate form(kDialogStyle, 240, 62);
  form.add(kStaticAtom, kTextId, SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS, 7, 7, 226, 10);
  form.add(PROGRESS_CLASSW, kBarId, state->pulsating ? PBS_MARQUEE : 0, 7, 20, 226, 10);
  if (state->withCancel) {
    form.add(kButtonAtom, IDOK, BS_PUSHBUTTON | WS_TABSTOP, 129, 40, 50, 14);
    form.add(kButtonAtom, IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, 183, 40, 50, 14);
  } else {
    form.add(kButtonAtom, IDOK, BS_PUSHBUTTON | WS_TABSTOP, 183, 40, 50, 14);
  }
  HWND dialog = CreateDialogIndirectParamW(GetModuleHandleW(nullptr), form.get(), nullptr,
                                           progressProc, reinterpret_cast<LPARAM>(state.get()));
  state->window = dialog;
  if (!dialog) {
    state->gone = true;
    ready->fire();
    return;
  }
  ShowWindow(dialog, SW_SHOWNORMAL);
  SetForegroundWindow(dialog);
  ready->fire();
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (!IsDialogMessageW(dialog, &message)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
}

std::wstring labelOr(const std::string& label, const wchar_t* fallback) {
  return label.empty() ? std::wstring(fallback) : widen(label);
}

}  // namespace

bool Win32Dialogs::question(const std::string& text, const DialogOptions& options) {
  return showMessage(MessageKind::Question, text, options) == IDOK;
}

bool Win32Dialogs::information(const std::string& text, const DialogOptions& options) {
  return showMessage(MessageKind::Information, text, options) != 0;
}

bool Win32Dialogs::error(const std::string& text, const DialogOptions& options) {
  return showMessage(MessageKind::Error, text, options) != 0;
}

std::optional<std::string> Win32Dialogs::textEntry(const std::string& prompt,
                                                   const DialogOptions& options) {
  EntryState state{widen(options.title), widen(prompt), labelOr(options.okLabel, L"OK"),
                   labelOr(options.cancelLabel, L"Cancel"), {}};
  // A prompt of several lines (an address to open by hand above the request)
  // gets the room of its lines, 8 dialog units each; the rest moves down.
  const short lines = static_cast<short>(1 + std::count(prompt.begin(), prompt.end(), '\n'));
  const short below = static_cast<short>(8 * (lines - 1));
  DialogTemplate form(kDialogStyle, 280, static_cast<short>(66 + below));
  form.add(kStaticAtom, kPromptId, SS_LEFT | SS_NOPREFIX, 7, 7, 266, static_cast<short>(10 + below));
  form.add(kEditAtom, kFieldId,
           WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL | (options.hiddenInput ? ES_PASSWORD : 0), 7,
           static_cast<short>(21 + below), 266, 14);
  form.add(kButtonAtom, IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, 166, static_cast<short>(44 + below), 50, 14);
  form.add(kButtonAtom, IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, 223, static_cast<short>(44 + below), 50, 14);
  INT_PTR result = DialogBoxIndirectParamW(GetModuleHandleW(nullptr), form.get(), nullptr,
                                           entryProc, reinterpret_cast<LPARAM>(&state));
  if (result != IDOK) return std::nullopt;
  return narrow(state.typed);
}

std::shared_ptr<ProgressWindow> Win32Dialogs::progress(const DialogOptions& options) {
  auto state = std::make_shared<ProgressState>();
  state->title = widen(options.title);
  state->okLabel = labelOr(options.okLabel, L"OK");
  state->cancelLabel = labelOr(options.cancelLabel, L"Cancel");
  state->pulsating = options.pulsating;
  state->withCancel = !options.noCancel;
  state->maximum = options.effectiveMax();

  auto ready = std::make_shared<Signal>();
  std::thread thread([state, ready] { runProgressWindow(state, ready.get()); });
  ready->wait();
  if (!state->window.load()) {
    thread.join();
    return nullptr;
  }
  return std::make_shared<Win32ProgressWindow>(state, std::move(thread));
}

}  // namespace kestrune::win32
