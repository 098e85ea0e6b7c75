/*
 * Takes a package from services.packageFolder instead of the network. The source's size is checked
 * first, then the file is copied, and the copy is checked against the pinned values. A false
 * result from takeLocalPackage sends ensureGitBash on to its download.
 */
#include "install/local_package.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "base/format.h"
#include "base/paths.h"
#include "base/text.h"
#include "diagnostics/close_dialog.h"

namespace kestrune {

namespace {


// Copies source to destination, at most one byte past `most` (enough to
// know it is too long), showing how far it has come in window.
Result<std::int64_t> copyAtMost(Files& files, const std::string& source, const std::string& destination,
                                std::int64_t most, ProgressWindow* window) {
  Result<std::unique_ptr<FileReader>> in = files.openForReading(source);
  if (!in.ok()) return in.error;
  Result<std::unique_ptr<FileWriter>> out = files.openForWriting(destination, WriteMode::Truncate);
  if (!out.ok()) return out.error;
  std::vector<char> buffer(kCopyBufferSize);
  std::int64_t copied = 0;
  // The limit is tested between reads, and <= allows one more read after exactly `most` bytes:
  // with most = 100, a 100-byte file ends on the empty read, while a longer one leaves copied
  // above 100.
  while (copied <= most) {
    Result<std::size_t> got = in.value->read(buffer.data(), buffer.size());
    if (!got.ok()) return got.error;
    if (got.value == 0) break;
    if (Error e = out.value->write(std::string_view(buffer.data(), got.value)); e.failed()) return e;
    copied += static_cast<std::int64_t>(got.value);
    if (window && most > 0) {
      // Capped at `most`, so an overlong source shows 100 percent at the highest; 50 of 200 bytes
      // gives 25.
      window->setValue(static_cast<int>(std::min(copied, most) * 100 / most));
      window->setText(progressText(kLocalCopyTitle, copied, most));
    }
  }
  return copied;
}

}  // namespace

// A URL without a slash is returned whole; one ending in a slash gives an empty name.
std::string packageFileName(std::string_view url) {
  const std::size_t slash = url.find_last_of('/');
  return std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

bool takeLocalPackage(const InstallServices& services, const std::string& url,
                      const std::string& destination, const PinnedFile& pinned) {
  if (services.packageFolder.empty()) return false;
  Files& files = services.files;
  const std::string local = joinPath(services.packageFolder, {packageFileName(url)});
  // Shared exit for a package that is there but unusable: it logs why and clears destination,
  // which may hold a partial copy.
  auto notUsed = [&](const std::string& why) {
    services.log.debugLog("本地安装包 " + local + " " + why + "，不使用它，改为下载");
    (void)files.removeFile(destination);
    return false;
  };

  Result<FileStatus> status = files.status(local);
  if (!status.ok() && isMissingFile(status.error)) return false;
  // Told by its size before a single byte is copied.
  if (std::optional<std::string> fault = pinnedSizeFault(status, pinned)) return notUsed(*fault);

  {
    // The inner scope closes the copy window before the check below opens the destination.
    StepWindow window(services.dialogs, services.log, kLocalCopyTitle);
    Result<std::int64_t> copied = copyAtMost(files, local, destination, pinned.size, window.get());
    if (!copied.ok()) return notUsed("复制失败：" + copied.error.message());
  }
  // The copy is what gets unpacked, so the copy is what is checked.
  if (std::optional<std::string> fault = pinnedFileFault(services, destination, pinned, "本地安装包"))
    return notUsed(*fault);
  services.log.debugLog("使用本地安装包：" + local);
  return true;
}

}  // namespace kestrune
