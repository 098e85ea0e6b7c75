// Files and folders through the Win32 file calls.
#pragma once

#include "platform/files.h"

namespace kestrune::win32 {

class Win32Files final : public Files {
 public:
  Result<std::string> readFile(const std::string& path) const override;
  Error writeFile(const std::string& path, std::string_view data, const KeepingAside& keeping = {}) override;
  Error appendFile(const std::string& path, std::string_view data) override;
  Error removeFile(const std::string& path) override;
  Error createDirectories(const std::string& path) override;
  Result<FileStatus> status(const std::string& path) const override;
  Result<std::int64_t> freeSpace(const std::string& folder) const override;
  Result<std::string> volumeOf(const std::string& path) const override;
  Result<std::vector<std::string>> filesIn(const std::string& folder) const override;
  Error rename(const std::string& from, const std::string& to) override;
  Result<std::unique_ptr<FileWriter>> openForWriting(const std::string& path,
                                                     WriteMode mode) override;
  Result<std::unique_ptr<FileReader>> openForReading(const std::string& path) const override;
  Error removeTree(const std::string& path) override;
  Error renameFolder(const std::string& from, const std::string& to) override;
};

}  // namespace kestrune::win32
