#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "platform/busy_wait.h"
#include "platform/disk_paths.h"
#include "platform/win32/handle.h"
#include "platform/win32/system_error.h"
#include "platform/win32/files_win.h"
#include "platform/win32/wide.h"
#include "platform/win32/win32.h"

namespace kestrune::win32 {

namespace {

// Share everything, so the user can read or delete our files while we hold them.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

Error writeAll(HANDLE file, std::string_view data, std::string_view path) {
  while (!data.empty()) {
    DWORD chunk = data.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(data.size());
    DWORD written = 0;
    if (!WriteFile(file, data.data(), chunk, &written, nullptr))
      return pathError("write", path, GetLastError());
    data.remove_prefix(written);
  }
  return {};
}

bool isDirectory(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// "\\?\Volume{GUID}\" and its terminating zero, with room to spare; and a
// drive's device target, a path of any length.
constexpr DWORD kVolumeNameLength = 64;
constexpr DWORD kDeviceTargetLength = 32768;

// The system's error number of a move, or ERROR_SUCCESS.
DWORD moveFile(const std::wstring& from, const std::wstring& to, DWORD flags) {
  return MoveFileExW(from.c_str(), to.c_str(), flags) ? ERROR_SUCCESS : GetLastError();
}
constexpr DWORD kReplaceExisting = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;

Result<std::string> readWhole(const std::wstring& wide, const std::string& path) {
  Handle file(CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return pathError("open", path, GetLastError());
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size)) return pathError("read", path, GetLastError());
  std::string data;
  data.reserve(static_cast<size_t>(size.QuadPart));
  char buffer[64 * 1024];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr))
      return pathError("read", path, GetLastError());
    if (got == 0) break;
    data.append(buffer, got);
  }
  return data;
}

// Deletes a file, read-only or not: 0, or DeleteFileW's own error.
DWORD removeLeftover(const std::wstring& path) {
  if (DeleteFileW(path.c_str())) return ERROR_SUCCESS;
  if (GetLastError() != ERROR_ACCESS_DENIED) return GetLastError();
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  return DeleteFileW(path.c_str()) ? ERROR_SUCCESS : GetLastError();
}

