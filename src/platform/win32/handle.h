// A kernel handle closed when its owner goes: files, pipes, processes,
// threads, events, jobs, mutexes, mappings. Either "no handle" value
// (nullptr, INVALID_HANDLE_VALUE) counts as none, since the functions that
// open them report failure with one or the other. A registry key likewise,
// closed by a call of its own.
#pragma once

#include "platform/win32/win32.h"

namespace kestrune::win32 {

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : h_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }

  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }
  // Closes the handle held, if any, and takes h in its place.
  void reset(HANDLE h = nullptr) {
    if (valid()) CloseHandle(h_);
    h_ = h;
  }
  // Gives the handle up without closing it, for one meant to stay open until
  // the process ends.
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }

 private:
  HANDLE h_ = nullptr;
};

// An open registry key, closed when its owner goes; out() is where
// RegOpenKeyExW or RegCreateKeyExW puts it.
class RegistryKey {
 public:
  RegistryKey() = default;
  ~RegistryKey() {
    if (key_) RegCloseKey(key_);
  }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  HKEY* out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

}  // namespace kestrune::win32
