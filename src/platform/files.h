// Files and folders. Paths are UTF-8 with Windows separators;
// the Windows implementation converts at its boundary only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/whole_file.h"

namespace kestrune {

struct FileStatus {
  bool isDirectory = false;
  std::int64_t size = 0;
  // When its content was last written, in the system's ticks: only for
  // telling the newer of two files; a rename does not change it.
  std::int64_t lastWritten = 0;
};

// A file open for writing; closed when destroyed.
class FileWriter {
 public:
  virtual ~FileWriter() = default;
  virtual Error write(std::string_view data) = 0;
};

// A file open for reading; closed when destroyed.
class FileReader {
 public:
  virtual ~FileReader() = default;
  // Bytes read (more than 0), 0 at the end of the file, or an error.
  virtual Result<std::size_t> read(char* buffer, std::size_t capacity) = 0;
};

enum class WriteMode { Truncate, Append };

// "No such file" and "no such folder on the way" (kFileNotFound,
// kPathNotFound): the only failures that say a file is not there. Any other
// failure to read (held by another program, access denied) says nothing about
// whether it exists.
inline bool isMissingFile(const Error& e) { return e.failed() && isMissingCode(e.systemCode()); }

class Files {
 public:
  virtual ~Files() = default;
  // The whole file. A file held open by another program is waited for briefly;
  // a missing file gives an error for which isMissingFile holds. A file that
  // an earlier write left under its backup name alone is moved back first,
  // and when it cannot be, that is the error (readWholeFile).
  virtual Result<std::string> readFile(const std::string& path) const = 0;
  // Replaces the whole file in one step (it holds the old or the new content,
  // never a mix), or creates it as an ordinary writable file. A replaced file
  // keeps its attributes and permissions; a read-only one is not replaced
  // (kFileReadOnly). A symbolic link stays a link: its target is replaced,
  // and a link whose target cannot be reached is not written (kCantAccessFile).
  // When the swap and the move back both fail, the old file is left under
  // replacedFileBackup(path) alone (writeWholeFile). keeping, when set, is
  // told where the write keeps a file it found under the backup name beside
  // the file itself (before it moves it): both may be the user's, so neither
  // is deleted, and the caller logs where the older one goes.
  virtual Error writeFile(const std::string& path, std::string_view data, const KeepingAside& keeping = {}) = 0;
  // Opens for appending (creating, never truncating), writes once, closes.
  virtual Error appendFile(const std::string& path, std::string_view data) = 0;
  virtual Error removeFile(const std::string& path) = 0;
  // Creates the folder and every missing parent; an existing folder is success.
  virtual Error createDirectories(const std::string& path) = 0;
  // The file's status, or an error when it cannot be read (no such file...).
  virtual Result<FileStatus> status(const std::string& path) const = 0;
  // The bytes the current user may still store on the disk that holds folder
  // (a network share's root included).
  virtual Result<std::int64_t> freeSpace(const std::string& folder) const = 0;
  // The name of the volume that holds path ("\\?\Volume{...}\"; for a
  // network share, its root): two paths on one disk give the same text, also
  // when one goes through a SUBST drive or a short 8.3 name.
  virtual Result<std::string> volumeOf(const std::string& path) const = 0;
  // The names of the files (not folders) in folder.
  virtual Result<std::vector<std::string>> filesIn(const std::string& folder) const = 0;
  // Renames in one step, replacing a file of the new name without deleting it
  // first: on failure (the file of the new name is read-only, or in use past a
  // brief wait) that file is as it was. A file to be renamed that another
  // program holds (a scanner reading a new download) is waited for about 10 s.
  virtual Error rename(const std::string& from, const std::string& to) = 0;
  // Opens for streaming writes, creating the file as an ordinary writable file.
  virtual Result<std::unique_ptr<FileWriter>> openForWriting(const std::string& path,
                                                             WriteMode mode) = 0;
  virtual Result<std::unique_ptr<FileReader>> openForReading(const std::string& path) const = 0;
  // Removes the file or folder at path with everything inside it. A link found
  // on the way (junction, symbolic link) is removed itself and never followed,
  // so nothing outside the folder is touched. Nothing at path is success; it
  // goes on past what it cannot remove and returns the first such error.
  virtual Error removeTree(const std::string& path) = 0;
  // Renames a folder, with everything in it, to a name where nothing is yet;
  // fails when something is there. A folder that another program holds a file
  // in (a scanner reading what was just unpacked) is waited for about 10 s.
  virtual Error renameFolder(const std::string& from, const std::string& to) = 0;
};

}  // namespace kestrune
