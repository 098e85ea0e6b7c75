#include "platform/win32/process_win.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cwchar>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/format.h"
#include "platform/busy_wait.h"
#include "platform/command_line.h"
#include "platform/program_search.h"
#include "platform/win32/environment_variable.h"
#include "platform/win32/handle.h"
#include "platform/win32/system_error.h"
#include "platform/win32/wide.h"
#include "platform/win32/win32.h"
// clang-format off
#include <tlhelp32.h>
// clang-format on

namespace kestrune::win32 {

namespace {

using Clock = std::chrono::steady_clock;

// The status a child killed at its time limit ends with.
constexpr UINT kKilledStatus = 1;
// Once the child has ended and its job has been emptied, the pipe reaches its
// end at once; this only bounds the wait for a writer that escaped the job.
constexpr std::chrono::milliseconds kDrainGrace{5000};

// "exec: "NAME": step: system text", keeping the number.
Error stepError(std::string_view program, std::string_view step, DWORD code) {
  std::string message = "exec: " + quoted(program) + ": ";
  if (!step.empty()) {
    message += step;
    message += ": ";
  }
  message += systemMessage(code);
  return Error::make(std::move(message), code);
}

bool isFile(const std::string& path) {
  DWORD attributes = GetFileAttributesW(widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A bare name looked up in the PATH folders only, never in the current folder
// or beside our exe, where a downloaded powershell.exe or git.exe could be
// waiting: that is why neither SearchPathW nor CreateProcessW's own search is
// used.
std::optional<std::string> searchPath(std::string_view name) {
  return findProgramOnPath(name, environmentVariable("PATH").value_or(""),
                           environmentVariable("PATHEXT").value_or(""), isFile);
}

// The file to start. A name with a folder in it is the caller's choice and is
// used as it is.
Result<std::wstring> resolveProgram(const std::string& program) {
  if (program.find_first_of("\\/:") != std::string::npos) return widen(program);
  if (std::optional<std::string> found = searchPath(program)) return widen(*found);
  return Error::make("exec: " + quoted(program) + ": executable file not found in %PATH%",
                     ERROR_FILE_NOT_FOUND);
}

// Environment names compare as Windows compares them: ordinal, any letter case.
int compareNames(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) -
         CSTR_EQUAL;
}

// The name of a "NAME=value" entry. The per-drive folders ("=C:=C:\dir") are
// entries too; their name starts with the '='.
std::wstring_view entryName(std::wstring_view entry) {
  size_t equals = entry.find(L'=', 1);
  return entry.substr(0, equals == std::wstring_view::npos ? entry.size() : equals);
}

// Our own environment with the changes made, in the form CreateProcessW takes
// with CREATE_UNICODE_ENVIRONMENT: "NAME=value" entries, each ended by a zero,
// sorted by name without regard to case as Windows keeps them, and one more
// zero after the last.
std::wstring childEnvironment(const EnvironmentChanges& changes) {
  std::vector<std::wstring> entries;
  if (wchar_t* current = GetEnvironmentStringsW()) {
    for (const wchar_t* p = current; *p; p += wcslen(p) + 1) entries.emplace_back(p);
    FreeEnvironmentStringsW(current);
  }
  for (const auto& [name, value] : changes) {
    std::wstring wideName = widen(name);
    auto same = [&](const std::wstring& entry) {
      return compareNames(entryName(entry), wideName) == 0;
    };
    // A variable that is there keeps its spelling: Path stays Path, PATH stays PATH.
    auto found = std::find_if(entries.begin(), entries.end(), same);
    if (found != entries.end()) wideName = std::wstring(entryName(*found));
    entries.erase(std::remove_if(entries.begin(), entries.end(), same), entries.end());
    if (value) entries.push_back(wideName + L'=' + widen(*value));
  }
  std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    return compareNames(entryName(a), entryName(b)) < 0;
  });
  std::wstring block;
  for (const std::wstring& entry : entries) {
    block += entry;
    block += L'\0';
  }
  if (entries.empty()) block += L'\0';  // an empty block is still two zeros
  block += L'\0';
  return block;
}

// The one handle the child gets for every stream we do not capture; standard
// input always comes from here, so a child that asks a question gets an end of
// file instead of waiting for an answer nobody can give.
Handle openNul() {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return Handle(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
}

struct OutputPipe {
  Handle read;   // ours, overlapped, so one thread can wait for data and the child together
  Handle write;  // the child's, inheritable, ordinary blocking writes
};

// Anonymous pipes cannot be overlapped, so a named pipe with a name of our own:
// the first-instance flag means nobody else can have created it beforehand.
Error createOutputPipe(std::string_view program, OutputPipe& pipe) {
  static std::atomic<unsigned> counter{0};
  // Numbers through std::to_string: std::to_wstring would bring the C
  // library's whole wide printf into the exe.
  std::wstring name = widen("\\\\.\\pipe\\kestrune-output-" + std::to_string(GetCurrentProcessId()) + "-" +
                            std::to_string(++counter) + "-" + std::to_string(GetTickCount64()));
  pipe.read = Handle(CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 64 * 1024,
      0, nullptr));
  if (!pipe.read.valid()) return stepError(program, "create pipe", GetLastError());
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  // FILE_READ_ATTRIBUTES as on an anonymous pipe: some runtimes query the
  // handle's type and state before writing.
  pipe.write = Handle(CreateFileW(name.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, &inherit,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!pipe.write.valid()) return stepError(program, "open pipe", GetLastError());
  return {};
}

// The attribute list of a new process. Its handle list limits inheritance to
// exactly the given handles, so a process another thread starts meanwhile
// cannot pick up our pipe ends, nor our child any other inheritable handle of
// ours. Its job list creates the process inside the job: there is no moment
// at which it exists outside, so whenever we are killed, the job's closing
// takes it along.
class Attributes {
 public:
  Attributes(std::vector<HANDLE> inherited, HANDLE job)
      : handles_(std::move(inherited)), job_(job) {
    std::sort(handles_.begin(), handles_.end());
    handles_.erase(std::unique(handles_.begin(), handles_.end()), handles_.end());
  }
  ~Attributes() {
    if (initialized_) DeleteProcThreadAttributeList(list());
  }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;

  bool empty() const { return handles_.empty() && !job_; }

  Error init(std::string_view program) {
    DWORD count = (handles_.empty() ? 0 : 1) + (job_ ? 1 : 0);
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, count, 0, &size);
    storage_.resize(size);
    if (!InitializeProcThreadAttributeList(list(), count, 0, &size))
      return stepError(program, "attribute list", GetLastError());
    initialized_ = true;
    // The list keeps pointers to the values: they live as long as this.
    if (!handles_.empty() &&
        !UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   handles_.size() * sizeof(HANDLE), nullptr, nullptr))
      return stepError(program, "handle list", GetLastError());
    if (job_ && !UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, &job_,
                                           sizeof job_, nullptr, nullptr))
      return stepError(program, "job list", GetLastError());
    return {};
  }
  LPPROC_THREAD_ATTRIBUTE_LIST list() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
  }

 private:
  std::vector<HANDLE> handles_;
  HANDLE job_;
  std::vector<unsigned char> storage_;
  bool initialized_ = false;
};

