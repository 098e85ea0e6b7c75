// Checks of the built kestrune.exe as a file: what Windows reads from it before
// any of our code runs (headers, imports, version record, icons, manifest) and
// what ships beside it. Then tests of the reader itself on hand-made images,
// so a broken file is known to end in a failed check rather than a crash.
#include "pe_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrune::pe {
namespace {

using namespace std::string_view_literals;

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// DLLs every Windows 10/11 process can load from System32 without anything
// shipped beside the exe: KnownDLLs and the ones always loaded with them,
// plus comctl32, which the manifest's Common-Controls 6 dependency resolves
// from WinSxS. Anything else would have to travel with the exe or be optional.
bool isSystemDll(std::string_view name) {
  static constexpr std::array<std::string_view, 18> kAllowed = {
      "kernel32.dll", "user32.dll",  "gdi32.dll",    "advapi32.dll", "shell32.dll",
      "ole32.dll",    "oleaut32.dll", "msvcrt.dll",  "comdlg32.dll", "shlwapi.dll",
      "ws2_32.dll",   "combase.dll", "rpcrt4.dll",   "sechost.dll",  "setupapi.dll",
      "imm32.dll",    "ntdll.dll",   "comctl32.dll",
  };
  const std::string lowered = asciiLower(name);
  return std::find(kAllowed.begin(), kAllowed.end(), lowered) != kAllowed.end();
}

// An import as tests/exe/imports.txt lists it: "dll!function" (or "dll!#n"
// for one imported by ordinal), the DLL's name in lower case, since the
// loader ignores its case and the linker's spelling of it may change.
std::string importLine(std::string_view import) {
  const std::size_t bang = import.find('!');
  if (bang == std::string_view::npos) return std::string(import);
  return asciiLower(import.substr(0, bang)) + std::string(import.substr(bang));
}

// The lines of the list, without blank lines and "#" comments.
Result<std::vector<std::string>> readImportList(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return Error{"cannot read " + path.string()};
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    lines.push_back(line);
  }
  return lines;
}

// What the exe imports that the list does not hold, sorted and once each. An
// import the exe no longer makes is not reported: it was looked at once, and
// a change that drops a call has broken nothing.
std::vector<std::string> unlistedImports(const std::vector<std::string>& imports,
                                         const std::vector<std::string>& listed) {
  const std::set<std::string> allowed(listed.begin(), listed.end());
  std::set<std::string> unlisted;
  for (const std::string& import : imports) {
    std::string line = importLine(import);
    if (!allowed.contains(line)) unlisted.insert(std::move(line));
  }
  return {unlisted.begin(), unlisted.end()};
}

// Functions that came after Windows 7 SP1 (SetDefaultDllDirectories and
// AddDllDirectory only with an update there), and what the entry asks the
// system with: each would stop the exe from starting on Windows 7 or 8.1, so
// none may be imported, and so none may be on the list either.
constexpr std::string_view kNewerThanWindows7[] = {
    "SetDefaultDllDirectories", "AddDllDirectory", "RemoveDllDirectory", "IsWow64Process2",
    "GetSystemTimePreciseAsFileTime", "RtlGetVersion", "GetDpiForWindow", "SetThreadDescription",
    "CreateFile2", "GetCurrentThreadStackLimits", "SetProcessDpiAwarenessContext",
};

