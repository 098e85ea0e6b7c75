// The windows of a run as an impatient user meets them: a download's window
// that is pressed Esc on and closed, and a second double-click while it works.
#include <string>

#include "e2e_app.h"

namespace kestrune {
namespace {

using namespace kestrune::testing;
using namespace kestrune::e2e;

class RunWindows : public Suite {
 protected:
  // The mirror at full speed again, whatever happened.
  void TearDown() override {
    if (!base.empty()) control(base, "throttle=0");
  }
  SavedUserEnvironment saved_;
};

TEST_F(RunWindows, ADownloadsWindowStaysUpAndASecondCopyBringsItForward) {
  Profile p(root_->path(), "窗口 测试");
  // About 4 s per megabyte: the download goes on for minutes.
  control(base, "throttle=262144&for=300");
  App app(p);
  ASSERT_TRUE(app.started());
  startWithKey(app, "sk-body-full");
  HWND download = app.window(L"正在下载 Claude Code", std::chrono::minutes(2));
  ASSERT_TRUE(download);
  HWND text = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    for (HWND s : childrenOfClass(download, L"Static"))
      if (windowText(s).find(L" MB") != std::wstring::npos) text = s;
    return text != nullptr;
  }, std::chrono::minutes(1)));

  // What Esc and the close box send, as Wine's dialogs see them. The window's
  // thread has handled the message once a later progress text has arrived.
  struct Way {
    const char* name;
    UINT message;
    WPARAM w;
  };
  for (Way way : {Way{"Esc (IDCANCEL)", WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED)},
                  Way{"close box", WM_SYSCOMMAND, SC_CLOSE}, Way{"WM_CLOSE", WM_CLOSE, 0}}) {
    SCOPED_TRACE(way.name);
    const std::wstring before = windowText(text);
    ASSERT_TRUE(PostMessageW(download, way.message, way.w, 0));
    EXPECT_TRUE(waitUntil([&] { return !IsWindow(download) || windowText(text) != before; },
                          std::chrono::minutes(1)));
    ASSERT_TRUE(IsWindow(download) && IsWindowVisible(download)) << "the download went on unseen";
  }

  // The user went to another program and double-clicks again: the running
  // copy's window comes to the front, the second copy ends.
  OwnWindow other(L"别的程序");
  SetForegroundWindow(other.get());
  ASSERT_TRUE(waitUntil([&] { return GetForegroundWindow() == other.get(); }));
  {
    App second(p);
    ASSERT_TRUE(second.started());
    EXPECT_EQ(second.exitStatus(), 0);
  }
  EXPECT_TRUE(waitUntil([&] { return GetForegroundWindow() == download; }));
  EXPECT_TRUE(IsWindow(download));

  TreeEnd end = app.kill(std::chrono::seconds(5));
  EXPECT_TRUE(end.unended.empty());
}

}  // namespace
}  // namespace kestrune
