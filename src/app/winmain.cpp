// The program's entry: lock down DLL loading, turn away a Windows too old for
// Claude Code, make sure it is the only copy running, build the Win32
// services, run the setup (on a processor Claude Code runs on), or with
// --save-packages fill an offline folder.
// Whatever happens, the exit status is 0, except in a quiet run, whose exit
// status is the ExitCode of how it ended.
#include "platform/win32/win32.h"
// clang-format off
#include <commctrl.h>
// clang-format on

#include <chrono>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "installed/uninstall.h"
#include "platform/platform.h"
#include "platform/silent_dialogs.h"
#include "platform/win32/app_entries_win.h"
#include "platform/win32/clock_win.h"
#include "platform/win32/dialogs_win.h"
#include "platform/win32/digest_win.h"
#include "platform/win32/environment_win.h"
#include "platform/win32/files_win.h"
#include "platform/win32/http_win.h"
#include "platform/win32/invocation.h"
#include "platform/win32/process_win.h"
#include "platform/win32/processor_win.h"
#include "platform/win32/shell_win.h"
#include "platform/win32/single_instance.h"
#include "platform/win32/user_variables_win.h"
#include "platform/win32/window_system_win.h"
#include "setup/quiet.h"
#include "setup/save_packages.h"
#include "setup/sequence.h"
#include "setup/windows_version.h"

namespace {

// How long a quiet run waits for a copy already running: a whole setup on a
// slow line, but not a working day of a forgotten dialog.
constexpr std::chrono::minutes kQuietWaitForOtherCopy{30};

int exitStatus(kestrune::ExitCode code) { return static_cast<int>(code); }

// One dialog before the Win32 services are made: why Claude Code cannot run
// on this Windows, or why a second copy shows nothing. Everything it calls
// exists on Windows 7 SP1, so that the user there reads the reason instead of
// the loader's complaint.
void tellBeforeTheRun(const std::string& text, kestrune::IconKind icon) {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  kestrune::win32::Win32Dialogs dialogs;
  kestrune::DialogOptions options;
  options.title = kestrune::kProductTitle;
  options.icon = icon;
  if (icon == kestrune::IconKind::Error)
    (void)dialogs.error(text, options);
  else
    (void)dialogs.information(text, options);
}

}  // namespace

// What std::terminate calls, in place of the C++ library's own, which writes
// the exception's demangled type to the standard error that a window program
// does not have and then aborts. Both end the process alike; the library's
// brings its demangler, 45 KB of the exe, with it.
namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // We run from the user's Downloads folder, where a planted DLL named like a
  // system one would otherwise be loaded: from here on, System32 only.
  // Windows 7 has the call only with an update, and the exe must start
  // without it to say that this Windows is too old, so it is looked up.
  using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
  auto setDefaultDllDirectories = reinterpret_cast<SetDefaultDllDirectoriesFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories")));
  if (setDefaultDllDirectories && !setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) return 0;
  SetDllDirectoryW(L"");

  const std::vector<std::string> args = kestrune::win32::commandLineArguments();
  kestrune::RunOptions options = kestrune::readRunOptions(args);
  const bool quiet = options.quiet;
  // Nobody is there to dismiss the system's own message boxes either (no
  // disk in a drive, a program that crashed): their callers get the error.
  if (quiet) SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);

  // Claude Code crashes on older builds: say so before anything is
  // downloaded or written.
  const kestrune::WindowsVersion version = kestrune::win32::realWindowsVersion();
  if (!kestrune::runsClaudeCode(version)) {
    if (quiet) return exitStatus(kestrune::ExitCode::WindowsTooOld);
    tellBeforeTheRun(kestrune::windowsTooOldText(version), kestrune::IconKind::Error);
    return 0;
  }
  // Every Windows that Claude Code runs on has it.
  if (!setDefaultDllDirectories) return quiet ? exitStatus(kestrune::ExitCode::OtherFailure) : 0;

  // A copy already running owns the log and the downloads: leave them alone.
  // A quiet run, started by a script that may have started it twice, waits
  // for it instead of turning it to the front.
  if (!kestrune::win32::claimOnlyCopy(quiet ? kQuietWaitForOtherCopy : std::chrono::milliseconds{})) {
    if (quiet) return exitStatus(kestrune::ExitCode::AnotherCopyRunning);
    if (!kestrune::win32::bringRunningCopyForward())
      tellBeforeTheRun(std::string(kestrune::kAlreadyRunningText), kestrune::IconKind::Info);
    return 0;
  }

  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);

  kestrune::win32::Win32Dialogs windowed;
  // Nothing is asked or shown in a quiet run.
  kestrune::SilentDialogs silent;
  kestrune::Dialogs& dialogs = quiet ? static_cast<kestrune::Dialogs&>(silent) : windowed;
  kestrune::win32::Win32Files files;
  kestrune::win32::Win32Environment environment;
  kestrune::win32::Win32Clock clock;
  kestrune::win32::Win32WindowSystem windows;
  kestrune::win32::Win32HttpClient http;
  kestrune::win32::Win32ProcessLauncher processes;
  kestrune::win32::Win32Digests digests(files);
  // Destroyed before the program returns, it waits for the announcement of
  // the environment change, which Windows would otherwise cut off.
  kestrune::win32::Win32UserVariables userVariables;
  kestrune::win32::Win32Shell shell;
  kestrune::win32::Win32AppEntries apps;
  kestrune::Platform platform{dialogs,   files,   environment,   clock, windows,
                              http,      processes, digests,     userVariables, shell, apps};

  // The packages of an offline folder are looked for beside the exe.
  const std::string programFolder = kestrune::win32::programFolder();
  const std::string programPath = kestrune::win32::programPath();
  // A path in a script means what it means in the folder the script runs in.
  for (std::string* path : {&options.keyFile, &options.logFile})
    if (!path->empty()) *path = kestrune::win32::fullPath(*path);
  if (kestrune::wantsUninstall(args)) {
    // The log of the setup is kept: the uninstall adds its lines to it.
    kestrune::Diagnostics log(files, clock, dialogs,
                              options.logFile.empty() ? kestrune::logPathIn(environment.tempDir()) : options.logFile);
    const kestrune::InstalledServices services{files, environment, processes, shell, userVariables, apps, digests,
                                               clock, dialogs, log, programPath};
    // The quiet one is what the entry's QuietUninstallString runs.
    if (quiet) return exitStatus(kestrune::runQuietUninstall(services));
    kestrune::runUninstall(services);
    return 0;
  }
  if (std::optional<std::string> save = kestrune::savePackagesFolder(args)) {
    const kestrune::ExitCode code = kestrune::runSavePackages(
        platform, save->empty() ? programFolder : kestrune::win32::fullPath(*save), programFolder, options);
    return quiet ? exitStatus(code) : 0;
  }

  // Claude Code's x64 build dies at its first start on a processor without
  // SSE4.2 and POPCNT: say so before anything is downloaded or written. (An
  // offline folder saved above is for other PCs, and may well be made on an
  // old one.)
  const kestrune::win32::Win32Cpuid cpuid;
  if (!kestrune::processorRunsClaudeCode(environment.nativeMachine(), cpuid)) {
    kestrune::DialogOptions options;
    options.title = kestrune::kProductTitle;
    options.icon = kestrune::IconKind::Error;
    if (!quiet) (void)dialogs.error(kestrune::processorTooOldText(cpuid), options);
    return quiet ? exitStatus(kestrune::ExitCode::WindowsTooOld) : 0;
  }

  kestrune::SetupSequence setup(platform, programFolder, programPath, options);
  setup.init();
  return setup.main();
}