std::uint32_t le32(Bytes b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t le16(Bytes b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
std::uint32_t be32(Bytes b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

struct PixelSize {
  std::uint32_t width;
  std::uint32_t height;
};

// Width and height from a PNG's IHDR, which the format requires to come first.
Result<PixelSize> pngSize(Bytes data) {
  static constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G',
                                                             0x0d, 0x0a, 0x1a, 0x0a};
  if (data.size() < 24) return Error{"too short for a PNG header"};
  if (!std::equal(kSignature.begin(), kSignature.end(), data.begin())) {
    return Error{"no PNG signature"};
  }
  if (be32(data, 8) != 13 || std::memcmp(data.data() + 12, "IHDR", 4) != 0) {
    return Error{"first PNG chunk is not a 13-byte IHDR"};
  }
  return PixelSize{be32(data, 16), be32(data, 20)};
}

// An element of the manifest: the text of its start tag and of its content.
struct XmlElement {
  std::string tag;
  std::string content;
};

// Every <name ...> element in the text. Enough for a manifest we write
// ourselves; it is a search, not an XML parser.
std::vector<XmlElement> elementsNamed(const std::string& xml, const std::string& name) {
  std::vector<XmlElement> found;
  const std::string open = "<" + name;
  for (std::size_t at = xml.find(open); at != std::string::npos; at = xml.find(open, at + 1)) {
    const std::size_t after = at + open.size();
    if (after >= xml.size() || std::string(" \t\r\n/>").find(xml[after]) == std::string::npos) {
      continue;  // a longer name that starts the same way
    }
    const std::size_t tagEnd = xml.find('>', after);
    if (tagEnd == std::string::npos) break;
    XmlElement e{xml.substr(at, tagEnd + 1 - at), ""};
    if (xml[tagEnd - 1] != '/') {
      const std::size_t close = xml.find("</" + name, tagEnd);
      if (close != std::string::npos) e.content = xml.substr(tagEnd + 1, close - tagEnd - 1);
    }
    found.push_back(std::move(e));
  }
  return found;
}

struct ManifestRequirement {
  const char* element;
  std::vector<std::string> inTag;  // all of these in one start tag
  std::string inContent;           // and this in that element's content
};

bool manifestMeets(const std::string& xml, const ManifestRequirement& want) {
  for (const XmlElement& e : elementsNamed(xml, want.element)) {
    const bool tagOk = std::all_of(want.inTag.begin(), want.inTag.end(), [&](const std::string& s) {
      return e.tag.find(s) != std::string::npos;
    });
    if (tagOk && e.content.find(want.inContent) != std::string::npos) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// The built exe.

class KestruneExe : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(loaded().ok()) << KESTRUNE_EXE_PATH << ": " << loaded().error();
  }
  static const PeImage& image() { return loaded().value(); }

  static VersionNode versionRecord() {
    auto data = image().findResource(kRtVersion, 1);
    EXPECT_TRUE(data.ok()) << data.error();
    if (!data) return {};
    auto record = parseVersionRecord(*data);
    EXPECT_TRUE(record.ok()) << record.error();
    return record ? *record : VersionNode{};
  }

 private:
  static const Result<PeImage>& loaded() {
    static const Result<PeImage> exe = PeImage::load(KESTRUNE_EXE_PATH);
    return exe;
  }
};

TEST_F(KestruneExe, IsA64BitWindowsGuiProgram) {
  EXPECT_EQ(image().optionalMagic(), kMagicPe32Plus) << "not PE32+";
  EXPECT_EQ(image().machine(), kMachineAmd64) << "not x86-64";
  EXPECT_EQ(image().subsystem(), kSubsystemWindowsGui) << "not a GUI program: a console would open";
}

TEST_F(KestruneExe, ImportsOnlySystemDlls) {
  auto dlls = image().importedDlls();
  ASSERT_TRUE(dlls.ok()) << dlls.error();
  // Every Windows program imports kernel32; without it the table was misread.
  EXPECT_TRUE(std::any_of(dlls->begin(), dlls->end(),
                          [](const std::string& d) { return asciiLower(d) == "kernel32.dll"; }));
  for (const std::string& dll : *dlls) {
    EXPECT_TRUE(isSystemDll(dll)) << "imports " << dll << ", which Windows does not provide";
  }
}

// The loader refuses to start a program that imports a function the system
// lacks, before a line of it runs. What came after Windows 7 SP1 is looked
// up at run time, so that on Windows 7 and 8.1 the exe starts and can say
// that Claude Code needs a newer Windows. Every import the exe has was
// looked at for that and is listed in tests/exe/imports.txt; a new one fails
// here until someone has looked at it too.
TEST_F(KestruneExe, ImportsOnlyWhatTheListHolds) {
  auto functions = image().importedFunctions();
  ASSERT_TRUE(functions.ok()) << functions.error();
  // The table was read: the entry's own first call is there.
  EXPECT_TRUE(std::any_of(functions->begin(), functions->end(),
                          [](const std::string& f) { return f.ends_with("!SetDllDirectoryW"); }));
  auto listed = readImportList(KESTRUNE_IMPORT_LIST);
  ASSERT_TRUE(listed.ok()) << listed.error();
  const std::vector<std::string> unlisted = unlistedImports(*functions, *listed);
  std::string lines;
  for (const std::string& line : unlisted) lines += "  " + line + "\n";
  EXPECT_TRUE(unlisted.empty())
      << "kestrune.exe imports what " << KESTRUNE_IMPORT_LIST << " does not list:\n"
      << lines
      << "Windows refuses to start the exe, before any of our code runs, where one of these is\n"
         "missing. Look at each: its DLL must be one Windows provides (see isSystemDll), and\n"
         "the function must exist on Windows 7 SP1; if it came later, find it at run time with\n"
         "GetProcAddress, as the entry does for SetDefaultDllDirectories. Then add the lines\n"
         "above to the list, which stays sorted (LC_ALL=C sort).";
}

// The list itself: sorted, so that a change to it reads as a plain diff, and
// free of what Windows 7 lacks, so that nobody adds such a line unseen.
TEST(ImportList, IsSortedAndHoldsNothingWindows7Lacks) {
  auto listed = readImportList(KESTRUNE_IMPORT_LIST);
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_FALSE(listed->empty());
  EXPECT_TRUE(std::adjacent_find(listed->begin(), listed->end(), std::greater_equal<>()) ==
              listed->end())
      << KESTRUNE_IMPORT_LIST << " is not sorted (LC_ALL=C sort -u) or lists a line twice";
  for (const std::string& line : *listed) {
    EXPECT_EQ(line, importLine(line)) << "the DLL's name is written in lower case";
    const std::string name = line.substr(line.find('!') + 1);
    for (std::string_view newer : kNewerThanWindows7) {
      EXPECT_NE(name, newer) << line << ": Windows 7 SP1 lacks it; find it at run time instead";
    }
  }
}

TEST_F(KestruneExe, DelayLoadsNothingButSystemDlls) {
  auto dlls = image().delayImportedDlls();
  ASSERT_TRUE(dlls.ok()) << dlls.error();
  for (const std::string& dll : *dlls) {
    EXPECT_TRUE(isSystemDll(dll)) << "delay-loads " << dll << ", which Windows does not provide";
  }
}

TEST_F(KestruneExe, VersionNumbersAre1000) {
  const VersionNode root = versionRecord();
  EXPECT_EQ(root.key, "VS_VERSION_INFO");
  ASSERT_EQ(root.value.size(), 52u) << "fixed file info missing or misshapen";
  const Bytes fixed(root.value);
  EXPECT_EQ(le32(fixed, 0), 0xfeef04bdu) << "fixed file info signature";
  EXPECT_EQ(le32(fixed, 8), 0x00010000u) << "FILEVERSION high half";
  EXPECT_EQ(le32(fixed, 12), 0u) << "FILEVERSION low half";
  EXPECT_EQ(le32(fixed, 16), 0x00010000u) << "PRODUCTVERSION high half";
  EXPECT_EQ(le32(fixed, 20), 0u) << "PRODUCTVERSION low half";
  EXPECT_EQ(le32(fixed, 36), 1u) << "file type is not VFT_APP";
}

TEST_F(KestruneExe, VersionStringsAreOneChinesePrcUnicodeTable) {
  const VersionNode root = versionRecord();
  const VersionNode* strings = root.child("StringFileInfo");
  ASSERT_NE(strings, nullptr) << "no StringFileInfo";
  // Explorer shows the first table; a second language would compete with it.
  ASSERT_EQ(strings->children.size(), 1u);
  const VersionNode& table = strings->children[0];
  EXPECT_EQ(table.key, "080404b0") << "not Chinese (PRC) in UTF-16";

  const std::pair<const char*, const char*> expected[] = {
      {"CompanyName", "Corvelune"},       {"ProductName", "Kestrune"},
      {"FileDescription", "Kestrune"},    {"InternalName", "kestrune"},
      {"OriginalFilename", "kestrune.exe"}, {"FileVersion", "1.0.0.0"},
      {"ProductVersion", "1.0.0.0"},
  };
  for (const auto& [key, value] : expected) {
    SCOPED_TRACE(key);
    const VersionNode* entry = table.child(key);
    ASSERT_NE(entry, nullptr) << "missing";
    EXPECT_EQ(entry->type, 1) << "not stored as text";
    auto text = utf16leToUtf8(entry->value);
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(*text, value);
  }
}

TEST_F(KestruneExe, VersionTranslationIsChinesePrcUnicode) {
  const VersionNode root = versionRecord();
  const VersionNode* vars = root.child("VarFileInfo");
  ASSERT_NE(vars, nullptr) << "no VarFileInfo";
  const VersionNode* translation = vars->child("Translation");
  ASSERT_NE(translation, nullptr) << "no Translation";
  ASSERT_EQ(translation->value.size(), 4u) << "expected exactly one language/code-page pair";
  const Bytes pair(translation->value);
  EXPECT_EQ(le16(pair, 0), 0x0804);
  EXPECT_EQ(le16(pair, 2), 1200);
}

class KestruneExeIcon : public KestruneExe, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(KestruneExeIcon, GroupHoldsOne256PixelPng) {
  auto groupData = image().findResource(kRtGroupIcon, GetParam());
  ASSERT_TRUE(groupData.ok()) << groupData.error();
  auto group = parseGroupIcon(*groupData);
  ASSERT_TRUE(group.ok()) << group.error();
  EXPECT_EQ(group->reserved, 0);
  EXPECT_EQ(group->type, 1) << "not an icon group";
  ASSERT_EQ(group->entries.size(), 1u);
  const GroupIconEntry& entry = group->entries[0];
  EXPECT_EQ(entry.width, 0) << "width byte 0 means 256";
  EXPECT_EQ(entry.height, 0) << "height byte 0 means 256";
  EXPECT_EQ(entry.planes, 1);
  EXPECT_EQ(entry.bitCount, 32);

  auto icon = image().findResource(kRtIcon, entry.iconId);
  ASSERT_TRUE(icon.ok()) << "group points at icon " << entry.iconId << ": " << icon.error();
  EXPECT_EQ(icon->size(), entry.bytesInRes) << "group and image disagree on the size";
  auto size = pngSize(*icon);
  ASSERT_TRUE(size.ok()) << size.error();
  EXPECT_EQ(size->width, 256u);
  EXPECT_EQ(size->height, 256u);
}

// 1 is ours; 32512 (IDI_APPLICATION) is what the shell and the window class
// fall back to when they ask for the application icon.
INSTANTIATE_TEST_SUITE_P(AppAndShellIds, KestruneExeIcon, ::testing::Values(1u, 32512u));

TEST_F(KestruneExe, ManifestDeclaresWhatWindowsShouldApply) {
  auto data = image().findResource(kRtManifest, 1);
  ASSERT_TRUE(data.ok()) << data.error();
  const std::string xml(data->begin(), data->end());

  const std::pair<const char*, ManifestRequirement> required[] = {
      {"themed controls and TaskDialog",
       {"assemblyIdentity",
        {R"(name="Microsoft.Windows.Common-Controls")", R"(version="6.0.0.0")",
         R"(publicKeyToken="6595b64144ccf1df")"},
        ""}},
      {"no elevation prompt", {"requestedExecutionLevel", {R"(level="asInvoker")"}, ""}},
      {"sharp text on every monitor",
       {"dpiAwareness", {R"(xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings")"},
        "PerMonitorV2"}},
      {"Windows 10/11 behaviour",
       {"supportedOS", {R"(Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}")"}, ""}},
      {"paths beyond MAX_PATH where the system allows them",
       {"longPathAware", {R"(xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings")"}, "true"}},
  };
  for (const auto& [why, requirement] : required) {
    EXPECT_TRUE(manifestMeets(xml, requirement))
        << "manifest lacks <" << requirement.element << "> for " << why;
  }
}

TEST(KestruneExeFolder, HoldsNoDll) {
  const std::filesystem::path folder = std::filesystem::path(KESTRUNE_EXE_PATH).parent_path();
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  ASSERT_FALSE(error) << folder << ": " << error.message();
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
    const std::filesystem::path& path = it->path();
    EXPECT_NE(asciiLower(path.extension().string()), ".dll")
        << path.filename() << " lies beside the exe; it must need none";
  }
  EXPECT_FALSE(error) << error.message();
}

// ---------------------------------------------------------------------------
// The checks' own helpers: they must say no when something is wrong.

TEST(SystemDllAllowList, AcceptsSystemDllsInAnyCaseOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"KERNEL32.dll", true},      {"kernel32.DLL", true},       {"COMCTL32.dll", true},
      {"msvcrt.dll", true},        {"ntdll.dll", true},          {"winhttp.dll", false},
      {"bcrypt.dll", false},       {"VERSION.dll", false},       {"libstdc++-6.dll", false},
      {"libgcc_s_seh-1.dll", false}, {"libwinpthread-1.dll", false}, {"zlib1.dll", false},
      {"kernel32", false},         {"kernel32.dll.evil", false},
  };
  for (const auto& [name, allowed] : cases) {
    EXPECT_EQ(isSystemDll(name), allowed) << name;
  }
}

TEST(ImportAllowList, ReportsEachNewImportOnceAndNothingRemoved) {
  const std::vector<std::string> listed = {"kernel32.dll!CreateFileW", "kernel32.dll!Sleep",
                                           "ws2_32.dll!#115"};
  const struct {
    const char* what;
    std::vector<std::string> imports;
    std::vector<std::string> unlisted;
  } cases[] = {
      {"all listed, DLL in any case",
       {"KERNEL32.dll!CreateFileW", "kernel32.DLL!Sleep", "WS2_32.dll!#115"}, {}},
      {"one listed import gone", {"KERNEL32.dll!CreateFileW"}, {}},
      {"a new function", {"KERNEL32.dll!CreateFileW", "KERNEL32.dll!CreateFile2"},
       {"kernel32.dll!CreateFile2"}},
      {"a function's case matters", {"KERNEL32.dll!createfilew"}, {"kernel32.dll!createfilew"}},
      {"a listed function from another DLL", {"USER32.dll!Sleep"}, {"user32.dll!Sleep"}},
      {"another ordinal", {"WS2_32.dll!#116"}, {"ws2_32.dll!#116"}},
      {"reported once, sorted",
       {"USER32.dll!MessageBoxW", "GDI32.dll!BitBlt", "user32.dll!MessageBoxW"},
       {"gdi32.dll!BitBlt", "user32.dll!MessageBoxW"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unlistedImports(c.imports, listed), c.unlisted) << c.what;
  }
}

TEST(ManifestSearch, RequiresEverythingInTheSameElement) {
  const std::string xml =
      R"(<a><assemblyIdentity name="X" version="1"/><assemblyIdentity name="Y" version="6"/>)"
      R"(<dpiAwarenessX>PerMonitorV2</dpiAwarenessX><dpiAwareness ns="n">PerMonitor</dpiAwareness></a>)";
  const std::pair<ManifestRequirement, bool> cases[] = {
      {{"assemblyIdentity", {R"(name="Y")", R"(version="6")"}, ""}, true},
      {{"assemblyIdentity", {R"(name="X")", R"(version="6")"}, ""}, false},
      {{"dpiAwareness", {R"(ns="n")"}, "PerMonitor"}, true},
      {{"dpiAwareness", {}, "PerMonitorV2"}, false},
      {{"supportedOS", {}, ""}, false},
  };
  for (const auto& [requirement, met] : cases) {
    EXPECT_EQ(manifestMeets(xml, requirement), met)
        << requirement.element << " " << ::testing::PrintToString(requirement.inTag) << " "
        << requirement.inContent;
  }
}

TEST(PngSize, ReadsIhdrAndRejectsOtherData) {
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13,
                                   'I',  'H', 'D', 'R', 0,    0,    1,    0,    0, 0, 0, 48};
  auto size = pngSize(png);
  ASSERT_TRUE(size.ok()) << size.error();
  EXPECT_EQ(size->width, 256u);
  EXPECT_EQ(size->height, 48u);

  std::vector<std::uint8_t> bmp = png;
  bmp[0] = 0x28;  // what a BITMAPINFOHEADER icon starts with
  EXPECT_FALSE(pngSize(bmp).ok());
  EXPECT_FALSE(pngSize(Bytes(png).first(20)).ok());
}

// ---------------------------------------------------------------------------
// The reader on hand-made images.

void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
  b.at(at) = static_cast<std::uint8_t>(v);
  b.at(at + 1) = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  put16(b, at, static_cast<std::uint16_t>(v));
  put16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}
void putText(std::vector<std::uint8_t>& b, std::size_t at, std::string_view text) {
  std::copy(text.begin(), text.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}

// Layout of the smallest image the reader accepts with every part it reads:
// headers, then one section at RVA 0x1000 / file offset 0x200 holding a
// resource tree (type 24 / id 1 / language 0x409 -> "hello") at its start and
// an import table naming KERNEL32.dll at 0x100.
constexpr std::size_t kCoff = 0x44;
constexpr std::size_t kOptional = 0x58;
constexpr std::size_t kSectionTable = kOptional + 240;
constexpr std::size_t kRaw = 0x200;
constexpr std::uint32_t kVa = 0x1000;
constexpr std::size_t kFileSize = 0x400;

std::vector<std::uint8_t> handMadeImage() {
  std::vector<std::uint8_t> b(kFileSize, 0);
  putText(b, 0, "MZ");
  put32(b, 0x3c, 0x40);
  putText(b, 0x40, std::string_view("PE\0\0", 4));
  put16(b, kCoff, 0x8664);
  put16(b, kCoff + 2, 1);    // sections
  put16(b, kCoff + 16, 240);  // optional header size
  put16(b, kOptional, 0x20b);
  put32(b, kOptional + 60, 0x200);  // size of headers
  put16(b, kOptional + 68, 2);
  put32(b, kOptional + 108, 16);
  put32(b, kOptional + 112 + 8, kVa + 0x100);  // imports
  put32(b, kOptional + 112 + 12, 40);
  put32(b, kOptional + 112 + 16, kVa);  // resources
  put32(b, kOptional + 112 + 20, 0x100);

  putText(b, kSectionTable, ".rsrc");
  put32(b, kSectionTable + 8, 0x200);
  put32(b, kSectionTable + 12, kVa);
  put32(b, kSectionTable + 16, 0x200);
  put32(b, kSectionTable + 20, kRaw);

  // Resource tree: three one-entry directories, then the data entry.
  put16(b, kRaw + 0x00 + 14, 1);
  put32(b, kRaw + 0x10, 24);
  put32(b, kRaw + 0x14, 0x80000000u | 0x18);
  put16(b, kRaw + 0x18 + 14, 1);
  put32(b, kRaw + 0x28, 1);
  put32(b, kRaw + 0x2c, 0x80000000u | 0x30);
  put16(b, kRaw + 0x30 + 14, 1);
  put32(b, kRaw + 0x40, 0x409);
  put32(b, kRaw + 0x44, 0x48);
  put32(b, kRaw + 0x48, kVa + 0x60);
  put32(b, kRaw + 0x4c, 5);
  putText(b, kRaw + 0x60, "hello");

  // One import descriptor and the all-zero one that ends the table.
  put32(b, kRaw + 0x100 + 12, kVa + 0x140);
  put32(b, kRaw + 0x100 + 16, kVa + 0x180);
  putText(b, kRaw + 0x140, "KERNEL32.dll");
  return b;
}

TEST(PeReader, ReadsAHandMadeImage) {
  auto image = PeImage::parse(handMadeImage());
  ASSERT_TRUE(image.ok()) << image.error();
  EXPECT_EQ(image->machine(), kMachineAmd64);
  EXPECT_EQ(image->optionalMagic(), kMagicPe32Plus);
  EXPECT_EQ(image->subsystem(), kSubsystemWindowsGui);
  ASSERT_EQ(image->sections().size(), 1u);
  EXPECT_EQ(image->sections()[0].name, ".rsrc");
  EXPECT_EQ(image->rvaToOffset(kVa + 0x60), kRaw + 0x60);
  EXPECT_EQ(image->rvaToOffset(0x10), 0x10u) << "header bytes map to themselves";
  EXPECT_EQ(image->rvaToOffset(kVa + 0x200), std::nullopt) << "past the section";

  auto imports = image->importedDlls();
  ASSERT_TRUE(imports.ok()) << imports.error();
  EXPECT_EQ(*imports, std::vector<std::string>{"KERNEL32.dll"});
  auto delayed = image->delayImportedDlls();
  ASSERT_TRUE(delayed.ok()) << delayed.error();
  EXPECT_TRUE(delayed->empty());

  for (std::optional<std::uint16_t> language : {std::optional<std::uint16_t>{},
                                                std::optional<std::uint16_t>{0x409}}) {
    auto data = image->findResource(24, 1, language);
    ASSERT_TRUE(data.ok()) << data.error();
    EXPECT_EQ(std::string(data->begin(), data->end()), "hello");
  }
  EXPECT_FALSE(image->findResource(24, 1, 0x804).ok()) << "wrong language";
  EXPECT_FALSE(image->findResource(24, 2).ok()) << "wrong id";
  EXPECT_FALSE(image->findResource(16, 1).ok()) << "wrong type";
}

struct Damage {
  const char* what;
  std::function<void(std::vector<std::uint8_t>&)> apply;
};

TEST(PeReader, RejectsDamagedHeaders) {
  const Damage cases[] = {
      {"empty file", [](auto& b) { b.clear(); }},
      {"cut inside the DOS header", [](auto& b) { b.resize(0x20); }},
      {"cut inside the PE signature", [](auto& b) { b.resize(0x42); }},
      {"cut inside the optional header", [](auto& b) { b.resize(0x80); }},
      {"cut inside the section table", [](auto& b) { b.resize(kSectionTable + 20); }},
      {"cut inside the section body", [](auto& b) { b.resize(0x300); }},
      {"no MZ", [](auto& b) { b[0] = 'X'; }},
      {"e_lfanew far past the end", [](auto& b) { put32(b, 0x3c, 0xfffffff0u); }},
      {"e_lfanew at the last bytes", [](auto& b) { put32(b, 0x3c, kFileSize - 2); }},
      {"e_lfanew at no PE signature", [](auto& b) { put32(b, 0x3c, 0x80); }},
      {"unknown optional magic", [](auto& b) { put16(b, kOptional, 0x107); }},
      {"optional header past the end", [](auto& b) { put16(b, kCoff + 16, 0xffff); }},
      {"optional header too short for its directories",
       [](auto& b) { put16(b, kCoff + 16, 100); }},
      {"section table past the end", [](auto& b) { put16(b, kCoff + 2, 40); }},
      {"section body past the end", [](auto& b) { put32(b, kSectionTable + 20, 0x300); }},
  };
  for (const Damage& damage : cases) {
    std::vector<std::uint8_t> bytes = handMadeImage();
    damage.apply(bytes);
    auto image = PeImage::parse(std::move(bytes));
    EXPECT_FALSE(image.ok()) << damage.what;
    EXPECT_FALSE(image.error().empty()) << damage.what;
  }
}

TEST(PeReader, RejectsDamagedImportTables) {
  const Damage cases[] = {
      {"name outside every section", [](auto& b) { put32(b, kRaw + 0x100 + 12, 0x9000); }},
      {"name never terminated",
       [](auto& b) { std::fill(b.begin() + kRaw + 0x140, b.end(), std::uint8_t{'A'}); }},
      {"record without a name", [](auto& b) { put32(b, kRaw + 0x100 + 12, 0); }},
      {"table without its closing record",
       [](auto& b) {
         // A good record in the section's last 20 bytes, nothing after it.
         put32(b, kOptional + 112 + 8, kVa + 0x1ec);
         put32(b, kRaw + 0x1ec + 12, kVa + 0x140);
       }},
      {"table outside every section", [](auto& b) { put32(b, kOptional + 112 + 8, 0x7000); }},
  };
  for (const Damage& damage : cases) {
    std::vector<std::uint8_t> bytes = handMadeImage();
    damage.apply(bytes);
    auto image = PeImage::parse(std::move(bytes));
    ASSERT_TRUE(image.ok()) << damage.what << ": " << image.error();
    auto dlls = image->importedDlls();
    EXPECT_FALSE(dlls.ok()) << damage.what;
    EXPECT_FALSE(dlls.error().empty()) << damage.what;
  }
}

TEST(PeReader, RejectsDamagedResourceTrees) {
  const Damage cases[] = {
      {"type level points back at the root",
       [](auto& b) { put32(b, kRaw + 0x14, 0x80000000u | 0); }},
      {"id level points back at the root",
       [](auto& b) { put32(b, kRaw + 0x2c, 0x80000000u | 0); }},
      {"id level points at itself", [](auto& b) { put32(b, kRaw + 0x2c, 0x80000000u | 0x18); }},
      {"language level holds a directory",
       [](auto& b) { put32(b, kRaw + 0x44, 0x80000000u | 0x48); }},
      {"type level holds data", [](auto& b) { put32(b, kRaw + 0x14, 0x48); }},
      {"more entries than bytes", [](auto& b) { put16(b, kRaw + 14, 0xffff); }},
      {"directory past the end", [](auto& b) { put32(b, kRaw + 0x14, 0x80000000u | 0xfff0); }},
      {"data entry past the end", [](auto& b) { put32(b, kRaw + 0x44, 0xfffc); }},
      {"data larger than its section", [](auto& b) { put32(b, kRaw + 0x4c, 0x1000); }},
      {"data outside every section", [](auto& b) { put32(b, kRaw + 0x48, 0x9000); }},
      {"name past the end", [](auto& b) { put32(b, kRaw + 0x10, 0x80000000u | 0xfff0); }},
  };
  for (const Damage& damage : cases) {
    std::vector<std::uint8_t> bytes = handMadeImage();
    damage.apply(bytes);
    auto image = PeImage::parse(std::move(bytes));
    ASSERT_TRUE(image.ok()) << damage.what << ": " << image.error();
    auto all = image->resources();
    EXPECT_FALSE(all.ok()) << damage.what;
    EXPECT_FALSE(all.error().empty()) << damage.what;
    EXPECT_FALSE(image->findResource(24, 1).ok()) << damage.what;
  }
}

// ---------------------------------------------------------------------------
// Resource formats and text.

std::vector<std::uint8_t> utf16(std::u16string_view text) {
  std::vector<std::uint8_t> out;
  for (char16_t c : text) {
    out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return out;
}

void padTo4(std::vector<std::uint8_t>& b) {
  while (b.size() % 4 != 0) b.push_back(0);
}

// One version node as resource compilers lay it out: header, key, padding,
// value, padding, children. valueLength is stored as given.
std::vector<std::uint8_t> versionNode(std::u16string_view key, std::uint16_t type,
                                      std::vector<std::uint8_t> value, std::uint16_t valueLength,
                                      const std::vector<std::vector<std::uint8_t>>& children = {}) {
  std::vector<std::uint8_t> b(6, 0);
  auto k = utf16(key);
  b.insert(b.end(), k.begin(), k.end());
  b.push_back(0);
  b.push_back(0);
  padTo4(b);
  b.insert(b.end(), value.begin(), value.end());
  for (const auto& child : children) {
    padTo4(b);
    b.insert(b.end(), child.begin(), child.end());
  }
  put16(b, 0, static_cast<std::uint16_t>(b.size()));
  put16(b, 2, valueLength);
  put16(b, 4, type);
  return b;
}

std::vector<std::uint8_t> sampleVersionRecord() {
  return versionNode(
      u"VS_VERSION_INFO", 0, {1, 2, 3, 4}, 4,
      {versionNode(u"StringFileInfo", 1, {}, 0,
                   {versionNode(u"080404b0", 1, {}, 0,
                                {versionNode(u"CompanyName", 1, utf16(u"Corvelune\0"sv), 10),
                                 versionNode(u"FileDescription", 1, utf16(u"中文\0"sv), 3)})})});
}

TEST(VersionRecord, ReadsNestedTextAndBinaryValues) {
  const auto bytes = sampleVersionRecord();
  auto root = parseVersionRecord(bytes);
  ASSERT_TRUE(root.ok()) << root.error();
  EXPECT_EQ(root->key, "VS_VERSION_INFO");
  EXPECT_EQ(root->value, (std::vector<std::uint8_t>{1, 2, 3, 4}));
  const VersionNode* info = root->child("StringFileInfo");
  ASSERT_NE(info, nullptr);
  ASSERT_EQ(info->children.size(), 1u);
  const VersionNode& table = info->children[0];
  EXPECT_EQ(table.key, "080404b0");
  ASSERT_EQ(table.children.size(), 2u);
  EXPECT_EQ(table.children[0].key, "CompanyName");
  EXPECT_EQ(*utf16leToUtf8(table.children[0].value), "Corvelune");
  EXPECT_EQ(*utf16leToUtf8(table.children[1].value), "中文");
  EXPECT_EQ(root->child("VarFileInfo"), nullptr);
}

TEST(VersionRecord, RejectsMalformedRecords) {
  // Offsets into the sample: the root's key ends at 6 + 32, its value is at
  // 40..44, StringFileInfo starts at 44.
  const Damage cases[] = {
      {"cut short", [](auto& b) { b.resize(b.size() - 8); }},
      {"too short for a header", [](auto& b) { b.resize(4); }},
      {"length below a header", [](auto& b) { put16(b, 0, 4); }},
      {"child longer than its parent", [](auto& b) { put16(b, 44, 0xfff0); }},
      {"child of length zero", [](auto& b) { put16(b, 44, 0); }},
      {"key never terminated", [](auto& b) { std::fill(b.begin() + 6, b.end(), 'a'); }},
      {"value past the node", [](auto& b) { put16(b, 2, 0xfff0); }},
      {"unknown value type", [](auto& b) { put16(b, 4, 7); }},
  };
  for (const Damage& damage : cases) {
    std::vector<std::uint8_t> bytes = sampleVersionRecord();
    damage.apply(bytes);
    auto root = parseVersionRecord(bytes);
    EXPECT_FALSE(root.ok()) << damage.what;
    EXPECT_FALSE(root.error().empty()) << damage.what;
  }
}

TEST(GroupIconDirectory, ReadsEntriesAndRejectsShortData) {
  std::vector<std::uint8_t> b(6 + 14, 0);
  put16(b, 2, 1);
  put16(b, 4, 1);
  b[6] = 0;
  b[7] = 0;
  put16(b, 6 + 4, 1);
  put16(b, 6 + 6, 32);
  put32(b, 6 + 8, 5271);
  put16(b, 6 + 12, 7);
  auto group = parseGroupIcon(b);
  ASSERT_TRUE(group.ok()) << group.error();
  EXPECT_EQ(group->type, 1);
  ASSERT_EQ(group->entries.size(), 1u);
  EXPECT_EQ(group->entries[0].bitCount, 32);
  EXPECT_EQ(group->entries[0].bytesInRes, 5271u);
  EXPECT_EQ(group->entries[0].iconId, 7);

  EXPECT_FALSE(parseGroupIcon(Bytes(b).first(4)).ok()) << "header cut";
  put16(b, 4, 2);
  EXPECT_FALSE(parseGroupIcon(b).ok()) << "lists more entries than it holds";
}

TEST(Utf16, ConvertsToUtf8AndRejectsBrokenText) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> in;
    std::optional<std::string> out;  // nothing: must be an error
  };
  const Case cases[] = {
      {"ASCII", utf16(u"Kestrune"), "Kestrune"},
      {"Chinese", utf16(u"简体中文"), "简体中文"},
      {"surrogate pair", utf16(u"\U0001F600"), "\xF0\x9F\x98\x80"},
      {"stops at NUL", utf16(u"ab\0cd"sv), "ab"},
      {"empty", {}, ""},
      {"odd byte count", {'a', 0, 'b'}, std::nullopt},
      {"lone high surrogate", utf16(u"\xD83D" u"a"), std::nullopt},
      {"high surrogate at the end", utf16(u"a\xD83D"), std::nullopt},
      {"lone low surrogate", utf16(u"\xDE00"), std::nullopt},
  };
  for (const Case& c : cases) {
    auto text = utf16leToUtf8(c.in);
    if (c.out) {
      ASSERT_TRUE(text.ok()) << c.what << ": " << text.error();
      EXPECT_EQ(*text, *c.out) << c.what;
    } else {
      EXPECT_FALSE(text.ok()) << c.what;
    }
  }
}

}  // namespace
}  // namespace kestrune::pe