struct Started {
  Handle process;
  Handle outputRead;  // valid when output is captured
  Error error;
};

// The job that holds a waited-for child and all it starts: it kills them all
// when the time limit passes, and when we go away without waiting (the last
// handle to it closes with us, also when we are killed).
Result<Handle> createJob(std::string_view program) {
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (!job.valid()) return stepError(program, "job object", GetLastError());
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  // A hidden child that crashes must end, not wait behind an error report
  // window nobody can see.
  limits.BasicLimitInformation.LimitFlags =
      JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                               sizeof limits))
    return stepError(program, "job object", GetLastError());
  return job;
}

bool inOuterJob() {
  BOOL inJob = FALSE;
  return IsProcessInJob(GetCurrentProcess(), nullptr, &inJob) && inJob;
}

// Creates the process, running at once. A waited-for run passes its job, which
// the process is created in (or none, where ours cannot be nested in the job
// we run in); one that is only started belongs to no job of ours and captures
// nothing. breakAway asks for it to leave the job our own process runs in.
Started createProcess(const ProcessSpec& spec, HANDLE job, bool waited, bool breakAway = false) {
  Started started;
  Result<std::wstring> resolved = resolveProgram(spec.program);
  if (!resolved.ok()) {
    started.error = resolved.error;
    return started;
  }
  std::wstring commandLine = widen(buildCommandLine(spec.program, spec.args));

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  DWORD flags = 0;
  if (spec.hiddenWindow) {
    startup.StartupInfo.dwFlags |= STARTF_USESHOWWINDOW;
    startup.StartupInfo.wShowWindow = SW_HIDE;
  }
  if (breakAway) flags |= CREATE_BREAKAWAY_FROM_JOB;
  if (spec.newConsole) {
    flags |= CREATE_NEW_CONSOLE;
  } else if (spec.hiddenWindow) {
    // A console program started by our GUI process would otherwise get a
    // console window of its own; GUI programs ignore the flag.
    flags |= CREATE_NO_WINDOW;
  }

  // A program in a console of its own is one the user types into: its streams
  // are that console's, and nothing is inherited.
  bool redirect = !spec.newConsole;
  Handle nul;
  OutputPipe pipe;
  std::vector<HANDLE> inherited;
  if (redirect) {
    nul = openNul();
    if (!nul.valid()) {
      started.error = stepError(spec.program, "open NUL", GetLastError());
      return started;
    }
    Capture capture = waited ? spec.capture : Capture::None;
    if (capture != Capture::None) {
      started.error = createOutputPipe(spec.program, pipe);
      if (started.error.failed()) return started;
    }
    HANDLE out = capture == Capture::None ? nul.get() : pipe.write.get();
    HANDLE err = capture == Capture::StdoutAndStderr ? pipe.write.get() : nul.get();
    startup.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nul.get();
    startup.StartupInfo.hStdOutput = out;
    startup.StartupInfo.hStdError = err;
    inherited = {nul.get(), out, err};
  }
  Attributes attributes(std::move(inherited), job);
  if (!attributes.empty()) {
    started.error = attributes.init(spec.program);
    if (started.error.failed()) return started;
    startup.lpAttributeList = attributes.list();
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }

  // Without changes the child simply inherits ours.
  std::wstring environment;
  if (!spec.environmentChanges.empty()) {
    environment = childEnvironment(spec.environmentChanges);
    flags |= CREATE_UNICODE_ENVIRONMENT;
  }

  std::wstring folder = spec.workingFolder.empty() ? std::wstring() : widen(spec.workingFolder);
  PROCESS_INFORMATION info{};
  // A program file just written (the downloaded extractor, a claude.exe just
  // unpacked) may be held by a scanner reading it through: its start is then
  // refused as a sharing violation, and tried again as the file calls are.
  const DWORD code = waitingWhileBusy(
      [&]() -> DWORD {
        std::wstring line = commandLine;  // CreateProcessW may write into it
        return CreateProcessW(resolved.value.c_str(), line.data(), nullptr, nullptr, redirect, flags,
                              environment.empty() ? nullptr : environment.data(),
                              folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo, &info)
                   ? ERROR_SUCCESS
                   : GetLastError();
      },
      [](DWORD code) -> std::uint64_t { return heldByAnother(code) ? kNewFileHolderWaitMs : 0; });
  if (code != ERROR_SUCCESS) {
    started.error = stepError(narrow(resolved.value), "", code);
    return started;
  }
  started.process = Handle(info.hProcess);
  Handle thread(info.hThread);  // not needed: closed at once
  // Our copy of the write end must go, or the pipe never reaches its end.
  started.outputRead = std::move(pipe.read);
  return started;
}

