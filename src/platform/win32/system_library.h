// A DLL that is not a KnownDLL, loaded from System32 only and bound by hand:
// a copy planted beside the exe (in Downloads, say) is never the one used.
#pragma once

#include "platform/win32/win32.h"

namespace kestrune::win32 {

class SystemLibrary {
 public:
  explicit SystemLibrary(const wchar_t* name)
      : module_(LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)),
        error_(module_ ? 0 : GetLastError()) {}

  // Fills slot with the named function; a missing one is remembered as the error.
  template <typename F>
  void bind(F& slot, const char* name) {
    slot = module_ ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module_, name)))
                   : nullptr;
    if (!slot && !error_) error_ = GetLastError();
  }

  HMODULE module() const { return module_; }
  // The reason loading or binding failed, 0 when everything is bound.
  DWORD error() const { return error_; }

 private:
  HMODULE module_;
  DWORD error_;
};

}  // namespace kestrune::win32
