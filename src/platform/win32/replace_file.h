// The replacement of an existing file through ReplaceFileW, with what its
// documented partial failures leave put right.
#pragma once

#include <string>

#include "platform/win32/win32.h"

namespace kestrune::win32 {

// ReplaceFileW as this program calls it: the file replaced, its replacement,
// and the name the replaced file is moved to on the way.
using ReplaceCall = BOOL (*)(const wchar_t* replaced, const wchar_t* replacement,
                             const wchar_t* backup);
BOOL systemReplaceFile(const wchar_t* replaced, const wchar_t* replacement, const wchar_t* backup);

// Puts from in the place of the existing file to, which keeps its attributes
// and permissions: ERROR_SUCCESS or the system's error number
// (replaceExistingFile with call as the replace). After the partial failures
// ERROR_UNABLE_TO_MOVE_REPLACEMENT(_2) the replacement is moved into place
// (waiting for a holder), and where that fails the replaced file is put back
// from its backup: to ends holding the old or the new content, or, when the
// move back fails too, the old one waits under replacedFileBackup(to); from
// is never deleted.
DWORD replaceKeepingAttributes(const std::wstring& from, const std::wstring& to,
                               ReplaceCall call = systemReplaceFile);

}  // namespace kestrune::win32
