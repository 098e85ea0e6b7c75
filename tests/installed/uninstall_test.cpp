#include "installed/uninstall.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "config/claude_config.h"
#include "uninstall_fixture.h"

namespace kestrune {
namespace {

using namespace kestrune::testing;

std::vector<std::string> removedPaths(const UninstallPlan& plan) {
  std::vector<std::string> paths;
  for (const Removal& r : plan.removals) paths.push_back(r.path);
  return paths;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// What the record allows to be removed, against what is found: the setup's
// own work, unchanged, goes; what was there before, or was changed since, stays.
TEST(UninstallPlanTest, TheRecordAllowsOnlyWhatTheSetupMadeAndNobodyChanged) {
  enum Item { Claude, Git, Path, Desktop, StartMenu, Settings };
  struct Case {
    const char* name;
    std::function<void(InstalledProfile&)> change;
    std::vector<Item> kept;  // no longer removed
    std::string keptLine;    // a line of the kept list, in part
  };
  const Case cases[] = {
      {"nothing changed", [](InstalledProfile&) {}, {}, ""},
      {"claude.exe of another version", [](InstalledProfile& p) { p.claudeAnswer = "2.1.300 (Claude Code)"; },
       {Claude}, "现在的版本是 2.1.300 (Claude Code)，不是本工具安装的 2.1.296"},
      {"claude.exe that does not answer", [](InstalledProfile& p) { p.claudeAnswer.reset(); }, {Claude},
       "现在的版本是 （没有回答）"},
      {"claude.exe there before the setup",
       [](InstalledProfile& p) {
         p.record.claudeInstalled = false;
         p.writeRecord();
       },
       {Claude}, "安装前就有，不是本工具装的"},
      {"a Git for Windows the setup found",
       [](InstalledProfile& p) {
         p.record.portableGitInstalled = false;
         p.record.gitBashUsed = "C:\\Program Files\\Git\\bin\\bash.exe";
         p.writeRecord();
       },
       {Git}, "Git C:\\Program Files\\Git\\bin\\bash.exe：不是本工具下载的"},
      {"a Path entry there before",
       [](InstalledProfile& p) {
         p.record.pathAdded = false;
         p.writeRecord();
       },
       {Path}, "用户 Path 里的 C:\\Users\\测试\\.local\\bin：安装前就有"},
      {"a Path entry the user took out", [](InstalledProfile& p) { p.userVariables.values["Path"].text = "D:\\x"; },
       {Path}, ""},
      {"a shortcut pointed elsewhere",
       [](InstalledProfile& p) { p.shell.placed[p.desktopShortcut].arguments = "-NoExit -Command mine"; },
       {Desktop}, "已经改成指向别处"},
      {"a shortcut file that is no shortcut",
       [](InstalledProfile& p) {
         p.shell.placed.erase(p.desktopShortcut);
         p.files.files[p.desktopShortcut] = "text";
       },
       {Desktop}, "已经改成指向别处"},
      {"a shortcut the user deleted", [](InstalledProfile& p) { p.files.files.erase(p.startShortcut); },
       {StartMenu}, ""},
      {"settings pointed at another relay",
       [](InstalledProfile& p) { p.files.files[p.settings] = p.settingsText("https://other.example"); },
       {Settings}, "已改为连接别的服务"},
      {"settings that are no JSON", [](InstalledProfile& p) { p.files.files[p.settings] = "{ broken"; }, {Settings},
       "不是能读懂的 JSON"},
      {"settings without a value of ours",
       [](InstalledProfile& p) { p.files.files[p.settings] = "{\"theme\": \"dark\"}"; }, {Settings}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = std::make_unique<InstalledProfile>();
    p->installEverything();
    c.change(*p);
    UninstallPlan plan = lookBeforeUninstall(p->services);
    const std::pair<Item, std::string> all[] = {{Claude, p->claudeExe}, {Git, p->git},
                                                {Path, p->bin},         {Desktop, p->desktopShortcut},
                                                {StartMenu, p->startShortcut}, {Settings, p->settings}};
    std::vector<std::string> expected;
    for (const auto& [item, path] : all)
      if (std::find(c.kept.begin(), c.kept.end(), item) == c.kept.end()) expected.push_back(path);
    expected.push_back(p->keptDir);  // the entry, the copy and the record go whenever anything went
    EXPECT_EQ(removedPaths(plan), expected);
    if (!c.keptLine.empty()) EXPECT_NE(joined(plan.kept).find(c.keptLine), std::string::npos) << joined(plan.kept);
    // Looking changes nothing.
    EXPECT_TRUE(p->apps.entries.count(std::string(kAppEntryId)));
    EXPECT_TRUE(p->files.files.count(p->recordPath));
  }
}

// Without a record nothing but the entry and the copy is provably ours.
TEST(UninstallPlanTest, AMissingOrDamagedRecordRemovesOnlyTheEntryAndTheCopy) {
  struct Case {
    const char* name;
    std::optional<std::string> record;
    const char* says;
  };
  const Case cases[] = {{"missing", std::nullopt, "没有找到安装记录"},
                        {"damaged", std::string("{\"form\": 1}"), "安装记录已损坏"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = std::make_unique<InstalledProfile>();
    p->installEverything();
    if (c.record)
      p->files.files[p->recordPath] = *c.record;
    else
      p->files.files.erase(p->recordPath);
    UninstallPlan plan = lookBeforeUninstall(p->services);
    EXPECT_EQ(removedPaths(plan), std::vector<std::string>{p->keptDir});
    EXPECT_NE(joined(plan.kept).find(c.says), std::string::npos) << joined(plan.kept);
    EXPECT_NE(joined(plan.kept).find(p->claudeExe), std::string::npos) << joined(plan.kept);
    UninstallReport report = carryOutUninstall(p->services);
    EXPECT_TRUE(report.complete());
    EXPECT_TRUE(p->files.files.count(p->claudeExe));
    EXPECT_TRUE(p->files.files.count(p->git + "\\bin\\bash.exe"));
    EXPECT_TRUE(p->files.files.count(p->desktopShortcut));
    EXPECT_EQ(p->files.files[p->settings], p->settingsText(std::string(relayBaseURL)));
    EXPECT_EQ(p->userVariables.values["Path"].text, p->bin + ";%SystemRoot%\\tools");
    EXPECT_FALSE(p->files.files.count(p->kept));
    EXPECT_FALSE(p->apps.entries.count(std::string(kAppEntryId)));
  }
}

// A run that could make no workspace worked in the home folder, which is no
// workspace: the uninstall names none among what it keeps, whether the record
// names none or (an earlier record) the home folder.
TEST(UninstallPlanTest, ARecordWithoutAWorkspaceNamesNone) {
  for (const bool homeNamed : {false, true}) {
    SCOPED_TRACE(homeNamed ? "the home folder named" : "none named");
    auto p = std::make_unique<InstalledProfile>();
    p->installEverything();
    p->record.workspace = homeNamed ? p->home : std::string();
    p->writeRecord();
    UninstallPlan plan = lookBeforeUninstall(p->services);
    for (const std::string& line : plan.alwaysKept) EXPECT_EQ(line.find("工作区"), std::string::npos) << line;
    EXPECT_EQ(uninstallQuestionText(plan).find(p->home + " 和里面的所有文件"), std::string::npos)
        << uninstallQuestionText(plan);
    EXPECT_NE(joined(plan.alwaysKept).find("排查日志 "), std::string::npos) << joined(plan.alwaysKept);
  }
}

// A record that names other places than this profile's (edited, or carried
// from a profile since moved) would have the uninstall delete whatever it
// names: it is no record of ours.
TEST(UninstallPlanTest, ARecordNamingOtherPlacesIsNoRecord) {
  struct Case {
    const char* name;
    std::function<void(InstallRecord&)> change;
  };
  const Case cases[] = {
      {"the portable Git elsewhere", [](InstallRecord& r) { r.portableGit = "C:\\Windows"; }},
      {"claude.exe elsewhere", [](InstallRecord& r) { r.claudeExe = "C:\\Windows\\explorer.exe"; }},
      {"the settings elsewhere", [](InstallRecord& r) { r.settingsPath = "D:\\other\\settings.json"; }},
      {"a Path entry that is not claude.exe's folder", [](InstallRecord& r) { r.pathEntry = "C:\\Windows"; }},
      {"a shortcut that is no Claude Code.lnk", [](InstallRecord& r) { r.shortcuts[0].path = "C:\\boot.ini"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = std::make_unique<InstalledProfile>();
    p->installEverything();
    c.change(p->record);
    p->writeRecord();
    UninstallPlan plan = lookBeforeUninstall(p->services);
    EXPECT_EQ(removedPaths(plan), std::vector<std::string>{p->keptDir});
    EXPECT_NE(joined(plan.kept).find("安装记录已损坏"), std::string::npos) << joined(plan.kept);
  }
}

// Without full profile folders every path would be relative to wherever the
// program was started: nothing is looked at or removed.
TEST(UninstallTest, AnUnknownProfileChangesNothing) {
  InstalledProfile p;
  p.installEverything();
  p.env.variables["LOCALAPPDATA"] = "AppData\\Local";
  const auto before = p.files.files;
  UninstallReport report = carryOutUninstall(p.services);
  EXPECT_FALSE(report.complete());
  auto after = p.files.files;
  after.erase(p.log.logPath());  // which says why
  EXPECT_EQ(after, before);
  runUninstall(p.services);
  ASSERT_EQ(p.dialogs.calls.size(), 1u);
  EXPECT_EQ(p.dialogs.calls[0].kind, "error");
  EXPECT_EQ(p.dialogs.calls[0].text, kProfileUnknownText);
  EXPECT_EQ(p.files.files.count(p.claudeExe), 1u);
}

TEST(UninstallTest, RemovesWhatIsOursAndKeepsTheRest) {
  InstalledProfile p;
  p.installEverything();
  p.files.files[p.claudeExe + ".old-1"] = "an older one, set aside";
  UninstallReport report = carryOutUninstall(p.services);
  EXPECT_TRUE(report.complete()) << joined(report.failed);

  for (const std::string& gone : {p.claudeExe, p.claudeExe + ".old-1", p.git + "\\bin\\bash.exe",
                                  p.git + "\\usr\\bin\\ls.exe", p.desktopShortcut, p.startShortcut, p.kept,
                                  p.recordPath})
    EXPECT_FALSE(p.files.files.count(gone)) << gone;
  EXPECT_FALSE(p.apps.entries.count(std::string(kAppEntryId)));
  // The Path without our entry, its type and the rest as they were.
  EXPECT_EQ(p.userVariables.values["Path"].text, "%SystemRoot%\\tools");
  EXPECT_TRUE(p.userVariables.values["Path"].expandable);
  EXPECT_EQ(p.userVariables.announcements, 1);
  // The settings without our values, the user's kept; the old text backed up.
  EXPECT_EQ(p.files.files[p.settings],
            "{\n  \"env\": {\n    \"MY_PROXY\": \"http://127.0.0.1:7890\"\n  },\n  \"theme\": \"dark\"\n}");
  EXPECT_EQ(p.files.files[p.settings + ".bak-20250102-150405"], p.settingsText(std::string(relayBaseURL)));
  // Always kept.
  for (const std::string& kept : {p.workspace + "\\我的文件.txt", p.home + "\\.claude\\history.jsonl",
                                  p.home + "\\.claude.json", p.settings + ".bak-20250101-100000"})
    EXPECT_TRUE(p.files.files.count(kept)) << kept;

  const std::string text = uninstallReportText(report);
  EXPECT_EQ(text.rfind("卸载完成。\n\n已删除：\n  • Claude Code 程序 " + p.claudeExe + "\n", 0), 0u) << text;
  EXPECT_NE(text.find("，原来的内容备份在 " + p.settings + ".bak-20250102-150405"), std::string::npos) << text;
  EXPECT_NE(text.find("\n\n保留：\n  • 工作区 " + p.workspace + " 和里面的所有文件\n"), std::string::npos) << text;
  EXPECT_NE(p.files.files[p.env.temp + "\\kestrune-debug.log"].find("] 卸载完成\n"), std::string::npos);
}

// The copy that is running cannot be deleted: it leaves for the temporary
// folder, and its folder, the record and the entry go. A temporary folder
// cleaned away whole is made again: else every uninstall would fail alike.
TEST(UninstallTest, TheRunningKeptCopyMovesIntoTheTemporaryFolder) {
  struct Case {
    const char* name;
    bool tempMissing;
  };
  for (const Case& c : {Case{"the temporary folder there", false}, Case{"the temporary folder gone", true}}) {
    SCOPED_TRACE(c.name);
    InstalledProfile p;
    p.installEverything();
    p.services.programPath = p.kept;
    p.files.running.insert(p.kept);
    if (c.tempMissing) p.files.missingFolders.insert(p.env.temp);
    UninstallReport report = carryOutUninstall(p.services);
    EXPECT_TRUE(report.complete()) << joined(report.failed);
    EXPECT_FALSE(p.files.files.count(p.kept));
    EXPECT_TRUE(p.files.files.count(p.env.temp + "\\kestrune-uninstalled-20250102-150405.exe"));
    EXPECT_FALSE(p.files.directories.count(p.keptDir));
    EXPECT_FALSE(p.apps.entries.count(std::string(kAppEntryId)));
  }
}

// The running copy held past the wait (a scanner reading it): the uninstall
// stops short with the record still there, so that the second run knows
// what was done and says nothing of keeping what the first one removed.
TEST(UninstallTest, ARunningCopyThatCannotMoveYetKeepsTheRecordForTheSecondRun) {
  InstalledProfile p;
  p.installEverything();
  p.services.programPath = p.kept;
  p.files.running.insert(p.kept);
  const std::string aside = p.env.temp + "\\kestrune-uninstalled-20250102-150405.exe";
  p.files.renameRefusals[aside] =
      Error::make("rename: The process cannot access the file because it is being used by another process.", 32);
  UninstallReport first = carryOutUninstall(p.services);
  EXPECT_FALSE(first.complete());
  EXPECT_TRUE(p.files.files.count(p.kept));
  EXPECT_TRUE(p.files.files.count(p.recordPath));
  EXPECT_TRUE(p.apps.entries.count(std::string(kAppEntryId)));
  EXPECT_FALSE(p.files.files.count(p.claudeExe));

  p.files.renameRefusals.clear();
  const UninstallPlan plan = lookBeforeUninstall(p.services);
  EXPECT_EQ(removedPaths(plan), std::vector<std::string>{p.keptDir});
  EXPECT_EQ(joined(plan.kept), "") << joined(plan.kept);
  UninstallReport second = carryOutUninstall(p.services);
  EXPECT_TRUE(second.complete()) << joined(second.failed);
  EXPECT_EQ(uninstallReportText(second).find(p.claudeExe), std::string::npos) << uninstallReportText(second);
  EXPECT_FALSE(p.files.files.count(p.recordPath));
  EXPECT_FALSE(p.apps.entries.count(std::string(kAppEntryId)));
}

// A rename cannot cross disks: with TEMP on another disk the running copy
// goes to the usual temporary folder on LOCALAPPDATA's; where even that
// fails, it stays, named, and the entry goes, as a second run could only
// fail the same way.
TEST(UninstallTest, TheRunningCopyWithTheTemporaryFolderOnAnotherDisk) {
  struct Case {
    const char* name;
    bool usualRefused;
  };
  for (const Case& c : {Case{"moved to the usual temporary folder", false}, Case{"nowhere to go", true}}) {
    SCOPED_TRACE(c.name);
    InstalledProfile p;
    p.installEverything();
    p.env.temp = "D:\\Temp";
    p.services.programPath = p.kept;
    p.files.running.insert(p.kept);
    const std::string name = "kestrune-uninstalled-20250102-150405.exe";
    const Error otherDisk = Error::make("rename: The system cannot move the file to a different disk drive.", 17);
    p.files.renameRefusals["D:\\Temp\\" + name] = otherDisk;
    if (c.usualRefused) p.files.renameRefusals[p.local + "\\Temp\\" + name] = otherDisk;
    UninstallReport report = carryOutUninstall(p.services);
    EXPECT_TRUE(report.complete()) << joined(report.failed);
    EXPECT_FALSE(p.apps.entries.count(std::string(kAppEntryId)));
    EXPECT_FALSE(p.files.files.count(p.recordPath));
    if (c.usualRefused) {
      EXPECT_TRUE(p.files.files.count(p.kept));
      EXPECT_NE(joined(report.removed).find("正在运行的 " + p.kept + " 没能删除"), std::string::npos)
          << joined(report.removed);
    } else {
      EXPECT_FALSE(p.files.files.count(p.kept));
      EXPECT_TRUE(p.files.files.count(p.local + "\\Temp\\" + name));
    }
  }
}

// A claude.exe that cannot be deleted nor moved (held open): the rest goes,
// but the copy, the record and the entry stay for a second uninstall, which
// then completes.
TEST(UninstallTest, WhatCannotBeRemovedLeavesTheEntryForASecondRun) {
  InstalledProfile p;
  p.installEverything();
  p.files.undeletable.insert(p.claudeExe);
  p.files.unmovable.insert(p.claudeExe);
  UninstallReport first = carryOutUninstall(p.services);
  EXPECT_FALSE(first.complete());
  ASSERT_EQ(first.failed.size(), 1u);
  EXPECT_NE(first.failed[0].find(p.claudeExe), std::string::npos);
  EXPECT_TRUE(p.files.files.count(p.kept));
  EXPECT_TRUE(p.files.files.count(p.recordPath));
  EXPECT_TRUE(p.apps.entries.count(std::string(kAppEntryId)));
  EXPECT_FALSE(p.files.files.count(p.desktopShortcut));
  EXPECT_NE(uninstallReportText(first).find("在「设置 › 应用」里再卸载一次"), std::string::npos);

  p.files.undeletable.clear();
  p.files.unmovable.clear();
  UninstallReport second = carryOutUninstall(p.services);
  EXPECT_TRUE(second.complete()) << joined(second.failed);
  EXPECT_FALSE(p.files.files.count(p.claudeExe));
  EXPECT_FALSE(p.apps.entries.count(std::string(kAppEntryId)));
  // The settings were written once, and backed up once.
  EXPECT_EQ(std::count_if(p.files.files.begin(), p.files.files.end(),
                          [&](const auto& f) { return f.first.rfind(p.settings + ".bak-2025010", 0) == 0; }),
            2);
  const std::string text = uninstallReportText(second);
  EXPECT_EQ(text.find("已改为连接别的服务"), std::string::npos) << text;
}

// A running Claude Code is moved aside, as the installation does, and said so.
TEST(UninstallTest, ARunningClaudeCodeIsMovedAside) {
  InstalledProfile p;
  p.installEverything();
  p.files.running.insert(p.claudeExe);
  UninstallReport report = carryOutUninstall(p.services);
  EXPECT_TRUE(report.complete()) << joined(report.failed);
  EXPECT_FALSE(p.files.files.count(p.claudeExe));
  EXPECT_TRUE(p.files.files.count(p.claudeExe + ".old-1"));
  EXPECT_NE(joined(report.removed).find("Claude Code 正在运行，程序已移到 " + p.claudeExe + ".old-1"),
            std::string::npos);
}

// A relay key the user put in since is not the one the setup wrote, but it
// goes with the relay's address: left alone, Claude Code would send it to
// Anthropic.
TEST(UninstallTest, ANewerRelayKeyGoesWithTheRelaysAddress) {
  InstalledProfile p;
  p.installEverything();
  std::string text = p.settingsText(std::string(relayBaseURL));
  text.replace(text.find(p.key), p.key.size(), "sk-the-users-own-new-key");
  p.files.files[p.settings] = text;
  UninstallReport report = carryOutUninstall(p.services);
  EXPECT_TRUE(report.complete());
  EXPECT_EQ(p.files.files[p.settings],
            "{\n  \"env\": {\n    \"MY_PROXY\": \"http://127.0.0.1:7890\"\n  },\n  \"theme\": \"dark\"\n}");
}

// Everything a run writes into the settings goes while they still point at
// the relay, the blanks that kept the user's other credentials from it too:
// left behind, the empty API key would hide one the user sets later.
TEST(UninstallTest, TheSettingsARunWroteGoWhole) {
  InstalledProfile p;
  p.installEverything();
  ConfigServices config{p.files, p.env, p.clock, p.log};
  p.files.files[p.settings] = "{\"env\": {\"MY_PROXY\": \"http://127.0.0.1:7890\"}, \"theme\": \"dark\"}";
  const SettingsView before = readSettingsView(config);
  ASSERT_TRUE(writeClaudeSettings(config, p.key, "opus-x", "sonnet-x", "haiku-x", p.git + "\\bin\\bash.exe").ok());
  const SettingsView after = readSettingsView(config);
  ASSERT_TRUE(after.env.count("ANTHROPIC_API_KEY"));
  p.record.envWritten = envWrittenBy(before.env, after.env, {});
  p.record.modelWritten = modelWrittenBy(before.model, after.model, std::nullopt);
  p.writeRecord();

  UninstallReport report = carryOutUninstall(p.services);
  EXPECT_TRUE(report.complete()) << joined(report.failed);
  EXPECT_EQ(json::serialize(readSettingsView(config).env).value,
            json::serialize(json::Object{{"MY_PROXY", "http://127.0.0.1:7890"}}).value)
      << p.files.files[p.settings];
}

// The user's settings pointed at another relay stay byte for byte, and the
// dialogs say so.
TEST(UninstallTest, SettingsPointedElsewhereStayByteForByte) {
  InstalledProfile p;
  p.installEverything();
  const std::string theirs = p.settingsText("https://other.example");
  p.files.files[p.settings] = theirs;
  UninstallReport report = carryOutUninstall(p.services);
  EXPECT_TRUE(report.complete());
  EXPECT_EQ(p.files.files[p.settings], theirs);
  EXPECT_FALSE(p.files.files.count(p.settings + ".bak-20250102-150405"));
  EXPECT_NE(uninstallReportText(report).find(p.settings + "：Claude Code 已改为连接别的服务"), std::string::npos);
}

TEST(UninstallTest, TheQuestionAndTheReportGoThroughTheDialogs) {
  struct Case {
    const char* name;
    bool accepted;
  };
  for (const Case& c : {Case{"accepted", true}, Case{"cancelled", false}}) {
    SCOPED_TRACE(c.name);
    InstalledProfile p;
    p.installEverything();
    p.dialogs.answer(c.accepted);
    runUninstall(p.services);
    ASSERT_GE(p.dialogs.calls.size(), 1u);
    const DialogCall& question = p.dialogs.calls[0];
    EXPECT_EQ(question.kind, "question");
    EXPECT_EQ(question.options.okLabel, "卸载");
    EXPECT_EQ(question.options.cancelLabel, "取消");
    EXPECT_EQ(question.text.rfind("卸载 Claude Code（Corvelune 中转），会删除本工具安装和写入的这些内容：\n"
                                  "  • Claude Code 程序 " + p.claudeExe + "\n",
                                  0),
              0u)
        << question.text;
    EXPECT_NE(question.text.find("\n会保留：\n"), std::string::npos) << question.text;
    for (const std::string& kept : {"工作区 " + p.workspace + " 和里面的所有文件",
                                    "Claude Code 的对话记录和项目 " + p.home + "\\.claude",
                                    std::string("所有备份文件"), "排查日志 " + p.log.logPath()})
      EXPECT_NE(question.text.find(kept), std::string::npos) << kept;
    if (c.accepted) {
      ASSERT_EQ(p.dialogs.calls.size(), 3u);
      EXPECT_EQ(p.dialogs.calls[1].kind, "progress");
      EXPECT_EQ(p.dialogs.calls[2].kind, "information");
      EXPECT_EQ(p.dialogs.calls[2].text.rfind("卸载完成。", 0), 0u);
      EXPECT_FALSE(p.files.files.count(p.claudeExe));
    } else {
      EXPECT_EQ(p.dialogs.calls.size(), 1u);
      EXPECT_TRUE(p.files.files.count(p.claudeExe));
      EXPECT_TRUE(p.apps.entries.count(std::string(kAppEntryId)));
    }
  }
  // Nothing of ours anywhere: one line, and nothing changes.
  InstalledProfile empty;
  runUninstall(empty.services);
  ASSERT_EQ(empty.dialogs.calls.size(), 1u);
  EXPECT_EQ(empty.dialogs.calls[0].text, kNothingToUninstallText);
  EXPECT_TRUE(wantsUninstall({"--uninstall"}));
  EXPECT_TRUE(wantsUninstall({"--uninstall", "--quiet"}));
  EXPECT_FALSE(wantsUninstall({"--save-packages"}));
}

}  // namespace
}  // namespace kestrune