std::int64_t createdAt(HANDLE process) {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return -1;
  return static_cast<std::int64_t>(created.dwHighDateTime) << 32 | created.dwLowDateTime;
}

// Ends the process and every process it started, found through their parents'
// ids: for a child that had to run outside a job of ours, which no job ends.
// A process created before the one named as its parent is not its child but
// a stranger that reuses an ended parent's id. The list is taken again while
// it grows, for what was started in the meantime.
void terminateTree(HANDLE process) {
  struct Member {
    DWORD id;
    std::int64_t created;
  };
  std::vector<Member> tree = {{GetProcessId(process), createdAt(process)}};
  for (std::size_t known = 0; known != tree.size();) {
    known = tree.size();
    Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid()) break;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry)) {
      const DWORD id = entry.th32ProcessID;
      if (std::any_of(tree.begin(), tree.end(), [id](const Member& m) { return m.id == id; })) continue;
      auto parent = std::find_if(tree.begin(), tree.end(),
                                 [&](const Member& m) { return m.id == entry.th32ParentProcessID; });
      if (parent == tree.end()) continue;
      Handle child(OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
      if (!child.valid()) continue;
      const std::int64_t created = createdAt(child.get());
      if (created < parent->created) continue;
      TerminateProcess(child.get(), kKilledStatus);
      tree.push_back({id, created});
    }
  }
  TerminateProcess(process, kKilledStatus);
}

