// Content digests of downloaded files, checked before anything is unpacked or run.
#pragma once

#include <string>

#include "base/error.h"

namespace kestrune {

class Digests {
 public:
  virtual ~Digests() = default;
  // The SHA-256 of the file's bytes as 64 lower-case hexadecimal digits,
  // read in a stream; an error when the file cannot be read.
  virtual Result<std::string> sha256File(const std::string& path) const = 0;
};

}  // namespace kestrune
