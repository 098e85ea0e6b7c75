// The user's own settings and state files as they really are (byte-order
// marks, UTF-16), and what becomes of them when writes fail or the run is
// killed at any call.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "base/json.h"
#include "config/claude_config.h"
#include "doubles/memory_system.h"
#include "doubles/scripted_dialogs.h"
#include "doubles/simulated_disk.h"

namespace kestrune {
namespace {

using namespace kestrune::testing;

const std::string kHome = "C:\\Users\\测试";
const std::string kSettings = kHome + "\\.claude\\settings.json";
const std::string kState = kHome + "\\.claude.json";
const std::string kLog = "C:\\T\\kestrune-debug.log";

const std::string kUserSettings =
    "{\"hooks\":{\"Stop\":[{\"command\":\"echo 完成\"}]},\"permissions\":{\"allow\":[\"Bash(ls)\"]},"
    "\"env\":{\"MY_PROXY\":\"http://代理:8080\"}}";
const std::string kUserState =
    "{\"projects\":{\"D:/项目\":{\"mcpServers\":{\"db\":{\"command\":\"x\"}}}},\"numStartups\":7}";

// UTF-16 with its byte-order mark, as PowerShell 5.1's Out-File writes it.
std::string utf16(const std::string& utf8, bool little) {
  std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
  auto unit = [&](char32_t u) {
    const char low = static_cast<char>(u & 0xFF), high = static_cast<char>(u >> 8);
    out += little ? std::string{low, high} : std::string{high, low};
  };
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    const int length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t cp = length == 1 ? b : b & (0xFF >> (length + 1));
    for (int k = 1; k < length; ++k) cp = cp << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += length;
    if (cp >= 0x10000) {
      unit(0xD800 + ((cp - 0x10000) >> 10));
      unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

json::Object parsed(const std::string& text) {
  Result<json::Value> value = json::parse(text);
  EXPECT_TRUE(value.ok() && value.value.asObject()) << text;
  return value.ok() && value.value.asObject() ? *value.value.asObject() : json::Object();
}

// A member at a path of keys, as written text, or "" when it is not there.
std::string member(const json::Object& object, std::initializer_list<std::string_view> keys) {
  const json::Object* at = &object;
  const json::Value* value = nullptr;
  for (std::string_view key : keys) {
    if (!at) return "";
    auto found = at->find(key);
    if (found == at->end()) return "";
    value = &found->second;
    at = value->asObject();
  }
  json::Object holder;
  holder.insert_or_assign("v", *value);
  return json::serialize(holder).value;
}

// The configuration steps over files in memory, logging to kLog among them.
struct Config {
  MemoryFiles files;
  FixedEnvironment env;
  FixedClock clock;
  ScriptedDialogs dialogs;
  Diagnostics log{files, clock, dialogs, kLog};
  ConfigServices services{files, env, clock, log};
};

// Settings and state with a UTF-8 mark, a UTF-16 mark either way, or none are
// read as the JSON they hold: the user's keys survive beside ours, the file
// is written back without a mark, and the dated backup keeps the old bytes.
TEST(UserFiles, AByteOrderMarkIsReadPastAndTheUserKeysSurvive) {
  struct Encoding {
    const char* name;
    std::string (*encode)(const std::string&);
  };
  const Encoding encodings[] = {
      {"none", [](const std::string& s) { return s; }},
      {"UTF-8 mark", [](const std::string& s) { return "\xEF\xBB\xBF" + s; }},
      {"UTF-16 LE", [](const std::string& s) { return utf16(s, true); }},
      {"UTF-16 BE", [](const std::string& s) { return utf16(s, false); }},
  };
  for (const Encoding& encoding : encodings) {
    SCOPED_TRACE(encoding.name);
    Config config;
    MemoryFiles& files = config.files;
    ConfigServices& services = config.services;
    const std::string settingsBytes = encoding.encode(kUserSettings);
    const std::string stateBytes = encoding.encode(kUserState);
    files.files[kSettings] = settingsBytes;
    files.files[kState] = stateBytes;

    ASSERT_TRUE(writeClaudeSettings(services, "sk-1", "o", "s", "h", "D:\\bash.exe").ok());
    ASSERT_TRUE(markOnboardingDone(services, "D:\\w").ok());

    for (const std::string& path : {kSettings, kState}) {
      EXPECT_EQ(files.files[path].front(), '{');
      EXPECT_EQ(files.files.count(path + ".bak-broken-20250102-150405"), 0u);
    }
    EXPECT_EQ(files.files[kSettings + ".bak-20250102-150405"], settingsBytes);
    const json::Object settings = parsed(files.files[kSettings]);
    EXPECT_EQ(member(settings, {"hooks"}), member(parsed(kUserSettings), {"hooks"}));
    EXPECT_EQ(member(settings, {"permissions"}), member(parsed(kUserSettings), {"permissions"}));
    EXPECT_EQ(member(settings, {"env", "MY_PROXY"}), "{\n  \"v\": \"http://代理:8080\"\n}");
    EXPECT_EQ(member(settings, {"env", "ANTHROPIC_AUTH_TOKEN"}), "{\n  \"v\": \"sk-1\"\n}");
    const json::Object state = parsed(files.files[kState]);
    EXPECT_EQ(member(state, {"projects", "D:/项目", "mcpServers"}),
              member(parsed(kUserState), {"projects", "D:/项目", "mcpServers"}));
    EXPECT_EQ(member(state, {"numStartups"}), "{\n  \"v\": 7\n}");
    EXPECT_EQ(member(state, {"hasCompletedOnboarding"}), "{\n  \"v\": true\n}");
    EXPECT_EQ(files.files[kLog], "");
  }
}

// UTF-16 that is cut off or holds a lone surrogate is no text: the file is
// kept aside as broken, as any other invalid document.
TEST(UserFiles, BrokenUTF16IsKeptAsideLikeAnyInvalidDocument) {
  for (const std::string& bytes : {std::string("\xFF\xFE{\0}", 5), std::string("\xFF\xFE\x00\xDC", 4)}) {
    Config config;
    MemoryFiles& files = config.files;
    ConfigServices& services = config.services;
    files.files[kState] = bytes;
    ASSERT_TRUE(markOnboardingDone(services, "D:\\w").ok());
    EXPECT_EQ(files.files[kState + ".bak-broken-20250102-150405"], bytes);
  }
}

// One run's two writes over a disk that fails at random: the seed decides
// which call fails and how (a holder, a full disk, a swap cut short, a
// refused move, or a kill), and runs follow each other until one goes
// through. After every run each user file holds its old text or the new
// one, or its old text is under a name that the log or the run's error
// names; the last run leaves the new text and nothing of ours beside it.
class RandomFailures {
 public:
  explicit RandomFailures(unsigned seed) : random_(seed) {}

  // The new texts, from one run without failures.
  static std::map<std::string, std::string> newTexts() {
    SimulatedDisk disk;
    disk.files = {{kSettings, kUserSettings}, {kState, kUserState}};
    RandomFailures clean(0);
    clean.run(disk, false);
    return {{kSettings, disk.files[kSettings]}, {kState, disk.files[kState]}};
  }

  // One run; what it said (its errors) is added to said.
  void run(SimulatedDisk& disk, bool failing) {
    SimulatedFiles files(disk);
    disk.fault = [&](std::string_view call, const std::string&) -> std::uint32_t {
      if (!failing || std::uniform_int_distribution<int>(0, 3)(random_) != 0) return 0;
      switch (std::uniform_int_distribution<int>(0, 6)(random_)) {
        case 0: throw Killed{};
        case 1: return kSharingViolation;
        case 2: return call == "writeNew" ? kDiskFull : kAccessDenied;
        case 3: return call == "replace" ? kUnableToMoveReplacement : 1;
        case 4: return call == "replace" ? kUnableToMoveReplacement2 : kAccessDenied;
        default: return call == "move" ? 1 : 0;
      }
    };
    FixedEnvironment env;
    FixedClock clock;
    ScriptedDialogs dialogs;
    Diagnostics log{logFiles_, clock, dialogs, kLog};
    ConfigServices services{files, env, clock, log};
    try {
      Error settings = writeClaudeSettings(services, "sk-1", "o", "s", "h", "D:\\bash.exe");
      said += settings.text() + "\n";
      if (settings.ok()) said += markOnboardingDone(services, "D:\\w").text() + "\n";
    } catch (const Killed&) {
      said += "killed\n";
    }
    disk.fault = nullptr;
  }

  std::string said;
  std::string log() { return logFiles_.files[kLog]; }

 private:
  std::mt19937 random_;
  MemoryFiles logFiles_;
};

// Where the text is, or "" when nowhere the user is told of.
std::string whereIs(const SimulatedDisk& disk, const std::string& text, const std::string& told) {
  for (const auto& [name, content] : disk.files)
    if (content == text && told.find(name) != std::string::npos) return name;
  return "";
}

// How many runs were killed and how many failed, over all seeds: the
// injection must have reached the writes.
struct Tally {
  int killed = 0, failed = 0;
};

void checkSeed(unsigned seed, const std::map<std::string, std::string>& newText, Tally& tally) {
  SCOPED_TRACE("seed " + std::to_string(seed) +
               " (replay: KESTRUNE_REPLAY_SEED=" + std::to_string(seed) + ")");
  SimulatedDisk disk;
  disk.files = {{kSettings, kUserSettings}, {kState, kUserState}};
  const std::map<std::string, std::string> oldText = {{kSettings, kUserSettings}, {kState, kUserState}};
  RandomFailures runs(seed);
  std::mt19937 user(seed);
  bool fresh = false;
  for (int attempt = 0; attempt < 6; ++attempt) {
    // Now and then the user starts Claude Code between two runs, and it
    // writes a fresh state file where it finds none.
    if (!disk.files.count(kState) && std::uniform_int_distribution<int>(0, 1)(user) == 0) {
      disk.files[kState] = "{\"fresh\": true}";
      fresh = true;
    }
    const std::size_t before = runs.said.size();
    runs.run(disk, attempt < 5);
    const std::string said = runs.said.substr(before);
    if (said == "killed\n") ++tally.killed;
    else if (said.find("<nil>\n<nil>\n") != 0) ++tally.failed;
    const std::string told = runs.said + runs.log();
    for (const auto& [path, old] : oldText) {
      auto there = disk.files.find(path);
      const bool inPlace =
          there != disk.files.end() && (there->second == old || there->second == newText.at(path));
      // A kill can leave it under its backup name, which the next run's
      // first read or write of the file puts back.
      const bool killedInTheSwap = runs.said.size() >= 7 &&
                                   runs.said.compare(runs.said.size() - 7, 7, "killed\n") == 0 &&
                                   disk.files.count(path + ".kestrune-old") &&
                                   disk.files[path + ".kestrune-old"] == old;
      if (!inPlace && !killedInTheSwap) {
        std::string files;
        for (const auto& [name, content] : disk.files) files += name + " = " + content + "\n";
        ASSERT_NE(whereIs(disk, old, told), "") << path << " after run " << attempt << "\n" << told << files;
      }
    }
  }
  // The run without failures put everything right; where Claude Code wrote
  // a fresh state file, the user's own is kept under a name the log gives.
  EXPECT_EQ(disk.files[kSettings], newText.at(kSettings));
  if (!fresh || disk.files[kState] == newText.at(kState)) {
    EXPECT_EQ(disk.files[kState], newText.at(kState));
  } else {
    EXPECT_NE(whereIs(disk, kUserState, runs.log()), "");
  }
  for (const auto& [name, content] : disk.files) {
    EXPECT_EQ(name.find(".kestrune-new"), std::string::npos) << name;
    // A file kept under a name of ours is named in the log, which says so
    // before it is moved there.
    const bool users =
        name.rfind(kSettings + ".kestrune-old", 0) == 0 || name.rfind(kState + ".kestrune-old", 0) == 0;
    if (users) {
      EXPECT_NE(runs.log().find(name), std::string::npos) << name;
    }
  }
}

// Claude Code's two files kept elsewhere and linked to, or marked read-only,
// through both writers of the setup. A link stays a link, its target gets
// our keys beside the user's, and the dated backup is a copy of the target's
// text; a link that leads nowhere, or a read-only file, is told in words that
// say what to do, and nothing is changed.
TEST(UserFiles, ALinkedOrReadOnlyFileIsWrittenThroughOrToldAbout) {
  const std::string kKept = "D:\\dotfiles\\";
  struct Case {
    const char* what;
    bool linked;
    bool targetThere;
    bool readOnly;
    const char* told;  // "" when written
  };
  const Case cases[] = {
      {"linked", true, true, false, ""},
      {"linked, the target gone", true, false, false,
       " 是一个符号链接，但它指向的文件现在无法访问，本工具没有改动它，以免用普通文件取代这个链接。"
       "请接上链接所指的磁盘或修好这个链接（也可以删除它），然后重新运行本工具。\n"},
      {"linked to a read-only file", true, true, true,
       " 是只读文件，本工具改不了它；Claude Code 自己也要改写这个文件，所以它不能是只读的。"
       "请在资源管理器里右键点它，选「属性」，取消勾选「只读」并点「确定」，然后重新运行本工具。\n"},
      {"read-only", false, true, true,
       " 是只读文件，本工具改不了它；Claude Code 自己也要改写这个文件，所以它不能是只读的。"
       "请在资源管理器里右键点它，选「属性」，取消勾选「只读」并点「确定」，然后重新运行本工具。\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimulatedDisk disk;
    SimulatedFiles files(disk);
    FixedEnvironment env;
    FixedClock clock;
    ScriptedDialogs dialogs;
    MemoryFiles logFiles;
    Diagnostics log{logFiles, clock, dialogs, kLog};
    ConfigServices services{files, env, clock, log};
    const std::map<std::string, std::string> users = {{kSettings, kUserSettings}, {kState, kUserState}};
    std::map<std::string, std::string> where;  // the file that holds each one's text
    for (const auto& [path, text] : users) {
      where[path] = c.linked ? kKept + path.substr(path.rfind('\\') + 1) : path;
      if (c.linked) disk.links[path] = where[path];
      if (c.targetThere) disk.files[where[path]] = text;
      if (c.readOnly) disk.readOnly.insert(where[path]);
    }
    const auto links = disk.links;
    const Error errors[] = {writeClaudeSettings(services, "sk-1", "o", "s", "h", "D:\\bash.exe"),
                            markOnboardingDone(services, "D:\\w")};
    EXPECT_EQ(disk.links, links);
    for (std::size_t i = 0; i < 2; ++i) {
      const std::string& path = i == 0 ? kSettings : kState;
      const Error& e = errors[i];
      if (*c.told == 0) {
        ASSERT_TRUE(e.ok()) << e.message();
        EXPECT_EQ(member(parsed(disk.files[where[path]]), {"env", "MY_PROXY"}),
                  member(parsed(users.at(path)), {"env", "MY_PROXY"}));
        EXPECT_NE(disk.files[where[path]], users.at(path));
        EXPECT_EQ(disk.files.count(path), 0u);  // no plain file beside the link
      } else {
        ASSERT_TRUE(e.failed());
        EXPECT_EQ(e.message().rfind(path + c.told, 0), 0u) << e.message();
        if (c.targetThere) {
          EXPECT_EQ(disk.files[where[path]], users.at(path));
        }
      }
    }
    if (*c.told == 0) {
      EXPECT_EQ(member(parsed(disk.files[where[kSettings]]), {"env", "ANTHROPIC_AUTH_TOKEN"}),
                "{\n  \"v\": \"sk-1\"\n}");
      EXPECT_EQ(disk.files[kSettings + ".bak-20250102-150405"], kUserSettings);
    }
    for (const auto& [name, content] : disk.files) EXPECT_EQ(name.find(".kestrune-"), std::string::npos) << name;
  }
}

TEST(UserFiles, RandomFailuresNeverLoseTheUsersText) {
  const std::map<std::string, std::string> newText = RandomFailures::newTexts();
  Tally tally;
  if (const char* replay = std::getenv("KESTRUNE_REPLAY_SEED")) {
    checkSeed(static_cast<unsigned>(std::strtoul(replay, nullptr, 10)), newText, tally);
    return;
  }
  for (unsigned seed = 1; seed <= 400; ++seed) {
    checkSeed(seed, newText, tally);
    if (::testing::Test::HasFatalFailure()) return;
  }
  EXPECT_GT(tally.killed, 50);
  EXPECT_GT(tally.failed, 50);
}

}  // namespace
}  // namespace kestrune