// Ends the child and all it started: through its job, or, where it runs
// outside one of ours, through its tree of processes.
void endAll(HANDLE process, HANDLE job) {
  if (!job || !TerminateJobObject(job, kKilledStatus)) terminateTree(process);
}

// Reads the captured output (when pipe is set) while waiting for the child,
// both on this thread through one wait, until the child has ended and the pipe
// has reached its end. Returns whether the time limit killed the child.
bool waitAndRead(HANDLE process, HANDLE job, HANDLE pipe, HANDLE readDone,
                 std::chrono::milliseconds timeLimit, std::string& output) {
  OVERLAPPED overlapped{};
  overlapped.hEvent = readDone;
  char buffer[64 * 1024];
  bool reading = pipe != nullptr;
  bool pending = false;
  bool exited = false;
  bool killed = false;
  const bool limited = timeLimit.count() > 0;
  const Clock::time_point deadline = Clock::now() + timeLimit;
  Clock::time_point drainUntil{};

  auto millisecondsUntil = [](Clock::time_point when) -> DWORD {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(left, INFINITE - 1));
  };

  for (;;) {
    if (reading && !pending) {
      // Even a read that completes at once reports through the event.
      if (ReadFile(pipe, buffer, sizeof buffer, nullptr, &overlapped) ||
          GetLastError() == ERROR_IO_PENDING)
        pending = true;
      else
        reading = false;  // ERROR_BROKEN_PIPE is the ordinary end; any other failure ends it too
    }
    if (exited && !reading) break;

    HANDLE waitOn[2];
    DWORD count = 0;
    if (reading) waitOn[count++] = readDone;
    if (!exited) waitOn[count++] = process;
    DWORD timeout = INFINITE;
    if (!exited && limited && !killed) timeout = millisecondsUntil(deadline);
    if (exited) timeout = millisecondsUntil(drainUntil);

    DWORD woke = WaitForMultipleObjects(count, waitOn, FALSE, timeout);
    if (woke == WAIT_TIMEOUT) {
      if (!exited) {
        // Kills the grandchildren too, which also closes their copies of the pipe.
        killed = true;
        endAll(process, job);
      } else {
        CancelIoEx(pipe, &overlapped);
        DWORD got = 0;
        if (GetOverlappedResult(pipe, &overlapped, &got, TRUE)) output.append(buffer, got);
        reading = false;
      }
    } else if (woke >= WAIT_OBJECT_0 && woke < WAIT_OBJECT_0 + count) {
      HANDLE signalled = waitOn[woke - WAIT_OBJECT_0];
      if (signalled == process) {
        exited = true;
        // Whatever the child left running would die with the job when we
        // return anyway; ending it now lets the pipe reach its end.
        endAll(process, job);
        drainUntil = Clock::now() + kDrainGrace;
      } else {
        DWORD got = 0;
        pending = false;
        if (GetOverlappedResult(pipe, &overlapped, &got, FALSE))
          output.append(buffer, got);
        else
          reading = false;
      }
    } else {
      // The wait itself failed: nothing sensible is left to wait for.
      if (!exited) {
        killed = true;
        endAll(process, job);
        WaitForSingleObject(process, INFINITE);
        exited = true;
      }
      if (pending) {
        CancelIoEx(pipe, &overlapped);
        DWORD got = 0;
        GetOverlappedResult(pipe, &overlapped, &got, TRUE);
      }
      break;
    }
  }
  return killed;
}

}  // namespace

