/*
 * Reads a JSON file into an object the caller can change, and writes such an object back as the
 * whole file. Bytes pass through jsonText, which settles the encoding, then jsonObjectIn, which
 * parses them and accepts an object or null. peekJSONMap and readJSONMap share that path and
 * differ in what follows a failure: the first reports nothing found, the second tells a missing
 * file from an unreadable one and copies a broken one aside before its caller overwrites it.
 */
#include "config/json_store.h"

#include <cstdio>
#include <optional>

#include "base/utf8.h"

namespace kestrune {

// Fixed-width fields, largest unit first, make names that differ only in the stamp sort in order
// of time.
std::string backupStamp(const LocalTime& time) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d%02d%02d-%02d%02d%02d", time.year, time.month,
                time.day, time.hour, time.minute, time.second);
  return buffer;
}

std::optional<std::string> jsonText(std::string_view bytes) {
  // substr stops at the end of the bytes, so a file shorter than the mark just compares unequal.
  auto starts = [bytes](std::string_view mark) { return bytes.substr(0, mark.size()) == mark; };
  if (starts("\xEF\xBB\xBF")) return std::string(bytes.substr(3));
  const bool little = starts("\xFF\xFE"), big = starts("\xFE\xFF");
  if (!little && !big) return std::string(bytes);
  // A cut-off last unit or an unpaired surrogate makes no text; the document
  // is then judged invalid and kept aside like any other.
  if (bytes.size() % 2 != 0) return std::nullopt;
  // Reads two bytes, so at + 1 must be inside; the even length checked above ensures that for each
  // even offset. The bytes 41 00 give 0x41 when little-endian, 0x4100 when big-endian.
  auto unit = [&](std::size_t at) -> char32_t {
    const auto first = static_cast<unsigned char>(bytes[at]), second = static_cast<unsigned char>(bytes[at + 1]);
    return little ? first | second << 8 : first << 8 | second;
  };
  std::string text;
  for (std::size_t at = 2; at < bytes.size(); at += 2) {
    char32_t cp = unit(at);
    if (cp >= 0xDC00 && cp <= 0xDFFF) return std::nullopt;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (at + 2 >= bytes.size()) return std::nullopt;
      const char32_t low = unit(at + 2);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      // Skips the low half just used; the loop's own step passes the high half.
      at += 2;
    }
    json::appendUtf8(text, cp);
  }
  return text;
}

std::optional<json::Object> jsonObjectIn(std::string_view bytes) {
  const std::optional<std::string> text = jsonText(bytes);
  if (!text) return std::nullopt;
  Result<json::Value> document = json::parse(*text);
  if (!document.ok()) return std::nullopt;
  if (json::Object* object = document.value.asObject()) return std::move(*object);
  if (document.value.isNull()) return json::Object();
  return std::nullopt;
}

std::optional<json::Object> peekJSONMap(const Files& files, const std::string& path) {
  Result<std::string> bytes = files.readFile(path);
  if (!bytes.ok()) return std::nullopt;
  return jsonObjectIn(bytes.value);
}

Result<json::Object> readJSONMap(const ConfigServices& services, const std::string& path) {
  Result<std::string> bytes = services.files.readFile(path);
  if (!bytes.ok()) {
    // An empty object lets the caller's write create the file.
    if (isMissingFile(bytes.error)) return json::Object();
    return bytes.error;
  }
  if (std::optional<json::Object> object = jsonObjectIn(bytes.value)) return std::move(*object);
  // Kept aside because the caller is about to overwrite it: without a
  // complete copy (a full disk, say) the file is the user's only one, and it
  // stays as it is.
  const std::string backup = path + ".bak-broken-" + backupStamp(services.clock.now());
  Error e = services.files.writeFile(backup, bytes.value);
  if (e.failed())
    return Error::wrap(path + " 不是合法 JSON，备份它失败，没有改动它：" + e.message(), e);
  services.log.debugLog(path + " 不是合法 JSON，已备份后重写");
  return json::Object();
}

KeepingAside keepingAsideLogged(const Diagnostics& log) {
  // Holds the log by reference, so the log must outlive the returned function.
  return [&log](const std::string& backup, const std::string& name) {
    log.debugLog("发现上次写入时留在 " + backup + " 的文件，不删除它，改名保留为 " + name);
  };
}

Error writeJSONMap(Files& files, const std::string& path, const json::Object& document,
                   const KeepingAside& keeping) {
  Result<std::string> text = json::serialize(document);
  if (!text.ok()) return text.error;
  // Either slash counts. A bare file name, or one directly under a leading slash, has no folder to
  // create.
  std::size_t separator = path.find_last_of("\\/");
  if (separator != std::string::npos && separator > 0) {
    if (Error e = files.createDirectories(path.substr(0, separator)); e.failed()) return e;
  }
  Error written = files.writeFile(path, text.value, keeping);
  // Both are the user's to put right, and the system's words do not say how.
  if (written.systemCode() == kFileReadOnly)
    return Error::wrap(path + " 是只读文件，本工具改不了它；Claude Code 自己也要改写这个文件，所以它不能是只读的。"
                              "请在资源管理器里右键点它，选「属性」，取消勾选「只读」并点「确定」，然后重新运行本工具。\n" +
                           written.message(),
                       written);
  if (written.systemCode() == kCantAccessFile)
    return Error::wrap(path + " 是一个符号链接，但它指向的文件现在无法访问，本工具没有改动它，以免用普通文件取代这个链接。"
                              "请接上链接所指的磁盘或修好这个链接（也可以删除它），然后重新运行本工具。\n" +
                           written.message(),
                       written);
  // Success leaves here too, as does any failure not reworded above.
  return written;
}

}  // namespace kestrune
