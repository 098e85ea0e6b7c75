// Reading and writing a file whole, as the system's file calls allow: the new
// text is written beside the file and put in its place in one step, the old
// file waiting under a backup name while the system swaps them. It is made of
// a few calls that the system makes, so that every partial failure (a holder,
// a full disk, a swap cut short, a refused move back, a run killed between
// two calls) can be made to happen in a test.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/busy_wait.h"

namespace kestrune {

// Windows' numbers for the failures this code tells apart.
inline constexpr std::uint32_t kFileNotFound = 2;
inline constexpr std::uint32_t kPathNotFound = 3;
inline constexpr std::uint32_t kAccessDenied = 5;
inline constexpr std::uint32_t kAlreadyExists = 183;
inline constexpr std::uint32_t kUnableToRemoveReplaced = 1175;
inline constexpr std::uint32_t kUnableToMoveReplacement = 1176;
inline constexpr std::uint32_t kUnableToMoveReplacement2 = 1177;
// ERROR_CANT_ACCESS_FILE: a symbolic link whose target cannot be reached.
inline constexpr std::uint32_t kCantAccessFile = 1920;
// ERROR_FILE_READ_ONLY: what a write of a read-only file ends with.
inline constexpr std::uint32_t kFileReadOnly = 6009;

inline bool isMissingCode(std::uint32_t code) {
  return code == kFileNotFound || code == kPathNotFound;
}

// The system's calls a whole-file write is made of. Numbers are the system's
// error numbers, 0 for success.
class FileCalls {
 public:
  virtual ~FileCalls() = default;
  // 0 when something is at path; kFileNotFound or kPathNotFound when nothing
  // is; any other number when it cannot be told.
  virtual std::uint32_t probe(const std::string& path) = 0;
  // What stands at path where a write would put a file: a read-only file or
  // a folder is never replaced.
  enum class Kind { FileOrNothing, ReadOnlyFile, Folder };
  virtual Kind kindOf(const std::string& path) = 0;
  // The file a write of path replaces: the target, followed to its end, of a
  // symbolic link at path, so that the link stays a link; path itself for
  // anything else or nothing there. A link whose target cannot be reached
  // is an error (kCantAccessFile), so that nothing takes the link's place.
  virtual Result<std::string> linkTarget(const std::string& path) = 0;
  // The whole file; a failure carries the system's number.
  virtual Result<std::string> read(const std::string& path) = 0;
  // Creates path (emptying a file there), writes data and flushes it.
  virtual Error writeNew(const std::string& path, std::string_view data) = 0;
  // ReplaceFileW(replaced, replacement, backup): replacement takes the place
  // and the attributes of replaced. Its partial failures: 1176 leaves both
  // under their own names; 1177 leaves replaced under the backup name.
  virtual std::uint32_t replace(const std::string& replaced, const std::string& replacement,
                                const std::string& backup) = 0;
  // MoveFileExW, written through; replacing a file at to only when asked.
  virtual std::uint32_t move(const std::string& from, const std::string& to,
                             bool replaceExisting) = 0;
  // Deletes a file, read-only or not: 0, or the system's number.
  virtual std::uint32_t remove(const std::string& path) = 0;
  // Deletes our temporaries of the files named after path, and nothing else
  // ("settings.json.bak-20250102-150405.kestrune-new" for settings.json).
  virtual void removeTemporariesNamedAfter(const std::string& path) = 0;
  // A steady clock, and a pause on it, for waiting out a holder.
  virtual std::uint64_t milliseconds() = 0;
  virtual void pause(std::uint32_t milliseconds) = 0;
  // The local time as "YYYYMMDD-HHMMSS", for names that must not collide.
  virtual std::string stamp() = 0;
  // "operation path: the system's text", keeping the number.
  virtual Error failure(std::string_view operation, std::string_view path, std::uint32_t code) = 0;
};

// The temporary the new text is written to, and the name the old file waits
// under while it is replaced: ours alone, named so that no other program's
// file is taken for one.
inline constexpr std::string_view kTemporarySuffix = ".kestrune-new";
std::string replacedFileBackup(std::string_view path);

// The whole file. A holder is waited out for about 2 s. A file that an
// earlier write left under its backup name alone (a run killed inside the
// swap, or a move back that failed) is moved back first, waiting out a holder
// as well; when that move fails, its error is returned, never "missing".
Result<std::string> readWholeFile(FileCalls& calls, const std::string& path);

// Told the name under which a write is about to keep a file it found under
// the backup name beside the file, before it moves it there.
using KeepingAside = std::function<void(const std::string& backup, const std::string& name)>;

// Writes data to path whole (through a symbolic link, to its target, which
// the backup name and the temporary are then named after): it holds the old
// or the new text afterwards, or, only when the swap and the move back both
// failed, the old text waits under replacedFileBackup(path) and the error
// says so. Nothing found under the
// backup name is ever deleted: alone, it goes back into place first (a failure
// to do so writes nothing); beside the file, it is kept under the backup name
// with "-" and a stamp appended, and keeping (when set) is told first, so
// that a run killed in between has said where it went. A read-only file is
// not replaced: the error's number is kFileReadOnly.
Error writeWholeFile(FileCalls& calls, const std::string& path, std::string_view data,
                     const KeepingAside& keeping);

// Puts from in the place of the existing file to through calls.replace, and
// puts right what its partial failures leave: 0, or the system's number.
std::uint32_t replaceExistingFile(FileCalls& calls, const std::string& from, const std::string& to);

}  // namespace kestrune
