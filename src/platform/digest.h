// Content digests of downloaded files, checked before anything is unpacked or run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/error.h"

namespace kestrune {

// Told how many bytes of the file have been read so far, after each piece.
using DigestProgress = std::function<void(std::int64_t bytesRead)>;

class Digests {
 public:
  virtual ~Digests() = default;
  // The SHA-256 of the file's bytes as 64 lower-case hexadecimal digits,
  // read in a stream; an error when the file cannot be read. A package of a
  // hundred megabytes takes seconds: progress, when given, hears of each
  // piece read.
  virtual Result<std::string> sha256File(const std::string& path,
                                         const DigestProgress& progress = {}) const = 0;
};

}  // namespace kestrune
