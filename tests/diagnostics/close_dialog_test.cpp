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

TEST_F(CloseDialogTest, StuckWindowIsLeftBehindAfterTheLimit) {
  auto window = std::make_shared<StuckWindow>();
  auto start = std::chrono::steady_clock::now();
  closeDialog(window, log, std::chrono::milliseconds(200));
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(200));
  EXPECT_LT(waited, std::chrono::seconds(2));
  EXPECT_EQ(files.files["L"], "[15:04:05.040] 进度窗口 3 秒没关掉，跳过\n");
  window->release.fire();  // let the close task finish
}

}  // namespace
}  // namespace kestrune
