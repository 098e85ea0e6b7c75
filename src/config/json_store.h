// Claude Code's JSON files as whole documents: read into a generic object,
// changed in memory by the caller, written back in one fixed text form.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "diagnostics/diagnostics.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/files.h"

namespace kestrune {

// What the configuration writers touch: the files, where the home folder is,
// the time for backup names, and the log for a document set aside.
struct ConfigServices {
  Files& files;
  const Environment& environment;
  const Clock& clock;
  const Diagnostics& log;
};

// "YYYYMMDD-HHMMSS", every field zero-padded; appended to backup file names.
std::string backupStamp(const LocalTime& time);

// The JSON text of a file's bytes: after a UTF-8 byte-order mark, or decoded
// from UTF-16 after its mark (little- or big-endian), as Windows PowerShell
// and older editors write them; other bytes as they are. Nothing for UTF-16
// that is cut off or holds an unpaired surrogate.
std::optional<std::string> jsonText(std::string_view bytes);

// The object a document's bytes hold, read as every reader of these files
// reads them: the text after a byte-order mark (jsonText), a top-level null
// as an empty object. Nothing for anything else.
std::optional<json::Object> jsonObjectIn(std::string_view bytes);

// The object the file at path holds (jsonObjectIn), read only: nothing when
// the file is missing, cannot be read or holds no object, and nothing is set
// aside.
std::optional<json::Object> peekJSONMap(const Files& files, const std::string& path);

// A missing file and a top-level null give an empty object; a document with a
// byte-order mark is read as the text it holds (jsonText). Anything else that
// is not an object is copied byte for byte to path + ".bak-broken-" + stamp,
// logged once, and read as empty; the caller's following write replaces it.
// When that copy cannot be written completely, its error (wrapped, saying the
// file was left alone) is returned instead. A file that exists but cannot be
// read is returned unchanged: taking it for a missing one would overwrite the
// user's file with our keys alone.
Result<json::Object> readJSONMap(const ConfigServices& services, const std::string& path);

// For a write (Files::writeFile) that should log, before it moves it, where
// it keeps a file it found under the backup name beside the file.
KeepingAside keepingAsideLogged(const Diagnostics& log);

// Creates the file's folder with its parents, then replaces the file with the
// serialised object; a symbolic link stays, and its target is replaced.
// Returns the first failure unchanged, except that a read-only file and a
// link whose target cannot be reached are told in words that say what to do
// (the system's message below them); nothing on disk is touched when the
// object cannot be serialised. keeping as for Files::writeFile.
Error writeJSONMap(Files& files, const std::string& path, const json::Object& document,
                   const KeepingAside& keeping = {});

}  // namespace kestrune
