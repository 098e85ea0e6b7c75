// What echo_child.exe writes for "flood", shared with the tests that check it.
#pragma once

#include <cstddef>
#include <string>

namespace kestrune::testing {

constexpr std::size_t kFloodChunk = 16 * 1024;

// Chunk `index` of the given stream ('o' standard output, 'e' standard error):
// a letter that changes from chunk to chunk, so a lost or repeated chunk shows.
inline std::string floodChunk(char stream, std::size_t index, std::size_t size) {
  char first = stream == 'o' ? 'A' : 'a';
  return std::string(size, static_cast<char>(first + index % 26));
}

}  // namespace kestrune::testing
