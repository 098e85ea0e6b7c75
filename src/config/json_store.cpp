#include "config/json_store.h"

#include <cstdio>

namespace kestrune {

std::string backupStamp(const LocalTime& time) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d%02d%02d-%02d%02d%02d", time.year, time.month,
                time.day, time.hour, time.minute, time.second);
  return buffer;
}

Result<json::Object> readJSONMap(const ConfigServices& services, const std::string& path) {
  Result<std::string> bytes = services.files.readFile(path);
  if (!bytes.ok()) {
    if (isMissingFile(bytes.error)) return json::Object();
    return bytes.error;
  }
  Result<json::Value> document = json::parse(bytes.value);
  if (document.ok()) {
    if (json::Object* object = document.value.asObject()) return std::move(*object);
    if (document.value.isNull()) return json::Object();
  }
  // Kept aside because the caller is about to overwrite it: without a
  // complete copy (a full disk, say) the file is the user's only one, and it
  // stays as it is.
  const std::string backup = path + ".bak-broken-" + backupStamp(services.clock.now());
  if (Error e = services.files.writeFile(backup, bytes.value); e.failed())
    return Error::wrap(path + " 不是合法 JSON，备份它失败，没有改动它：" + e.message(), e);
  services.log.debugLog(path + " 不是合法 JSON，已备份后重写");
  return json::Object();
}

Error writeJSONMap(Files& files, const std::string& path, const json::Object& document) {
  Result<std::string> text = json::serialize(document);
  if (!text.ok()) return text.error;
  std::size_t separator = path.find_last_of("\\/");
  if (separator != std::string::npos && separator > 0) {
    if (Error e = files.createDirectories(path.substr(0, separator)); e.failed()) return e;
  }
  return files.writeFile(path, text.value);
}

}  // namespace kestrune
