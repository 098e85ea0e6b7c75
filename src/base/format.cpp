/*
 * Builds the short texts for error messages and progress windows; each function returns a new
 * string and keeps no state. Only httpFailure builds on another one here, quoted.
 */
#include "base/format.h"

#include <cstdio>

namespace kestrune {

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Since c is unsigned, UTF-8 bytes from 0x80 up fail this test and pass through unchanged.
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string progressText(std::string_view label, std::int64_t done, std::int64_t total) {
  // Both divisions drop the remainder, so 1.9 MiB done still reads 1.
  return std::string(label) + "  " + std::to_string(done / kMiB) + " / " + std::to_string(total / kMiB) + " MB";
}

std::string limitText(std::chrono::milliseconds limit) {
  using std::chrono::milliseconds;
  // Zero is a whole number of minutes too; the first test sends it on to read "0 秒".
  if (limit.count() > 0 && limit % std::chrono::minutes(1) == milliseconds(0))
    return std::to_string(std::chrono::duration_cast<std::chrono::minutes>(limit).count()) + " 分钟";
  if (limit % std::chrono::seconds(1) == milliseconds(0)) return std::to_string(limit.count() / 1000) + " 秒";
  return std::to_string(limit.count()) + " 毫秒";
}

std::string formatDuration(std::chrono::milliseconds duration) {
  long long ms = duration.count();
  std::string sign;
  if (ms < 0) {
    sign = "-";
    ms = -ms;
  }
  if (ms == 0) return "0s";
  if (ms < 1000) return sign + std::to_string(ms) + "ms";
  long long minutes = ms / 60000;
  long long rest = ms % 60000;
  std::string seconds = std::to_string(rest / 1000);
  // For 90500 ms, rest is 30500 and ".500" is trimmed to ".5", giving "1m30.5s". The remainder is
  // nonzero here, so trimming stops before the point.
  if (rest % 1000) {
    char frac[8];
    std::snprintf(frac, sizeof frac, ".%03lld", rest % 1000);
    std::string f = frac;
    while (f.back() == '0') f.pop_back();
    seconds += f;
  }
  if (minutes == 0) return sign + seconds + "s";
  // Hours get no unit: 3600000 ms gives "60m0s".
  return sign + std::to_string(minutes) + "m" + seconds + "s";
}

std::string httpFailure(std::string_view url, std::string_view cause) {
  std::string message = "Get ";
  message += quoted(url);
  message += ": ";
  message += cause;
  return message;
}

}  // namespace kestrune
