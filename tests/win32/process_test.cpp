// The process launcher starting real programs: echo_child.exe, built beside
// this test program, reports what it received; copies of it planted in the
// current folder and beside us check where programs are looked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "child_io.h"
#include "driver.h"
#include "echo_child.h"
#include "platform/win32/handle.h"
#include "platform/win32/process_win.h"
#include "platform/win32/wide.h"

namespace kestrune {
namespace {

using namespace kestrune::testing;
using Clock = std::chrono::steady_clock;

std::wstring echoChild() { return ownFolder() + L"\\echo_child.exe"; }

// Sets an environment variable of this process until the end of the scope.
class ScopedVariable {
 public:
  ScopedVariable(const wchar_t* name, const std::wstring& value) : name_(name) {
    DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n) {
      std::wstring old(n, L'\0');
      old.resize(GetEnvironmentVariableW(name, old.data(), n));
      old_ = old;
    }
    SetEnvironmentVariableW(name, value.c_str());
  }
  ~ScopedVariable() { SetEnvironmentVariableW(name_, old_ ? old_->c_str() : nullptr); }

 private:
  const wchar_t* name_;
  std::optional<std::wstring> old_;
};

class ScopedCurrentFolder {
 public:
  explicit ScopedCurrentFolder(const std::wstring& folder) {
    wchar_t old[MAX_PATH * 4];
    old_.assign(old, GetCurrentDirectoryW(MAX_PATH * 4, old));
    SetCurrentDirectoryW(folder.c_str());
  }
  ~ScopedCurrentFolder() { SetCurrentDirectoryW(old_.c_str()); }

 private:
  std::wstring old_;
};

// A copy of echo_child.exe under another name, removed at the end of the scope
// (the temporary folders go anyway; a copy beside us must not outlive the test).
class PlantedCopy {
 public:
  explicit PlantedCopy(std::wstring path) : path_(std::move(path)) {
    copied_ = CopyFileW(echoChild().c_str(), path_.c_str(), FALSE);
  }
  ~PlantedCopy() { DeleteFileW(path_.c_str()); }
  bool copied() const { return copied_; }
  const std::wstring& path() const { return path_; }

 private:
  std::wstring path_;
  bool copied_ = false;
};

// What "print" reports, split at its NUL bytes.
struct Printed {
  std::string exe;
  std::string commandLine;
  std::vector<std::string> runtimeArgs;  // as the C runtime split the line
  std::vector<std::string> shellArgs;    // as CommandLineToArgvW split it
};

std::optional<Printed> parsePrinted(const std::string& output) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t end; (end = output.find('\0', start)) != std::string::npos; start = end + 1)
    fields.push_back(output.substr(start, end - start));
  if (start != output.size() || fields.size() < 3) return std::nullopt;
  Printed printed{fields[0], fields[1], {}, {}};
  size_t at = 2;
  for (auto* list : {&printed.runtimeArgs, &printed.shellArgs}) {
    if (at >= fields.size()) return std::nullopt;
    size_t count = std::stoul(fields[at++]);
    if (at + count > fields.size()) return std::nullopt;
    list->assign(fields.begin() + static_cast<long>(at),
                 fields.begin() + static_cast<long>(at + count));
    at += count;
  }
  if (at != fields.size()) return std::nullopt;
  return printed;
}

bool sameFile(const std::string& a, const std::wstring& b) {
  return lstrcmpiW(win32::widen(a).c_str(), b.c_str()) == 0;
}

// True once the process is gone (or its id no longer names a live process).
bool processEnded(DWORD pid) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!process) return true;
  bool ended = WaitForSingleObject(process, 3000) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

// The process id after "grandchild=" in the output, or 0.
DWORD grandchildId(const std::string& output) {
  size_t at = output.find("grandchild=");
  if (at == std::string::npos) return 0;
  return static_cast<DWORD>(std::strtoul(output.c_str() + at + 11, nullptr, 10));
}

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string readAll(const std::string& path) { return readWholeFile(win32::widen(path)); }

// echo_child.exe copied into a PATH folder of its own, found there by its bare
// name, as the product finds powershell or cmd.
class LauncherTest : public ::testing::Test {
 protected:
  LauncherTest()
      : bin_(madeFolder(win32::widen(temp_.path()) + L"\\bin")),
        child_(bin_ + L"\\echo_child.exe"),
        path_(L"PATH", bin_ + L";" + currentPath()) {}

  static std::wstring currentPath() {
    wchar_t buffer[32767];
    DWORD n = GetEnvironmentVariableW(L"PATH", buffer, 32767);
    return std::wstring(buffer, n);
  }

