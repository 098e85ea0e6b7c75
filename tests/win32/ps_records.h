// Reading what the recording powershell.exe double wrote: one call-N.txt per
// start, "key\0value\0" entries ending with an "end" entry.
#pragma once

#include "platform/win32/win32.h"

#include <string>
#include <utility>
#include <vector>

#include "child_io.h"

namespace kestrune::testing {

struct PsCall {
  std::vector<std::pair<std::string, std::string>> entries;

  std::string get(const std::string& key) const {
    for (const auto& [k, v] : entries)
      if (k == key) return v;
    return "<no " + key + ">";
  }
  std::vector<std::string> all(const std::string& key) const {
    std::vector<std::string> values;
    for (const auto& [k, v] : entries)
      if (k == key) values.push_back(v);
    return values;
  }
};

// The finished records in the folder, in the order the starts took them.
inline std::vector<PsCall> readPsCalls(const std::wstring& folder) {
  std::vector<PsCall> found;
  for (int n = 1;; ++n) {
    std::string data = readWholeFile(folder + L"\\call-" + std::to_wstring(n) + L".txt");
    if (data.empty()) break;
    PsCall call;
    size_t at = 0;
    while (at < data.size()) {
      size_t keyEnd = data.find('\0', at);
      size_t valueEnd = keyEnd == std::string::npos ? keyEnd : data.find('\0', keyEnd + 1);
      if (valueEnd == std::string::npos) break;
      call.entries.emplace_back(data.substr(at, keyEnd - at),
                                data.substr(keyEnd + 1, valueEnd - keyEnd - 1));
      at = valueEnd + 1;
    }
    if (call.entries.empty() || call.entries.back().first != "end") break;  // still writing
    found.push_back(std::move(call));
  }
  return found;
}

}  // namespace kestrune::testing
