#include "platform/win32/single_instance.h"

#include <algorithm>

#include "platform/win32/handle.h"
#include "platform/win32/win32.h"

namespace kestrune::win32 {

namespace {

constexpr const wchar_t* kClaimName = kOnlyCopyClaimName;
constexpr const wchar_t* kOwnerName = kOnlyCopyOwnerName;
constexpr ULONGLONG kLookForWindowMs = 3000;
// How long a waiting copy pauses before it tries the claim again, when it
// cannot wait for the holder's end itself.
constexpr DWORD kRetryClaimMs = 500;

// The published process id, 0 while there is none yet.
DWORD publishedOwner() {
  Handle mapping(OpenFileMappingW(FILE_MAP_READ, FALSE, kOwnerName));
  if (!mapping.valid()) return 0;
  DWORD pid = 0;
  if (const void* view = MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, sizeof(DWORD))) {
    pid = *static_cast<const volatile DWORD*>(view);
    UnmapViewOfFile(view);
  }
  return pid;
}

struct ForemostSearch {
  DWORD pid;
  HWND found;
};

BOOL CALLBACK takeForemost(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<ForemostSearch*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid != search->pid || !IsWindowVisible(window)) return TRUE;
  // Top-level windows are enumerated from the top of the z-order down.
  search->found = window;
  return FALSE;
}

// The claim, once: true when taken, or when the system cannot tell.
bool tryClaim() {
  Handle claim(CreateMutexW(nullptr, FALSE, kClaimName));
  DWORD error = GetLastError();
  if (claim.valid() && error == ERROR_ALREADY_EXISTS) return false;
  // Denied: a copy started as administrator holds it. Any other failure says
  // nothing about other copies, and running beats refusing to.
  if (!claim.valid()) return error != ERROR_ACCESS_DENIED;

  // Both handles stay open until the process ends, which releases them.
  claim.release();
  Handle owner(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                  sizeof(DWORD), kOwnerName));
  if (owner.valid()) {
    if (void* view = MapViewOfFile(owner.get(), FILE_MAP_WRITE, 0, 0, sizeof(DWORD)))
      InterlockedExchange(static_cast<volatile LONG*>(view),
                          static_cast<LONG>(GetCurrentProcessId()));
    owner.release();
  }
  return true;
}

}  // namespace

bool claimOnlyCopy(std::chrono::milliseconds wait) {
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(wait.count());
  DWORD ended = 0;  // the holder last seen to end, whose id may still be published
  for (;;) {
    if (tryClaim()) return true;
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) return false;
    const DWORD left = static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, INFINITE - 1));
    // The copy that holds it ends when its process does. Without its id (not
    // published yet, or a copy started as administrator, which we may not
    // open), the claim is tried again a moment later.
    const DWORD pid = publishedOwner();
    Handle holder;
    if (pid && pid != ended) holder.reset(OpenProcess(SYNCHRONIZE, FALSE, pid));
    if (holder.valid() && WaitForSingleObject(holder.get(), left) == WAIT_OBJECT_0) {
      ended = pid;
      continue;
    }
    Sleep(std::min<DWORD>(left, kRetryClaimMs));
  }
}

bool bringRunningCopyForward() {
  const ULONGLONG deadline = GetTickCount64() + kLookForWindowMs;
  ForemostSearch search{0, nullptr};
  for (;;) {
    if (!search.pid) search.pid = publishedOwner();
    if (search.pid) EnumWindows(takeForemost, reinterpret_cast<LPARAM>(&search));
    if (search.found || GetTickCount64() >= deadline) break;
    Sleep(50);
  }
  if (!search.found) return false;
  // Asynchronous, so a busy window cannot hold this copy up.
  if (IsIconic(search.found)) ShowWindowAsync(search.found, SW_RESTORE);
  // Just started by the user, this copy may hand the foreground on.
  SetForegroundWindow(search.found);
  return true;
}

}  // namespace kestrune::win32