ProcessOutcome Win32ProcessLauncher::run(const ProcessSpec& spec) {
  ProcessOutcome outcome;
  Handle readDone(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!readDone.valid()) {
    outcome.error = stepError(spec.program, "create event", GetLastError());
    return outcome;
  }
  Result<Handle> job = createJob(spec.program);
  if (!job.ok()) {
    outcome.error = job.error;
    return outcome;
  }
  const Clock::time_point begun = Clock::now();
  Started started = createProcess(spec, job.value.get(), true);
  // Inside a job of someone else's that ours cannot be nested in (a job that
  // forbids it), the child runs without ours rather than not at all: the
  // system then refuses the creation in our job as access denied. Any other
  // failure (no such program, a full desktop heap) is the step's own, and
  // starting again without our job would only hide it.
  if (started.error.failed() && started.error.systemCode() == ERROR_ACCESS_DENIED && inOuterJob()) {
    Started unnested = createProcess(spec, nullptr, true);
    if (unnested.error.ok()) {
      started = std::move(unnested);
      job.value = Handle();
    }
  }
  if (started.error.failed()) {
    outcome.error = started.error;
    return outcome;
  }

  bool killed = waitAndRead(started.process.get(), job.value.get(), started.outputRead.get(),
                            readDone.get(), spec.timeLimit, outcome.output);
  outcome.killedAtLimit = killed;
  outcome.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begun);
  DWORD status = 0;
  if (!GetExitCodeProcess(started.process.get(), &status)) {
    outcome.error = stepError(spec.program, "exit status", GetLastError());
    return outcome;
  }
  outcome.exitCode = status;
  if (status != 0) {
    std::string message = "exit status " + std::to_string(status);
    if (killed)
      message += " (killed after the time limit of " + formatDuration(spec.timeLimit) + ")";
    outcome.error = Error::make(std::move(message));
  }
  return outcome;
}

Error Win32ProcessLauncher::start(const ProcessSpec& spec) {
  // Inside a job of whatever started us (some launchers and terminals run
  // programs in one that kills everything in it when they close), a program
  // only started leaves that job, so that Claude Code's window stays open.
  // A job that does not allow it refuses the creation as access denied: the
  // program is then started inside it. (Asking the job first is not enough:
  // some implementations report no limits for the caller's own job.)
  if (inOuterJob()) {
    Started started = createProcess(spec, nullptr, false, true);
    if (started.error.systemCode() != ERROR_ACCESS_DENIED) return started.error;
  }
  Started started = createProcess(spec, nullptr, false);
  return started.error;
}

std::optional<std::string> Win32ProcessLauncher::findProgram(const std::string& name) const {
  return searchPath(name);
}

}  // namespace kestrune::win32