  void SetUp() override { ASSERT_TRUE(child_.copied()); }

  ProcessOutcome run(std::vector<std::string> args, Capture capture = Capture::Stdout,
                     std::chrono::milliseconds timeLimit = std::chrono::milliseconds(0)) {
    ProcessSpec spec;
    spec.program = "echo_child";
    spec.args = std::move(args);
    spec.capture = capture;
    spec.timeLimit = timeLimit;
    return launcher_.run(spec);
  }

  static std::wstring madeFolder(std::wstring path) {
    CreateDirectoryW(path.c_str(), nullptr);
    return path;
  }

  TempFolder temp_;
  std::wstring bin_;
  PlantedCopy child_;
  ScopedVariable path_;
  win32::Win32ProcessLauncher launcher_;
};

TEST_F(LauncherTest, ArgumentsArriveIntact) {
  struct Case {
    std::string arg;
    std::string onCommandLine;  // what the joined line must hold for it
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain", "plain"},
      {"two words", R"("two words")"},
      {"tab\there", "\"tab\there\""},
      {" ", R"(" ")"},
      {R"(a"b)", R"(a\"b)"},
      {R"(")", R"(\")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(C:\dir\)", R"(C:\dir\)"},
      {R"(\)", R"(\)"},
      {R"(C:\Program Files\)", R"("C:\Program Files\\")"},
      {R"(ends in two\\)", R"("ends in two\\\\")"},
      {R"(two\\"q)", R"(two\\\\\"q)"},
      {R"(x \"y)", R"("x \\\"y")"},
      {R"(\\server\share\x)", R"(\\server\share\x)"},
      {"中文", "中文"},
      {"中文 参数\t「引号」", "\"中文 参数\t「引号」\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("argument [" + c.arg + "]");
    ProcessOutcome outcome = run({"print", c.arg});
    ASSERT_TRUE(outcome.error.ok()) << outcome.error.message();
    auto printed = parsePrinted(outcome.output);
    ASSERT_TRUE(printed);
    EXPECT_TRUE(sameFile(printed->exe, child_.path())) << printed->exe;
    EXPECT_EQ(printed->commandLine, "echo_child print " + c.onCommandLine);
    std::vector<std::string> expected{"print", c.arg};
    EXPECT_EQ(printed->runtimeArgs, expected);
    EXPECT_EQ(printed->shellArgs, expected);
  }
}

// A program file just written may be held by a scanner reading it (here: by
// this test, which opens it without sharing): its start is refused as a
// sharing violation, and the launcher waits for it as the file calls wait,
// whether it runs the program or only starts it.
TEST_F(LauncherTest, AProgramHeldByAnotherIsStartedOnceItIsFree) {
  for (bool waited : {true, false}) {
    SCOPED_TRACE(waited ? "run" : "start");
    HANDLE held = CreateFileW(child_.path().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // Held, the system refuses it so.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    std::wstring line = L"echo_child exit 0";
    EXPECT_FALSE(CreateProcessW(child_.path().c_str(), line.data(), nullptr, nullptr, FALSE,
                                CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    // Let go well within the launcher's wait of about 10 s.
    std::thread scanner([held] {
      Sleep(500);
      CloseHandle(held);
    });
    ProcessSpec spec;
    spec.program = win32::narrow(child_.path());
    spec.args = {"exit", "0"};
    Error e = waited ? launcher_.run(spec).error : launcher_.start(spec);
    scanner.join();
    EXPECT_TRUE(e.ok()) << e.message();
  }
}

TEST_F(LauncherTest, OnlyExitStatusZeroIsSuccessAndOutputIsKeptEitherWay) {
  struct Case {
    std::string status;
    std::string error;  // empty for success
  };
  const Case cases[] = {
      {"0", ""},
      {"1", "exit status 1"},
      {"3", "exit status 3"},
      // STILL_ACTIVE: an exit code a launcher polling GetExitCodeProcess would misread.
      {"259", "exit status 259"},
      {"3221225477", "exit status 3221225477"},  // 0xC0000005, an access violation
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("exit " + c.status);
    ProcessOutcome outcome = run({"out", "partial", "exit", c.status});
    EXPECT_EQ(outcome.output, "partial");
    EXPECT_FALSE(outcome.killedAtLimit);
    if (c.error.empty()) {
      EXPECT_TRUE(outcome.error.ok()) << outcome.error.message();
    } else {
      EXPECT_EQ(outcome.error.text(), c.error);
    }
  }
}

TEST_F(LauncherTest, CapturesTheChosenStreams) {
  struct Case {
    Capture capture;
    std::string output;
  };
  const Case cases[] = {
      {Capture::None, ""},
      {Capture::Stdout, "正常输出\n"},
      {Capture::StdoutAndStderr, "正常输出\n错误输出\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.capture));
    ProcessOutcome outcome = run({"out", "正常输出\n", "err", "错误输出\n"}, c.capture);
    EXPECT_TRUE(outcome.error.ok()) << outcome.error.message();
    EXPECT_EQ(outcome.output, c.output);
  }
}

TEST_F(LauncherTest, MegabytesOfOutputOnBothStreamsDoNotDeadlock) {
  constexpr size_t kBytes = 4 * 1024 * 1024;  // per stream, far beyond any pipe buffer
  std::string stdoutOnly;
  std::string both;
  for (size_t index = 0; index * kFloodChunk < kBytes; ++index) {
    size_t size = std::min(kFloodChunk, kBytes - index * kFloodChunk);
    stdoutOnly += floodChunk('o', index, size);
    both += floodChunk('o', index, size);
    both += floodChunk('e', index, size);
  }
  struct Case {
    Capture capture;
    const std::string* expected;
  };
  const std::string nothing;
  const Case cases[] = {
      {Capture::None, &nothing},
      {Capture::Stdout, &stdoutOnly},
      {Capture::StdoutAndStderr, &both},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.capture));
    auto start = Clock::now();
    ProcessOutcome outcome = run({"flood", std::to_string(kBytes)}, c.capture);
    EXPECT_LT(secondsSince(start), 20.0);
    EXPECT_TRUE(outcome.error.ok()) << outcome.error.message();
    // Not EXPECT_EQ: megabytes in a failure message.
    EXPECT_TRUE(outcome.output == *c.expected)
        << outcome.output.size() << " bytes, " << c.expected->size() << " expected";
  }
}

TEST_F(LauncherTest, TimeLimitKillsTheChildAndTheGrandchildHoldingItsPipe) {
  std::string report = temp_.path() + "\\grandchild.txt";
  struct Case {
    const char* name;
    Capture capture;
    std::vector<std::string> script;
    std::string outputStart;
  };
  const Case cases[] = {
      // The grandchild inherits the captured pipe and would keep it open for 30 s.
      {"captured",
       Capture::Stdout,
       {"out", "started\n", "grandchild", "30000", "sleep", "30000"},
       "started\ngrandchild="},
      {"not captured",
       Capture::None,
       {"tofile", report, "grandchild", "30000", "sleep", "30000"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto start = Clock::now();
    ProcessOutcome outcome = run(c.script, c.capture, std::chrono::milliseconds(1500));
    double took = secondsSince(start);
    // Not the 30 s the child and the grandchild would take.
    EXPECT_GE(took, 1.4);
    EXPECT_LT(took, 15.0);
    EXPECT_EQ(outcome.error.text(), "exit status 1 (killed after the time limit of 1.5s)");
    EXPECT_TRUE(outcome.killedAtLimit);
    EXPECT_EQ(outcome.output.rfind(c.outputStart, 0), 0u) << outcome.output;
    std::string told = c.capture == Capture::None ? readAll(report) : outcome.output;
    DWORD grandchild = grandchildId(told);
    ASSERT_NE(grandchild, 0u) << told;
    EXPECT_TRUE(processEnded(grandchild));
  }
}

TEST_F(LauncherTest, AGrandchildLeftHoldingThePipeDoesNotStretchTheWait) {
  auto start = Clock::now();
  ProcessOutcome outcome = run({"grandchild", "30000", "out", "done\n"});
  EXPECT_LT(secondsSince(start), 15.0);  // not the grandchild's 30 s
  EXPECT_TRUE(outcome.error.ok()) << outcome.error.message();
  EXPECT_NE(outcome.output.find("done\n"), std::string::npos) << outcome.output;
  DWORD grandchild = grandchildId(outcome.output);
  ASSERT_NE(grandchild, 0u) << outcome.output;
  EXPECT_TRUE(processEnded(grandchild));
}

TEST_F(LauncherTest, AChildWithinItsTimeLimitEndsTheWaitWhenItEnds) {
  auto start = Clock::now();
  ProcessOutcome outcome =
      run({"sleep", "300", "out", "in time"}, Capture::Stdout, std::chrono::milliseconds(30000));
  EXPECT_LT(secondsSince(start), 15.0);  // not the limit's 30 s
  EXPECT_TRUE(outcome.error.ok()) << outcome.error.message();
  EXPECT_FALSE(outcome.killedAtLimit);
  EXPECT_EQ(outcome.output, "in time");
}

TEST_F(LauncherTest, StandardInputIsTheNullDeviceNotOurs) {
  // Our own standard input holds text a child must never see.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  ASSERT_TRUE(CreatePipe(&read, &write, &inherit, 0));
  DWORD written = 0;
  WriteFile(write, "ours", 4, &written, nullptr);
  HANDLE oldInput = GetStdHandle(STD_INPUT_HANDLE);
  SetStdHandle(STD_INPUT_HANDLE, read);
  ProcessOutcome outcome = run({"stdin"});
  SetStdHandle(STD_INPUT_HANDLE, oldInput);
  CloseHandle(read);
  CloseHandle(write);
  EXPECT_TRUE(outcome.error.ok()) << outcome.error.message();
  EXPECT_EQ(outcome.output, "stdin=\n");
}

TEST_F(LauncherTest, ChildrenInheritNoOtherHandleOfOurs) {
  std::string report = temp_.path() + "\\started.txt";
  struct Case {
    const char* name;
    bool wait;
    Capture capture;
  };
  const Case cases[] = {
      {"run, captured", true, Capture::Stdout},
      {"run, not captured", true, Capture::None},
      {"start", false, Capture::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An inheritable pipe of ours, as another launch in flight would hold.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    ASSERT_TRUE(CreatePipe(&read, &write, &inherit, 0));
    std::string value = std::to_string(reinterpret_cast<uintptr_t>(write));
    DeleteFileW(win32::widen(report).c_str());
    std::vector<std::string> script{"write-handle", value, "leaked", "tofile",
                                    report,         "out", "done"};
    if (c.wait) {
      ProcessOutcome outcome = run(script, c.capture);
      EXPECT_TRUE(outcome.error.ok()) << outcome.error.message();
    } else {
      ProcessSpec spec;
      spec.program = "echo_child";
      spec.args = script;
      ASSERT_TRUE(launcher_.start(spec).ok());
    }
    EXPECT_TRUE(waitUntil([&] { return readAll(report) == "done"; }));
    DWORD available = 0;
    PeekNamedPipe(read, nullptr, 0, nullptr, &available, nullptr);
    EXPECT_EQ(available, 0u);
    CloseHandle(read);
    CloseHandle(write);
  }
}

TEST_F(LauncherTest, HiddenWindowAndConsole) {
  struct Case {
    const char* name;
    bool hidden;
    bool newConsole;
    std::string report;  // what "startup" says
  };
  // A hidden console program has no console window at all; one in a console
  // of its own has a window, shown only when asked.
  const Case cases[] = {
      {"hidden", true, false, "show=0 console=none\n"},
      {"hidden, own console", true, true, "show=0 console=hidden\n"},
      {"normal, own console", false, true, "show=-1 console=shown\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string report = temp_.path() + "\\startup.txt";
    DeleteFileW(win32::widen(report).c_str());
    ProcessSpec spec;
    spec.program = "echo_child";
    spec.args = {"tofile", report, "startup", "out", "end"};
    spec.hiddenWindow = c.hidden;
    spec.newConsole = c.newConsole;
    ASSERT_TRUE(launcher_.start(spec).ok());
    EXPECT_TRUE(waitUntil([&] { return readAll(report).ends_with("end"); }));
    EXPECT_EQ(readAll(report), c.report + "end");
  }
}

TEST_F(LauncherTest, WaitedChildRunsInAJobAndAStartedOneReturnsAtOnceOutsideIt) {
  ProcessOutcome outcome = run({"job"});
  EXPECT_TRUE(outcome.error.ok()) << outcome.error.message();
  EXPECT_EQ(outcome.output, "job=1\n");

  std::string report = temp_.path() + "\\job.txt";
  ProcessSpec spec;
  spec.program = "echo_child";
  // Had start waited for the child, "late" would be in the report by now.
  spec.args = {"tofile", report, "job", "sleep", "5000", "out", "late\n"};
  ASSERT_TRUE(launcher_.start(spec).ok());
  EXPECT_TRUE(waitUntil([&] { return !readAll(report).empty(); }));
  EXPECT_EQ(readAll(report), "job=0\n");
}

// A program of ours killed outright (a crash, "End task") while it waits for
// a child: the child and whatever the child started go with it, wherever the
// child's start had got to when the kill landed. This test program plays the
// killed one ("--launch" in main.cpp); the child starts a process of its own
// and both would sleep for half a minute.
TEST(KilledLauncher, NothingItStartedOutlivesIt) {
  wchar_t self[MAX_PATH * 4];
  std::wstring ownExe(self, GetModuleFileNameW(nullptr, self, MAX_PATH * 4));
  const std::wstring arguments =
      L"--launch \"" + echoChild() + L"\" grandchild 30000 sleep 30000";
  struct Moment {
    const char* name;
    int depth;  // the kill waits for a process this far below the launcher
    // The launcher is held still while each look is taken, so that the first
    // look at its child comes before it has gone on.
    bool held;
    std::chrono::milliseconds after;  // the kill comes this long after the look
  };
  const Moment moments[] = {
      {"the child has just been created", 1, true, 0ms},
      {"the child is starting", 1, false, 20ms},
      {"the child has just started a process of its own", 2, false, 0ms},
      {"both are running", 2, false, 500ms},
  };
  for (const Moment& m : moments) {
    SCOPED_TRACE(m.name);
    // Held looks start once the launcher is about to ask for its child: a
    // launcher held still from its own start gets almost no time between
    // the looks on a machine with many cores, where the looking thread takes
    // it up again at once, and would not reach its child for many seconds.
    const std::wstring eventName = L"Local\\kestrune-test-launching-" + std::to_wstring(GetCurrentProcessId());
    win32::Handle launching(CreateEventW(nullptr, TRUE, FALSE, eventName.c_str()));
    ASSERT_TRUE(launching.valid());
    StartedProgram launcher(ownExe,
                            environmentBlock([](const std::wstring&) { return false; },
                                             {L"KESTRUNE_TEST_LAUNCHING=" + eventName}),
                            arguments);
    ASSERT_TRUE(launcher.started());
    const HANDLE readyOrEnded[] = {launching.get(), launcher.process()};
    ASSERT_EQ(WaitForMultipleObjects(2, readyOrEnded, FALSE, 20000), WAIT_OBJECT_0);
    ProcessTree tree(launcher.process(), launcher.pid());
    std::optional<DWORD> child;
    for (auto until = Clock::now() + 20s; !child && Clock::now() < until;) {
      if (m.held) {
        SuspendThread(launcher.thread());
        // A thread stops some time after it is asked to; reading its
        // registers waits until it has.
        CONTEXT registers{};
        registers.ContextFlags = CONTEXT_CONTROL;
        GetThreadContext(launcher.thread(), &registers);
      }
      for (const ProcessTree::Running& r : tree.running())
        if (r.depth >= m.depth) child = r.id;
      if (m.held && !child) ResumeThread(launcher.thread());
      if (!child && WaitForSingleObject(launcher.process(), 0) != WAIT_TIMEOUT) break;
    }
    DWORD launcherStatus = STILL_ACTIVE;
    GetExitCodeProcess(launcher.process(), &launcherStatus);
    ASSERT_TRUE(child) << "no process of the launcher's seen; its exit status: " << launcherStatus;
    if (m.depth == 1) {
      // Not only once its launcher has got round to it: from the start. (The
      // launcher itself is in no job here, so any job is the launcher's.)
      HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, *child);
      BOOL inJob = FALSE;
      EXPECT_TRUE(process && IsProcessInJob(process, nullptr, &inJob) && inJob);
      if (process) CloseHandle(process);
    }
    // Killed where it stands: a launcher still held has not got any further.
    std::this_thread::sleep_for(m.after);
    TreeEnd end = tree.end(5s);
    std::string outlived;
    for (const std::string& name : end.outlived) outlived += "\n  " + name;
    EXPECT_TRUE(end.outlived.empty()) << "still running 5 s after the launcher was killed:" << outlived;
    EXPECT_TRUE(end.unended.empty());
  }
}

// Runs this test program in a role ("--start" or "--launch" in main.cpp)
// inside a job that kills everything in it when closed, as a launcher or a
// terminal may run the setup; the job allows children to break away or not.
// Returns the role's exit status; the job is closed on return, once
// beforeClosing has returned.
long runInsideKillingJob(const std::wstring& arguments, bool breakawayAllowed,
                         const std::function<void()>& beforeClosing = [] {}) {
  win32::Handle job(CreateJobObjectW(nullptr, nullptr));
  if (!job.valid()) return -2;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags =
      JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | (breakawayAllowed ? JOB_OBJECT_LIMIT_BREAKAWAY_OK : 0);
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
    return -2;
  wchar_t self[MAX_PATH * 4];
  std::wstring commandLine = L"\"" + std::wstring(self, GetModuleFileNameW(nullptr, self, MAX_PATH * 4)) +
                             L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                      nullptr, &startup, &info))
    return -2;
  win32::Handle process(info.hProcess), thread(info.hThread);
  if (!AssignProcessToJobObject(job.get(), process.get())) {
    TerminateProcess(process.get(), 1);
    return -2;
  }
  ResumeThread(thread.get());
  if (WaitForSingleObject(process.get(), 30000) != WAIT_OBJECT_0) return -1;
  DWORD status = 0;
  GetExitCodeProcess(process.get(), &status);
  beforeClosing();
  return static_cast<long>(status);
}

// Run inside someone else's killing job: a program only started leaves that
// job where it may, so closing the job does not close it; where it may not,
// it is still started. A waited-for child runs even where our own job cannot
// be nested in the outer one.
TEST_F(LauncherTest, InsideAnOuterJobStartedProgramsOutliveItAndWaitedOnesStillRun) {
  const std::string report = temp_.path() + "\\outer.txt";
  const std::wstring arguments = L"--start \"" + echoChild() + L"\" tofile \"" + win32::widen(report) +
                                 L"\" job sleep 2000 out late";
  // Out of the job: closing it does not stop it.
  ASSERT_EQ(runInsideKillingJob(arguments, true), 0);
  EXPECT_TRUE(waitUntil([&] { return readAll(report) == "job=0\nlate"; }, 15s)) << readAll(report);
  // Not allowed out: inside it, but started.
  ASSERT_TRUE(DeleteFileW(win32::widen(report).c_str()));
  EXPECT_EQ(runInsideKillingJob(arguments, false,
                                [&] { EXPECT_TRUE(waitUntil([&] { return readAll(report) == "job=1\n"; }, 15s)); }),
            0);
  for (bool breakawayAllowed : {true, false}) {
    SCOPED_TRACE(breakawayAllowed ? "a waited-for child, breakaway allowed" : "a waited-for child");
    EXPECT_EQ(runInsideKillingJob(L"--launch \"" + echoChild() + L"\" job", breakawayAllowed), 0);
  }
}

// Environment entries: "NAME=value", the per-drive folders "=C:=C:\dir" included.
std::vector<std::wstring> entriesOf(const std::string& output) {
  std::vector<std::wstring> entries;
  for (size_t start = 0, end; (end = output.find('\0', start)) != std::string::npos; start = end + 1)
    entries.push_back(win32::widen(output.substr(start, end - start)));
  return entries;
}

std::vector<std::wstring> ourEnvironment() {
  std::vector<std::wstring> entries;
  wchar_t* environment = GetEnvironmentStringsW();
  for (const wchar_t* p = environment; *p; p += lstrlenW(p) + 1) entries.emplace_back(p);
  FreeEnvironmentStringsW(environment);
  return entries;
}

// The name in upper case, as Windows compares names.
std::wstring upperName(const std::wstring& entry) {
  std::wstring name = entry.substr(0, entry.find(L'=', 1));
  for (wchar_t& c : name) c = towupper(c);
  return name;
}

TEST_F(LauncherTest, EnvironmentChangesReachTheChildInWindowsOrderAndTheLookupStaysOnOurPath) {
  ScopedVariable stale(L"KESTRUNE_TEST_STALE", L"old");
  // The per-drive current folders are entries too, and must travel along.
  ScopedVariable drive(L"=K:", L"K:\\kept");
  ASSERT_EQ(variable(L"=K:"), L"K:\\kept");
  const std::wstring elsewhere = madeFolder(win32::widen(temp_.path()) + L"\\elsewhere");
  PlantedCopy planted(elsewhere + L"\\planted.exe");
  ASSERT_TRUE(planted.copied());

  using Changes = EnvironmentChanges;
  struct Case {
    const char* name;
    Changes changes;
  };
  const Case cases[] = {
      {"removed, named in another letter case", {{"kestrune_test_stale", std::nullopt}}},
      {"set, the value taken literally", {{"KESTRUNE_TEST_NEW", "值 ;%PATH% \"x\""}}},
      {"Path replaces PATH: one entry, its spelling kept",
       {{"Path", win32::narrow(elsewhere)}, {"KESTRUNE_TEST_STALE", std::nullopt}}},
      {"removing what is not there", {{"KESTRUNE_TEST_NEVER_SET", std::nullopt}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // What the child should get: ours with the changes, spelled as ours where
    // the variable was there.
    std::vector<std::wstring> expected = ourEnvironment();
    for (const auto& [name, value] : c.changes) {
      std::wstring spelled = win32::widen(name);
      for (const std::wstring& entry : expected)
        if (upperName(entry) == upperName(spelled + L"=")) spelled = entry.substr(0, entry.find(L'=', 1));
      std::erase_if(expected, [&](const std::wstring& e) { return upperName(e) == upperName(spelled + L"="); });
      if (value) expected.push_back(spelled + L"=" + win32::widen(*value));
    }

    ProcessSpec spec;
    spec.program = "echo_child";  // on our PATH only, in the third case
    spec.args = {"env"};
    spec.capture = Capture::Stdout;
    spec.environmentChanges = c.changes;
    ProcessOutcome outcome = launcher_.run(spec);
    ASSERT_TRUE(outcome.error.ok()) << outcome.error.message();
    std::vector<std::wstring> received = entriesOf(outcome.output);

    // Wine takes the variables it manages itself (WINE*, SystemDrive,
    // SystemRoot) out of a new process's block and puts them back at its end;
    // Windows passes the block as it is.
    std::vector<std::wstring> ordered;
    for (const std::wstring& entry : received) {
      std::wstring name = upperName(entry);
      if (name.rfind(L"WINE", 0) != 0 && name != L"SYSTEMDRIVE" && name != L"SYSTEMROOT")
        ordered.push_back(name);
    }
    ASSERT_GT(ordered.size(), 10u);
    for (size_t i = 1; i < ordered.size(); ++i)
      EXPECT_LT(ordered[i - 1], ordered[i]) << "out of order or twice: " << win32::narrow(ordered[i]);
    std::sort(expected.begin(), expected.end());
    std::sort(received.begin(), received.end());
    EXPECT_EQ(received, expected);
  }

  // A program on the child's PATH but not on ours is not found.
  ProcessSpec spec;
  spec.program = "planted";
  spec.environmentChanges = {{"PATH", win32::narrow(elsewhere)}};
  EXPECT_EQ(launcher_.run(spec).error.message(),
            "exec: \"planted\": executable file not found in %PATH%");
  EXPECT_EQ(launcher_.start(spec).message(),
            "exec: \"planted\": executable file not found in %PATH%");
}

// Where a bare name is looked for.
class LookupTest : public ::testing::Test {
 protected:
  // "print" from whatever the name started: which exe it was.
  std::optional<std::string> startedExe(const std::string& name) {
    ProcessSpec spec;
    spec.program = name;
    spec.args = {"print"};
    spec.capture = Capture::Stdout;
    ProcessOutcome outcome = launcher_.run(spec);
    if (outcome.error.failed()) {
      lastError_ = outcome.error;
      return std::nullopt;
    }
    auto printed = parsePrinted(outcome.output);
    if (!printed) return std::nullopt;
    return printed->exe;
  }

  std::wstring folder(const wchar_t* name) {
    std::wstring path = win32::widen(temp_.path()) + L"\\" + name;
    CreateDirectoryW(path.c_str(), nullptr);
    return path;
  }

  TempFolder temp_;
  win32::Win32ProcessLauncher launcher_;
  Error lastError_;
};

TEST_F(LookupTest, AProgramPlantedInTheCurrentFolderOrBesideUsIsNeverStarted) {
  std::wstring downloads = folder(L"下载");
  ScopedCurrentFolder current(downloads);
  PlantedCopy plantedHere(downloads + L"\\whoami.exe");
  PlantedCopy plantedBesideUs(ownFolder() + L"\\whoami.exe");
  PlantedCopy onlyHere(downloads + L"\\kestrune-planted.exe");
  PlantedCopy onlyBesideUs(ownFolder() + L"\\kestrune-planted.exe");
  ASSERT_TRUE(plantedHere.copied() && plantedBesideUs.copied());
  ASSERT_TRUE(onlyHere.copied() && onlyBesideUs.copied());

  struct Case {
    std::string name;
    bool onPath;  // false: nowhere but in the planted places
  };
  const Case cases[] = {
      {"whoami", true},
      {"whoami.exe", true},
      {"kestrune-planted", false},
      {"kestrune-planted.exe", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessSpec spec;
    spec.program = c.name;
    spec.capture = Capture::Stdout;
    ProcessOutcome outcome = launcher_.run(spec);
    // echo_child names itself when started without arguments.
    EXPECT_EQ(outcome.output.find("echo_child"), std::string::npos) << outcome.output;
    if (c.onPath) {
      EXPECT_TRUE(outcome.error.ok()) << outcome.error.message();
      EXPECT_FALSE(outcome.output.empty());
    } else {
      EXPECT_EQ(outcome.error.text(),
                "exec: \"" + c.name + "\": executable file not found in %PATH%");
    }
  }
}

TEST_F(LookupTest, SearchesThePathFoldersInOrderWithThePathextExtensions) {
  std::wstring first = folder(L"第一");
  std::wstring second = folder(L"second dir");
  std::wstring relative = folder(L"relative");
  PlantedCopy firstCom(first + L"\\tool.com");
  PlantedCopy secondExe(second + L"\\tool.exe");
  PlantedCopy firstBoth(first + L"\\both.exe");
  PlantedCopy firstBothCom(first + L"\\both.com");
  PlantedCopy secondOnly(second + L"\\later.exe");
  PlantedCopy firstDotted(first + L"\\dotted.v2.exe");
  PlantedCopy inRelative(relative + L"\\inrelative.exe");
  CreateDirectoryW((first + L"\\notafile.exe").c_str(), nullptr);
  PlantedCopy secondFile(second + L"\\notafile.exe");
  ScopedCurrentFolder current(win32::widen(temp_.path()));

  struct Case {
    std::wstring path;
    std::wstring pathext;
    std::string name;
    std::wstring expected;  // empty: not found
  };
  const std::wstring both = first + L";" + second;
  const std::wstring windows = L"C:\\windows\\system32";
  const Case cases[] = {
      {both, L".COM;.EXE", "later", secondOnly.path()},
      {both, L".COM;.EXE", "tool", firstCom.path()},  // folder order before extension order
      {both, L".EXE;.COM", "tool", firstCom.path()},
      {both, L".EXE;.COM", "both", firstBoth.path()},  // extension order within a folder
      {both, L".COM;.EXE", "both", firstBothCom.path()},
      {both, L"EXE", "later", secondOnly.path()},            // an entry without its dot
      {both, L".COM", "later", L""},                         // .exe not executable here
      {both, L".COM;.EXE", "later.exe", secondOnly.path()},  // the name as given
      {both, L".COM;.EXE", "dotted.v2", firstDotted.path()},
      {both, L".COM;.EXE", "notafile", secondFile.path()},  // a folder is passed over
      {L"\"" + second + L"\";" + windows, L".EXE", "later", secondOnly.path()},
      {L";;" + first + L"\\;", L".EXE", "both", firstBoth.path()},
      // Relative entries would search the current folder's subfolders.
      {L"relative;.\\relative;" + windows, L".EXE", "inrelative", L""},
      {L"", L".EXE", "later", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(win32::narrow(L"PATH=" + c.path + L" PATHEXT=" + c.pathext) + " name " + c.name);
    ScopedVariable path(L"PATH", c.path);
    ScopedVariable pathext(L"PATHEXT", c.pathext);
    auto exe = startedExe(c.name);
    if (c.expected.empty()) {
      EXPECT_FALSE(exe) << *exe;
      EXPECT_EQ(lastError_.text(), "exec: \"" + c.name + "\": executable file not found in %PATH%");
      EXPECT_EQ(lastError_.systemCode(), static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND));
    } else {
      ASSERT_TRUE(exe) << lastError_.text();
      EXPECT_TRUE(sameFile(*exe, c.expected)) << *exe;
    }
  }
}

TEST_F(LookupTest, ANameWithAFolderIsUsedAsItIs) {
  std::wstring elsewhere = folder(L"别处 folder");
  PlantedCopy tool(elsewhere + L"\\tool.exe");
  PlantedCopy onPath(folder(L"onpath") + L"\\tool.exe");
  HANDLE text = CreateFileW((elsewhere + L"\\text.exe").c_str(), GENERIC_WRITE, 0, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  WriteFile(text, "not a program", 13, &written, nullptr);
  CloseHandle(text);
  ScopedVariable path(L"PATH", win32::widen(temp_.path()) + L"\\onpath");
  ScopedCurrentFolder current(win32::widen(temp_.path()));

  std::string full = win32::narrow(tool.path());
  std::string forward = full;
  for (char& c : forward)
    if (c == '\\') c = '/';
  EXPECT_TRUE(sameFile(startedExe(full).value_or(""), tool.path()));
  EXPECT_TRUE(sameFile(startedExe(forward).value_or(""), tool.path()));
  EXPECT_TRUE(sameFile(startedExe("别处 folder\\tool.exe").value_or(""), tool.path()));

  struct Failure {
    std::string program;
    DWORD code;
  };
  const Failure failures[] = {
      // No extension is added to a path, and PATH is not searched for it.
      {win32::narrow(elsewhere + L"\\tool"), ERROR_FILE_NOT_FOUND},
      {win32::narrow(elsewhere + L"\\missing.exe"), ERROR_FILE_NOT_FOUND},
      {".\\tool.exe", ERROR_FILE_NOT_FOUND},
      {win32::narrow(elsewhere + L"\\text.exe"), ERROR_BAD_EXE_FORMAT},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.program);
    EXPECT_FALSE(startedExe(f.program));
    EXPECT_EQ(lastError_.systemCode(), f.code) << lastError_.text();
    EXPECT_EQ(lastError_.message().rfind("exec: \"", 0), 0u) << lastError_.text();
  }
}

}  // namespace
}  // namespace kestrune
