// A profile as a complete run leaves it, in memory: Claude Code, the
// portable Git, the Path entry, both shortcuts, the settings with the
// relay's values beside the user's own, the kept copy, the record and the
// entry; and the services the uninstall works through.
#pragma once

#include "base/json.h"
#include "build_constants.h"
#include "doubles/fake_digests.h"
#include "doubles/fake_processes.h"
#include "doubles/fake_shell.h"
#include "doubles/memory_app_entries.h"
#include "doubles/memory_system.h"
#include "doubles/memory_user_variables.h"
#include "doubles/scripted_dialogs.h"
#include "installed/install_record.h"
#include "installed/installed_services.h"
#include "installed/registration.h"

namespace kestrune::testing {

// A new object holds only paths and empty fakes; the files, record and entry appear once
// installEverything is called, so a test can also start from a profile with nothing installed. The
// process fallback captures this and the shell points at files, so the object has to stay at the
// address where it was built.
struct InstalledProfile {
  InstalledProfile() {
    env.variables["LOCALAPPDATA"] = local;
    // Shell and file system share one set of files, so a shortcut removed in one is gone for the
    // other.
    shell.files = &files;
    // claudeAnswer is read at each call and not when the fallback is set, so a test can change the
    // version, or reset it to make claude.exe fail, after installing. Other programs fail with
    // exit status 1.
    processes.setFallback([this](const ProcessSpec& spec) {
      if (spec.program == claudeExe && claudeAnswer) return ProcessOutcome{*claudeAnswer + "\n", {}};
      return ProcessOutcome{"", Error::make("exit status 1")};
    });
  }

  // Everything a complete run leaves.
  void installEverything() {
    files.files[claudeExe] = "claude 2.1.296";
    files.directories.insert(git);
    files.files[git + "\\bin\\bash.exe"] = "bash";
    files.files[git + "\\usr\\bin\\ls.exe"] = "ls";
    // Our folder comes first and an unexpanded variable follows; the flag marks the value as
    // expandable, and removing our entry must keep both.
    userVariables.values["Path"] = {bin + ";%SystemRoot%\\tools", true};
    for (const std::string& path : {desktopShortcut, startShortcut}) {
      files.files[path] = "shortcut";
      // A shortcut needs both parts, the file and the link the shell reads from it. With the file
      // alone it counts as no shortcut of ours.
      shell.placed[path] = ourLink();
    }
    files.files[settings] = settingsText(std::string(relayBaseURL));
    files.files[kept] = "kestrune.exe";
    files.directories.insert(keptDir);
    // From here to the old settings backup are the user's files, which an uninstall has to leave.
    files.files[workspace + "\\我的文件.txt"] = "mine";
    files.files[home + "\\.claude\\history.jsonl"] = "history";
    files.files[home + "\\.claude.json"] = "{}";
    files.files[settings + ".bak-20250101-100000"] = "{}";
    // The record is filled before it is written and before the entry is made from it.
    record = recordOfCompleteRun();
    writeRecord();
    apps.entries[std::string(kAppEntryId)] = appEntryFor(record, kept, 1024);
  }
  // A test that changes record must call this again, as the uninstall reads the file and not the
  // member.
  void writeRecord() { files.files[recordPath] = json::serialize(recordToJSON(record)).value; }

  // The placed links and the record both take their target and arguments from here, so they match
  // until a test alters one.
  ShellLink ourLink() const {
    ShellLink link;
    link.target = "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";
    link.arguments = "-NoExit -Command \"& '" + claudeExe + "'\"";
    return link;
  }

  // The user's settings with the relay's values in them, pointing at baseURL.
  std::string settingsText(const std::string& baseURL) const {
    // MY_PROXY and theme are the user's; the other env values and the model are those the record
    // claims. Tests compare this text byte for byte, so spacing and key order matter.
    return "{\n  \"env\": {\n    \"ANTHROPIC_AUTH_TOKEN\": \"" + key + "\",\n    \"ANTHROPIC_BASE_URL\": \"" +
           baseURL + "\",\n    \"DISABLE_AUTOUPDATER\": \"1\",\n    \"MY_PROXY\": \"http://127.0.0.1:7890\"\n  },\n"
           "  \"model\": \"opus\",\n  \"theme\": \"dark\"\n}";
  }

  // Built from the paths and constants alone and touches no files, so it can be used without
  // installEverything.
  InstallRecord recordOfCompleteRun() const {
    InstallRecord r;
    r.kestruneVersion = std::string(kestruneVersion);
    r.installDate = "20250102";
    r.claudeExe = claudeExe;
    r.claudeVersion = std::string(targetVersion);
    r.claudeInstalled = true;
    r.portableGit = git;
    r.portableGitInstalled = true;
    r.gitBashUsed = git + "\\bin\\bash.exe";
    r.pathEntry = bin;
    r.pathAdded = true;
    for (const std::string& path : {desktopShortcut, startShortcut})
      r.shortcuts.push_back({path, ourLink().target, ourLink().arguments});
    r.settingsPath = settings;
    r.relayBaseURL = std::string(relayBaseURL);
    // The key goes in shortened, while settingsText holds it whole, so the two match only by their
    // ends.
    r.envWritten = {{"ANTHROPIC_AUTH_TOKEN", recordedSecret(key)},
                    {"ANTHROPIC_BASE_URL", std::string(relayBaseURL)},
                    {"DISABLE_AUTOUPDATER", "1"}};
    r.modelWritten = "opus";
    r.workspace = workspace;
    return r;
  }

  // Members are initialised in the order declared, and each path is built from ones above it, so
  // keep that order. The log and the services likewise come after the fakes they are built from.
  const std::string home = "C:\\Users\\测试";
  const std::string local = home + "\\AppData\\Local";
  const std::string bin = home + "\\.local\\bin";
  const std::string claudeExe = bin + "\\claude.exe";
  const std::string git = local + "\\Corvelune\\PortableGit";
  const std::string desktopShortcut = home + "\\Desktop\\Claude Code.lnk";
  const std::string startShortcut = home + "\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Claude Code.lnk";
  const std::string settings = home + "\\.claude\\settings.json";
  const std::string keptDir = local + "\\Corvelune\\Kestrune";
  const std::string kept = keptDir + "\\kestrune.exe";
  const std::string recordPath = keptDir + "\\install-record.json";
  const std::string workspace = home + "\\Desktop\\Claude Code工作区";
  const std::string key = "sk-abcdef1234567890";

  // What claude.exe prints when run; an empty optional means that it does not answer.
  std::optional<std::string> claudeAnswer = std::string(targetVersion) + " (Claude Code)";
  InstallRecord record;

  MemoryFiles files;
  FixedEnvironment env;
  FixedClock clock;
  FakeProcesses processes;
  FakeShell shell;
  MemoryUserVariables userVariables;
  MemoryAppEntries apps;
  FakeDigests digests;
  ScriptedDialogs dialogs;
  Diagnostics log{files, clock, dialogs, env.temp + "\\kestrune-debug.log"};
  // The last value is the running program's path. It differs from kept, so by default the run is
  // not the kept copy; tests set programPath to kept for that case.
  InstalledServices services{files, env, processes, shell, userVariables, apps, digests, clock, dialogs, log,
                             "D:\\下载\\kestrune.exe"};
};

}  // namespace kestrune::testing
