// What the announcement of an environment change costs the run, with
// deliberately slow windows about, for scripts/bench-announce.sh; not a test.
// For each case (how many slow windows, how long each takes to answer
// WM_SETTINGCHANGE), the median over the runs of:
//   - the broadcast as the run used to send it, on the calling thread
//     (SendMessageTimeout, HWND_BROADCAST, SMTO_ABORTIFHUNG, 3 s a window):
//     the time that held the steps up;
//   - announceChange now: the time the caller is held;
//   - the time until the announcement has reached every window, beside the
//     run (finishAnnouncing), which the program waits out only at its end.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "listening_window.h"
#include "platform/win32/user_variables_win.h"

namespace {

using Clock = std::chrono::steady_clock;
using kestrune::testing::ListeningWindow;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int wmain() {
  struct Case {
    const char* name;
    int windows;
    std::chrono::milliseconds pause;
    bool hung;
  };
  const Case cases[] = {
      {"no slow window", 0, {}, false},
      {"1 window answering after 1 s", 1, std::chrono::seconds(1), false},
      {"4 windows answering after 1 s", 4, std::chrono::seconds(1), false},
      {"2 windows answering after 5 s", 2, std::chrono::seconds(5), false},
      {"1 window that never answers", 1, {}, true},
  };
  constexpr int kRuns = 3;
  std::printf("%-32s %12s %12s %12s\n", "case", "before (s)", "caller (s)", "delivered (s)");
  for (const Case& c : cases) {
    std::vector<double> before, caller, delivered;
    for (int run = 0; run < kRuns; ++run) {
      std::vector<std::unique_ptr<ListeningWindow>> windows;
      for (int i = 0; i < c.windows; ++i)
        windows.push_back(std::make_unique<ListeningWindow>(
            c.hung ? ListeningWindow::Answer::Never : ListeningWindow::Answer::AfterPause, c.pause));
      // A window that never answers counts as hung only after 5 s without
      // reading its messages.
      if (c.hung) Sleep(5500);

      Clock::time_point start = Clock::now();
      DWORD_PTR answer = 0;
      SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"Environment"),
                          SMTO_ABORTIFHUNG, 3000, &answer);
      before.push_back(seconds(Clock::now() - start));

      kestrune::win32::Win32UserVariables variables;
      start = Clock::now();
      variables.announceChange();
      caller.push_back(seconds(Clock::now() - start));
      variables.finishAnnouncing();
      delivered.push_back(seconds(Clock::now() - start));
    }
    std::printf("%-32s %12.3f %12.3f %12.3f\n", c.name, median(before), median(caller), median(delivered));
  }
  return 0;
}
