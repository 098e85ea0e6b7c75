#include "platform/whole_file.h"

namespace kestrune {

namespace {

// Renaming onto a file that another program has open is refused as access
// denied, and ReplaceFileW reports a replaced file it cannot open as one it
// cannot remove.
std::uint64_t busyWait(std::uint32_t code) {
  return heldByAnother(code) || code == kAccessDenied || code == kUnableToRemoveReplaced ? kBusyWaitMs
                                                                                         : 0;
}

bool leftInBetween(std::uint32_t code) {
  return code == kUnableToMoveReplacement || code == kUnableToMoveReplacement2;
}

std::uint32_t moveWaiting(FileCalls& calls, const std::string& from, const std::string& to,
                          bool replaceExisting) {
  return waitingWhileBusy(calls, [&] { return calls.move(from, to, replaceExisting); }, busyWait);
}

Error moveFailure(FileCalls& calls, const std::string& from, const std::string& to, std::uint32_t code) {
  return calls.failure("rename", from + " " + to, code);
}

// Moves the file under the backup name of path back into place: success, or
// why it is still under that name.
Error moveBack(FileCalls& calls, const std::string& path) {
  const std::string backup = replacedFileBackup(path);
  if (std::uint32_t code = moveWaiting(calls, backup, path, false); code != 0)
    return moveFailure(calls, backup, path, code);
  return {};
}

// Gives the file under path's backup name a name of its own, never one that
// is taken, telling keeping first; an error when it cannot be moved.
Result<std::string> keepBackupAside(FileCalls& calls, const std::string& path,
                                    const KeepingAside& keeping) {
  const std::string backup = replacedFileBackup(path);
  const std::string dated = backup + "-" + calls.stamp();
  std::string name = dated;
  for (int n = 2; calls.probe(name) == 0; ++n) name = dated + "-" + std::to_string(n);
  if (keeping) keeping(backup, name);
  if (std::uint32_t code = moveWaiting(calls, backup, name, false); code != 0)
    return moveFailure(calls, backup, name, code);
  return name;
}

// Before a write: whatever an earlier one left under the backup name is the
// user's old file, or an older copy of it. It goes back into place when the
// place is empty, and aside under a name of its own when it is not.
Error settleBackup(FileCalls& calls, const std::string& path, const KeepingAside& keeping) {
  const std::string backup = replacedFileBackup(path);
  const std::uint32_t there = calls.probe(backup);
  if (isMissingCode(there)) return {};
  if (there != 0) return calls.failure("open", backup, there);
  const std::uint32_t placed = calls.probe(path);
  if (isMissingCode(placed)) return moveBack(calls, path);
  if (placed != 0) return calls.failure("open", path, placed);
  return keepBackupAside(calls, path, keeping).error;
}

// Puts from in the place of to; a missing to is simply moved to.
std::uint32_t replaceOnce(FileCalls& calls, const std::string& from, const std::string& to) {
  const std::uint32_t placed = calls.probe(to);
  if (isMissingCode(placed)) return calls.move(from, to, true);
  if (placed != 0) return placed;
  return replaceExistingFile(calls, from, to);
}

}  // namespace

std::string replacedFileBackup(std::string_view path) { return std::string(path) + ".kestrune-old"; }

std::uint32_t replaceExistingFile(FileCalls& calls, const std::string& from, const std::string& to) {
  // Named, so that whatever ReplaceFileW leaves half done, the old file is
  // under a name we know: without one, 1177 leaves it under a name of the
  // system's choosing. Something already under that name may be the only
  // copy of the user's file (a move back that failed): it is never replaced.
  const std::string backup = replacedFileBackup(to);
  if (std::uint32_t there = calls.probe(backup); !isMissingCode(there))
    return there == 0 ? kAlreadyExists : there;
  const std::uint32_t code = calls.replace(to, from, backup);
  if (code == 0) {
    (void)calls.remove(backup);
    return 0;
  }
  if (leftInBetween(code)) {
    // The replacement is still under its own name; the old file under its
    // own (1176) or the backup's (1177). Finish the move, or else put the
    // old one back.
    if (moveWaiting(calls, from, to, true) == 0) {
      (void)calls.remove(backup);
      return 0;
    }
  }
  if (isMissingCode(calls.probe(to))) (void)moveWaiting(calls, backup, to, false);
  // The old file is in its place again; a copy left under the backup name
  // is not the only one.
  if (calls.probe(to) == 0) (void)calls.remove(backup);
  return code;
}

Result<std::string> readWholeFile(FileCalls& calls, const std::string& path) {
  auto read = [&] {
    return waitingWhileBusy(calls, [&] { return calls.read(path); },
                            [](const Result<std::string>& read) -> std::uint64_t {
                              return read.error.failed() && heldByAnother(read.error.systemCode())
                                         ? kBusyWaitMs
                                         : 0;
                            });
  };
  Result<std::string> first = read();
  if (!first.error.failed() || !isMissingCode(first.error.systemCode())) return first;
  // A file whose replacement was cut short may be under its backup name
  // alone: it goes back before it is taken for a missing one. Where it
  // cannot, the file is there all the same, and taking it for a missing one
  // would have it written afresh with our keys alone.
  const std::uint32_t backedUp = calls.probe(replacedFileBackup(path));
  if (isMissingCode(backedUp)) return first;
  if (backedUp != 0) return calls.failure("open", replacedFileBackup(path), backedUp);
  if (Error e = moveBack(calls, path); e.failed()) return e;
  return read();
}

Error writeWholeFile(FileCalls& calls, const std::string& named, std::string_view data,
                     const KeepingAside& keeping) {
  // A file the user keeps elsewhere and links to (a settings folder under
  // version control, say) stays linked: the rename below would put a plain
  // file in the link's place, so it is the target that is replaced.
  Result<std::string> target = calls.linkTarget(named);
  if (!target.ok()) return target.error;
  const std::string& path = target.value;
  // Written beside the target, flushed and closed, then put in its place in
  // one step: a crash or power cut never leaves the user's file half written,
  // and a failure leaves the old file as it was.
  if (Error e = settleBackup(calls, path, keeping); e.failed()) return e;
  // Whatever else a killed run left beside this file goes first, so that
  // neither a failure below nor a stale read-only leftover can keep it.
  const std::string temporary = path + std::string(kTemporarySuffix);
  (void)calls.remove(temporary);
  calls.removeTemporariesNamedAfter(path);
  if (Error e = calls.writeNew(temporary, data); e.failed()) {
    (void)calls.remove(temporary);
    return e;
  }
  // A read-only file or a folder is never replaced, and waiting cannot change
  // that. Read-only is told by its own number: the user can change it.
  const FileCalls::Kind there = calls.kindOf(path);
  std::uint32_t code = there == FileCalls::Kind::ReadOnlyFile ? kFileReadOnly
                       : there == FileCalls::Kind::Folder
                           ? kAccessDenied
                           : waitingWhileBusy(calls, [&] { return replaceOnce(calls, temporary, path); },
                                              busyWait);
  if (code == 0) return {};
  // After a partial failure the new text may be the only copy of it; the
  // next write's clean-up, not this one, removes it.
  if (!leftInBetween(code)) (void)calls.remove(temporary);
  return calls.failure("replace", path, code);
}

}  // namespace kestrune