// The temporaries of the files named after this one (its dated and
// broken-file backups: "settings.json.bak-....kestrune-new"), left by a run
// that was killed while writing them.
void removeTemporariesOf(const std::string& path) {
  const std::wstring wide = widen(path);
  const size_t separator = wide.find_last_of(L"\\/");
  const std::wstring folder = separator == std::wstring::npos ? L"" : wide.substr(0, separator + 1);
  const std::wstring name = separator == std::wstring::npos ? wide : wide.substr(separator + 1);
  const std::wstring suffix = widen(kTemporarySuffix);
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW((wide + L".*" + suffix).c_str(), FindExInfoBasic, &found,
                                   FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return;
  // A pattern can also match a short 8.3 name; only a long name that begins
  // with this file's name (in any letter case, as Windows compares) counts.
  auto sameText = [](const wchar_t* a, const std::wstring& b) {
    return CompareStringOrdinal(a, static_cast<int>(b.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
  };
  do {
    const std::wstring entry = found.cFileName;
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
        entry.size() > name.size() + 1 + suffix.size() && sameText(entry.c_str(), name) &&
        entry[name.size()] == L'.' && sameText(entry.c_str() + entry.size() - suffix.size(), suffix))
      (void)removeLeftover(folder + entry);
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

// Whether the entry at path is itself a symbolic link (or a junction): a
// name that stands for another file. Other reparse points (a cloud file's
// placeholder, a deduplicated file) are the file itself.
bool isNameSurrogate(const std::wstring& path) {
  Handle entry(CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!entry.valid() || !GetFileInformationByHandleEx(entry.get(), FileAttributeTagInfo, &tag, sizeof tag))
    return false;
  return (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(tag.ReparseTag);
}

// The path of an open file as the system resolved it, in the form the disk
// calls take (plain, or extended beyond MAX_PATH, as usableFolderForm
// gives it); empty when it cannot say.
std::wstring resolvedPath(HANDLE file) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return {};
    if (length < buffer.size()) {
      buffer.resize(length);
      break;
    }
    buffer.resize(length);
  }
  return widen(usableFolderForm(narrow(buffer)));
}

// The file a write of path replaces: where a symbolic link at path leads,
// as the system resolves it on opening. Windows shows such a link as a
// reparse point; Wine shows a Unix symbolic link as the file itself, and
// resolves it all the same. A path that names the file directly, or names
// nothing, is kept as the caller gave it.
Result<std::string> finalPathOf(const std::string& path) {
  const std::wstring wide = widen(path);
  Handle file(CreateFileW(wide.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                          nullptr));
  if (!file.valid()) {
    const DWORD code = GetLastError();
    // A link whose target is gone (a drive not connected, a file deleted):
    // written as a plain file, it would no longer be a link.
    if (isNameSurrogate(wide))
      return Error::make("open " + path + ": " + systemMessage(code) + " (" + systemMessage(kCantAccessFile) + ")",
                         kCantAccessFile);
    return path;
  }
  const std::wstring resolved = resolvedPath(file.get());
  if (resolved.empty() ||
      CompareStringOrdinal(resolved.c_str(), static_cast<int>(resolved.size()), wide.c_str(),
                           static_cast<int>(wide.size()), TRUE) == CSTR_EQUAL)
    return path;
  return narrow(resolved);
}

// "rename FROM TO: system text", keeping the number; success for ERROR_SUCCESS.
Error renameOutcome(const std::string& from, const std::string& to, DWORD code) {
  if (code == ERROR_SUCCESS) return {};
  return Error::make("rename " + from + " " + to + ": " + systemMessage(code), code);
}

// The calls of a whole-file write, as Windows makes them.
class Win32FileCalls final : public FileCalls {
 public:
  std::uint32_t probe(const std::string& path) override {
    return GetFileAttributesW(widen(path).c_str()) == INVALID_FILE_ATTRIBUTES ? GetLastError()
                                                                             : ERROR_SUCCESS;
  }
  Kind kindOf(const std::string& path) override {
    DWORD attributes = GetFileAttributesW(widen(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return Kind::FileOrNothing;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Kind::Folder;
    return attributes & FILE_ATTRIBUTE_READONLY ? Kind::ReadOnlyFile : Kind::FileOrNothing;
  }
  Result<std::string> linkTarget(const std::string& path) override { return finalPathOf(path); }
  Result<std::string> read(const std::string& path) override { return readWhole(widen(path), path); }
  Error writeNew(const std::string& path, std::string_view data) override {
    Handle file(CreateFileW(widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    // Reported under the name of the file being written, not the temporary's.
    const std::string shown = path.substr(0, path.size() - kTemporarySuffix.size());
    if (!file.valid()) return pathError("open", shown, GetLastError());
    Error e = writeAll(file.get(), data, shown);
    if (e.ok() && !FlushFileBuffers(file.get())) e = pathError("write", shown, GetLastError());
    return e;
  }
  std::uint32_t replace(const std::string& replaced, const std::string& replacement,
                        const std::string& backup) override {
    return ReplaceFileW(widen(replaced).c_str(), widen(replacement).c_str(), widen(backup).c_str(), 0, nullptr,
                        nullptr)
               ? ERROR_SUCCESS
               : GetLastError();
  }
  std::uint32_t move(const std::string& from, const std::string& to, bool replaceExisting) override {
    return moveFile(widen(from), widen(to), replaceExisting ? kReplaceExisting : MOVEFILE_WRITE_THROUGH);
  }
  std::uint32_t remove(const std::string& path) override { return removeLeftover(widen(path)); }
  void removeTemporariesNamedAfter(const std::string& path) override { removeTemporariesOf(path); }
  std::uint64_t milliseconds() override { return GetTickCount64(); }
  void pause(std::uint32_t milliseconds) override { Sleep(milliseconds); }
  std::string stamp() override {
    SYSTEMTIME t;
    GetLocalTime(&t);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04u%02u%02u-%02u%02u%02u", t.wYear, t.wMonth, t.wDay,
                  t.wHour, t.wMinute, t.wSecond);
    return buffer;
  }
  Error failure(std::string_view operation, std::string_view path, std::uint32_t code) override {
    return pathError(operation, path, code);
  }
};

}  // namespace

Result<std::string> Win32Files::readFile(const std::string& path) const {
  Win32FileCalls calls;
  return readWholeFile(calls, path);
}

Error Win32Files::writeFile(const std::string& path, std::string_view data, const KeepingAside& keeping) {
  Win32FileCalls calls;
  return writeWholeFile(calls, path, data, keeping);
}

Error Win32Files::appendFile(const std::string& path, std::string_view data) {
  Handle file(CreateFileW(widen(path).c_str(), FILE_APPEND_DATA, kShareAll, nullptr, OPEN_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return pathError("open", path, GetLastError());
  return writeAll(file.get(), data, path);
}

Error Win32Files::removeFile(const std::string& path) {
  if (!DeleteFileW(widen(path).c_str())) return pathError("remove", path, GetLastError());
  return {};
}

Error Win32Files::createDirectories(const std::string& path) {
  std::wstring wide = widen(path);
  while (wide.size() > 1 && (wide.back() == L'\\' || wide.back() == L'/')) wide.pop_back();
  if (wide.empty() || isDirectory(wide)) return {};
  // Create each missing ancestor from the top down. Prefixes that cannot be
  // folders ("C:", "\\server\share") simply fail and are passed over; only the
  // outcome for the full path decides.
  for (size_t i = 1; i < wide.size(); ++i) {
    if (wide[i] != L'\\' && wide[i] != L'/') continue;
    std::wstring prefix = wide.substr(0, i);
    if (!isDirectory(prefix)) CreateDirectoryW(prefix.c_str(), nullptr);
  }
  if (CreateDirectoryW(wide.c_str(), nullptr)) return {};
  DWORD code = GetLastError();
  if (code == ERROR_ALREADY_EXISTS && isDirectory(wide)) return {};
  return pathError("mkdir", path, code);
}

Result<FileStatus> Win32Files::status(const std::string& path) const {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(widen(path).c_str(), GetFileExInfoStandard, &data))
    return pathError("stat", path, GetLastError());
  FileStatus result;
  result.isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  result.size = (static_cast<std::int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  result.lastWritten = (static_cast<std::int64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                       data.ftLastWriteTime.dwLowDateTime;
  return result;
}

Result<std::int64_t> Win32Files::freeSpace(const std::string& folder) const {
  // What this user may still write there: quotas count, the whole disk does
  // not. The root of a network share is taken only with its separator.
  ULARGE_INTEGER available;
  if (!GetDiskFreeSpaceExW(widen(withTrailingSeparator(folder)).c_str(), &available, nullptr, nullptr))
    return pathError("statfs", folder, GetLastError());
  return static_cast<std::int64_t>(std::min<ULONGLONG>(available.QuadPart, INT64_MAX));
}

Result<std::string> Win32Files::volumeOf(const std::string& path) const {
  // A SUBST drive is a folder of another disk under a letter of its own: its
  // target stands for it (a SUBST of a SUBST is resolved in turn).
  std::string resolved = path;
  for (int depth = 0; depth < 8 && resolved.size() >= 2 && resolved[1] == ':'; ++depth) {
    std::wstring device(kDeviceTargetLength, L'\0');
    if (!QueryDosDeviceW(widen(resolved.substr(0, 2)).c_str(), device.data(), kDeviceTargetLength)) break;
    // The first of the names it lists, up to its zero.
    std::optional<std::string> target = substTarget(narrow(device.c_str()));
    if (!target || lowerASCII(target->substr(0, 2)) == lowerASCII(resolved.substr(0, 2))) break;
    std::string rest = resolved.substr(2);
    if (!rest.empty() && (rest[0] == '\\' || rest[0] == '/')) rest.erase(0, 1);
    resolved = rest.empty() ? *target : withTrailingSeparator(*target) + rest;
  }
  wchar_t root[MAX_PATH + 1];
  if (!GetVolumePathNameW(widen(resolved).c_str(), root, MAX_PATH + 1))
    return pathError("volume", path, GetLastError());
  // One disk reached under two names (a short 8.3 name of the folder it is
  // mounted on, say) has one volume name; a network share has none, and its
  // root stands for it.
  // The root of an extended-length path comes back extended ("\\?\C:\"),
  // which the volume-name query does not take.
  const std::string plainRoot = usableFolderForm(narrow(root));
  wchar_t volume[kVolumeNameLength];
  if (GetVolumeNameForVolumeMountPointW(widen(plainRoot).c_str(), volume, kVolumeNameLength))
    return narrow(volume);
  return plainRoot;
}

Result<std::vector<std::string>> Win32Files::filesIn(const std::string& folder) const {
  std::vector<std::string> names;
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileExW((widen(folder) + L"\\*").c_str(), FindExInfoBasic, &entry,
                                 FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return names;
    return pathError("list", folder, code);
  }
  do {
    if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(narrow(entry.cFileName));
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  return names;
}

Error Win32Files::rename(const std::string& from, const std::string& to) {
  // One rename over the target: unlike ReplaceFileW, which may move the old
  // file aside and delete it first (Wine's does, and so replaces even a
  // running program), this never removes the target before the new file is
  // in place and fails while the target is in use. A read-only file or a
  // folder is never replaced, and waiting cannot change that.
  const std::wstring source = widen(from), target = widen(to);
  DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)))
    return renameOutcome(from, to, ERROR_ACCESS_DENIED);
  return renameOutcome(
      from, to,
      waitingWhileBusy([&] { return moveFile(source, target, kReplaceExisting); },
                       [](DWORD code) -> ULONGLONG {
                         // Refused because its own file is held: a new file, which a
                         // scanner may be reading through. Onto a file in use (a
                         // running program) it is refused as access denied, and that
                         // wait stays short.
                         if (heldByAnother(code)) return kNewFileHolderWaitMs;
                         return code == ERROR_ACCESS_DENIED || code == ERROR_UNABLE_TO_REMOVE_REPLACED
                                    ? kBusyWaitMs
                                    : 0;
                       }));
}

namespace {

class Win32FileWriter final : public FileWriter {
 public:
  Win32FileWriter(Handle file, std::string path)
      : file_(std::move(file)), path_(std::move(path)) {}
  Error write(std::string_view data) override { return writeAll(file_.get(), data, path_); }

 private:
  Handle file_;
  std::string path_;
};

class Win32FileReader final : public FileReader {
 public:
  Win32FileReader(Handle file, std::string path)
      : file_(std::move(file)), path_(std::move(path)) {}
  Result<std::size_t> read(char* buffer, std::size_t capacity) override {
    DWORD want = capacity > 0x40000000 ? 0x40000000 : static_cast<DWORD>(capacity);
    DWORD got = 0;
    if (!ReadFile(file_.get(), buffer, want, &got, nullptr))
      return pathError("read", path_, GetLastError());
    return static_cast<std::size_t>(got);
  }

 private:
  Handle file_;
  std::string path_;
};

}  // namespace

Result<std::unique_ptr<FileWriter>> Win32Files::openForWriting(const std::string& path,
                                                               WriteMode mode) {
  const std::wstring name = widen(path);
  auto open = [&](DWORD disposition) {
    return Handle(CreateFileW(name.c_str(),
                              mode == WriteMode::Append ? FILE_APPEND_DATA : GENERIC_WRITE,
                              FILE_SHARE_READ, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
  };
  // A new file is created as new, and only an existing one is truncated: a
  // truncation, even of nothing, makes some file systems (ext4 under Wine)
  // force every block of the rewritten file out when it is closed, which for
  // a download of hundreds of megabytes is a wait of its own. On Windows the
  // two steps do what CREATE_ALWAYS does.
  // A file just closed may be held for a moment by a scanner reading it; the
  // open waits for it as reads and renames do.
  DWORD code = ERROR_SUCCESS;
  Handle file = waitingWhileBusy(
      [&] {
        Handle opened = open(mode == WriteMode::Append ? OPEN_ALWAYS : CREATE_NEW);
        if (!opened.valid() && mode == WriteMode::Truncate && GetLastError() == ERROR_FILE_EXISTS)
          opened = open(CREATE_ALWAYS);
        code = opened.valid() ? ERROR_SUCCESS : GetLastError();
        return opened;
      },
      [&code](const Handle&) -> ULONGLONG { return heldByAnother(code) ? kNewFileHolderWaitMs : 0; });
  if (!file.valid()) return pathError("open", path, code);
  return std::unique_ptr<FileWriter>(new Win32FileWriter(std::move(file), path));
}

Result<std::unique_ptr<FileReader>> Win32Files::openForReading(const std::string& path) const {
  Handle file(CreateFileW(widen(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file.valid()) return pathError("open", path, GetLastError());
  return std::unique_ptr<FileReader>(new Win32FileReader(std::move(file), path));
}

namespace {

bool isDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// The "\\?\" form of a full drive path, which the file functions take beyond
// MAX_PATH: an unpacked Git holds paths longer than that under a long profile
// folder. The prefix turns off every normalisation, so anything that needs one
// (forward slashes, "." or ".." parts, a relative path) is left as it is.
std::wstring longPath(std::wstring path) {
  while (path.size() > 3 && path.back() == L'\\') path.pop_back();
  bool plain = path.size() >= 3 && isDriveLetter(path[0]) && path[1] == L':' && path[2] == L'\\' &&
               path.find(L'/') == std::wstring::npos;
  for (std::wstring_view dots : {L"\\.\\", L"\\..\\"})
    if (path.find(dots) != std::wstring::npos) plain = false;
  for (std::wstring_view dots : {L"\\.", L"\\.."})
    if (path.size() >= dots.size() && path.compare(path.size() - dots.size(), dots.size(), dots) == 0)
      plain = false;
  return plain ? L"\\\\?\\" + path : path;
}

// Removes one entry that is not entered: a file, an emptied folder, or a link
// of either kind (which goes itself; its target is never touched). Read-only
// is cleared first, since it stops a deletion, but never through a link,
// which could carry the change to its target.
DWORD removeEntry(const std::wstring& path, DWORD attributes) {
  bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (!link && (attributes & FILE_ATTRIBUTE_READONLY))
    SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  BOOL removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(path.c_str())
                                                         : DeleteFileW(path.c_str());
  return removed ? 0 : GetLastError();
}

}  // namespace

Error Win32Files::removeTree(const std::string& path) {
  const std::wstring root = longPath(widen(path));
  DWORD rootAttributes = GetFileAttributesW(root.c_str());
  if (rootAttributes == INVALID_FILE_ATTRIBUTES) {
    DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {};
    return pathError("remove", path, code);
  }

  DWORD firstCode = 0;
  std::wstring firstPath;
  auto note = [&](DWORD code, const std::wstring& where) {
    if (code != 0 && firstCode == 0) {
      firstCode = code;
      firstPath = where;
    }
  };

  // Depth first without recursion, so no depth of folders can exhaust the
  // stack; a folder is removed once everything listed in it has been.
  struct Folder {
    std::wstring path;
    DWORD attributes;
    bool listed;
  };
  std::vector<Folder> pending;
  bool enter = (rootAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
               !(rootAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
  if (enter)
    pending.push_back({root, rootAttributes, false});
  else
    note(removeEntry(root, rootAttributes), root);

  while (!pending.empty()) {
    if (pending.back().listed) {
      note(removeEntry(pending.back().path, pending.back().attributes), pending.back().path);
      pending.pop_back();
      continue;
    }
    pending.back().listed = true;
    const std::wstring folder = pending.back().path;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &entry,
                                   FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
      DWORD code = GetLastError();
      if (code != ERROR_FILE_NOT_FOUND) note(code, folder);
      continue;
    }
    do {
      std::wstring_view name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring child = folder + L'\\' + entry.cFileName;
      DWORD attributes = entry.dwFileAttributes;
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        pending.push_back({std::move(child), attributes, false});
      else
        note(removeEntry(child, attributes), child);
    } while (FindNextFileW(find, &entry));
    FindClose(find);
  }

  if (firstCode == 0) return {};
  std::wstring shown = firstPath.rfind(L"\\\\?\\", 0) == 0 ? firstPath.substr(4) : firstPath;
  return pathError("remove", narrow(shown), firstCode);
}

// Without MOVEFILE_REPLACE_EXISTING, which MoveFileExW does not take for a
// folder: an existing target is an error, as it should be here.
// A folder with a file open inside it cannot be renamed (access denied), as
// while a scanner reads through what was just unpacked into it.
Error Win32Files::renameFolder(const std::string& from, const std::string& to) {
  const std::wstring source = widen(from), target = widen(to);
  return renameOutcome(
      from, to,
      waitingWhileBusy([&] { return moveFile(source, target, MOVEFILE_WRITE_THROUGH); },
                       [](DWORD code) -> ULONGLONG {
                         return code == ERROR_ACCESS_DENIED || heldByAnother(code) ? kNewFileHolderWaitMs
                                                                                   : 0;
                       }));
}

}  // namespace kestrune::win32
