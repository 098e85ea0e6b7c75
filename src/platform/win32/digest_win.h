// SHA-256 through the system's CNG (bcrypt.dll, loaded from System32).
#pragma once

#include "platform/digest.h"
#include "platform/files.h"

namespace kestrune::win32 {

class Win32Digests final : public Digests {
 public:
  explicit Win32Digests(const Files& files) : files_(files) {}
  Result<std::string> sha256File(const std::string& path,
                                 const DigestProgress& progress = {}) const override;

 private:
  const Files& files_;
};

}  // namespace kestrune::win32
