#include "diagnostics/close_dialog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "base/tasks.h"
#include "doubles/memory_system.h"
#include "doubles/scripted_dialogs.h"

namespace kestrune {
namespace {

using testing::FixedClock;
using testing::MemoryFiles;
using testing::ScriptedDialogs;

// A progress window whose thread never answers until released.
class StuckWindow final : public ProgressWindow {
 public:
  void setText(const std::string&) override {}
  void setValue(int) override {}
  void close() override { release.wait(); }
  Signal release;
};

class CloseDialogTest : public ::testing::Test {
 protected:
  MemoryFiles files;
  FixedClock clock;
  ScriptedDialogs dialogs;
  Diagnostics log{files, clock, dialogs, "L"};
};

TEST_F(CloseDialogTest, NoWindowReturnsAtOnceWithoutLogging) {
  closeDialog(nullptr, log);
  EXPECT_TRUE(files.files.empty());
}

TEST_F(CloseDialogTest, PromptCloseIsNotLogged) {
  auto window = std::make_shared<testing::FakeProgressWindow>();
  closeDialog(window, log);
  EXPECT_EQ(window->closes(), 1);
  EXPECT_TRUE(files.files.empty());
}

// The limit is waited out in full, then the setup goes on without the window
// and one line names the limit: in seconds when it is whole seconds (the
// program's 3 seconds), else in milliseconds. (The upper bound only catches a
// wait that never ends.)
TEST_F(CloseDialogTest, StuckWindowIsLeftBehindAfterTheLimit) {
  struct Case {
    std::chrono::milliseconds limit;
    const char* line;
  };
  const Case cases[] = {
      {std::chrono::milliseconds(200), "[15:04:05.040] 进度窗口 200 毫秒没关掉，跳过\n"},
      {std::chrono::seconds(1), "[15:04:05.040] 进度窗口 1 秒没关掉，跳过\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    files.files.clear();
    auto window = std::make_shared<StuckWindow>();
    auto start = std::chrono::steady_clock::now();
    closeDialog(window, log, c.limit);
    auto waited = std::chrono::steady_clock::now() - start;
    window->release.fire();  // let the close task finish
    EXPECT_GE(waited, c.limit);
    EXPECT_LT(waited, std::chrono::seconds(30));
    EXPECT_EQ(files.files["L"], c.line);
  }
}

}  // namespace
}  // namespace kestrune
