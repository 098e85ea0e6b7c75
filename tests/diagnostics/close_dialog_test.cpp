#include "diagnostics/close_dialog.h"

#include <gtest/gtest.h>

#include <algorithm>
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
// and one line says so. (The upper bound only catches a wait that never
// ends; the number of seconds in the line is not this test's concern.)
TEST_F(CloseDialogTest, StuckWindowIsLeftBehindAfterTheLimit) {
  auto window = std::make_shared<StuckWindow>();
  auto start = std::chrono::steady_clock::now();
  closeDialog(window, log, std::chrono::milliseconds(200));
  auto waited = std::chrono::steady_clock::now() - start;
  window->release.fire();  // let the close task finish
  EXPECT_GE(waited, std::chrono::milliseconds(200));
  EXPECT_LT(waited, std::chrono::seconds(30));
  const std::string line = files.files["L"];
  EXPECT_EQ(line.rfind("[15:04:05.040] 进度窗口 ", 0), 0u) << line;
  EXPECT_TRUE(line.size() > 20 && line.substr(line.size() - 19) == "没关掉，跳过\n") << line;
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
}

}  // namespace
}  // namespace kestrune
