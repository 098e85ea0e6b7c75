/*
 * Computes a file's SHA-256 as lowercase hex by feeding it block by block to CNG, whose functions
 * are looked up in bcrypt.dll at run time. The first call fills one table of function pointers
 * that later calls share, while each call opens its own provider and hash. Once the hash exists,
 * each return comes after both handles are released.
 */
#include "platform/win32/digest_win.h"

// clang-format off
#include "platform/win32/win32.h"
#include <bcrypt.h>
// clang-format on

#include <vector>

#include "platform/win32/system_error.h"
#include "platform/win32/system_library.h"

namespace kestrune::win32 {

namespace {

struct Cng {
  SystemLibrary library{L"bcrypt.dll"};
  decltype(&BCryptOpenAlgorithmProvider) openProvider = nullptr;
  decltype(&BCryptCloseAlgorithmProvider) closeProvider = nullptr;
  decltype(&BCryptCreateHash) createHash = nullptr;
  decltype(&BCryptHashData) hashData = nullptr;
  decltype(&BCryptFinishHash) finishHash = nullptr;
  decltype(&BCryptDestroyHash) destroyHash = nullptr;

  Cng() {
    library.bind(openProvider, "BCryptOpenAlgorithmProvider");
    library.bind(closeProvider, "BCryptCloseAlgorithmProvider");
    library.bind(createHash, "BCryptCreateHash");
    library.bind(hashData, "BCryptHashData");
    library.bind(finishHash, "BCryptFinishHash");
    library.bind(destroyHash, "BCryptDestroyHash");
  }
};

// Built on the first call and kept, so a failed load is not tried again.
const Cng& cng() {
  static const Cng loaded;
  return loaded;
}

Error cngError(const std::string& path, const char* step, NTSTATUS status) {
  return Error::make("sha256 " + path + ": " + step + " failed (NTSTATUS 0x" +
                         [](unsigned long v) {
                           char buf[16];
                           snprintf(buf, sizeof buf, "%08lx", v);
                           return std::string(buf);
                         }(static_cast<unsigned long>(status)) +
                         ")",
                     static_cast<std::uint32_t>(status));
}

}  // namespace

Result<std::string> Win32Digests::sha256File(const std::string& path,
                                             const DigestProgress& progress) const {
  const Cng& api = cng();
  if (DWORD code = api.library.error())
    return Error::make("sha256 " + path + ": bcrypt.dll: " + systemMessage(code), code);
  auto file = files_.openForReading(path);
  if (!file.ok()) return file.error;

  BCRYPT_ALG_HANDLE algorithm = nullptr;
  NTSTATUS status = api.openProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
  // NTSTATUS is signed: error codes have the top bit set, so 0xC000000D is negative, while success
  // and informational codes are not.
  if (status < 0) return cngError(path, "open algorithm", status);
  BCRYPT_HASH_HANDLE hash = nullptr;
  // Given no buffer for the hash object, CNG allocates it, and destroyHash frees it.
  status = api.createHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0);
  if (status < 0) {
    api.closeProvider(algorithm, 0);
    return cngError(path, "create hash", status);
  }
  // The hash must go before the provider it was created from.
  auto release = [&] {
    api.destroyHash(hash);
    api.closeProvider(algorithm, 0);
  };

  std::vector<char> buffer(1 << 20);
  std::int64_t read = 0;
  for (;;) {
    auto got = file.value->read(buffer.data(), buffer.size());
    if (!got.ok()) {
      release();
      return got.error;
    }
    // Zero bytes means end of file; an empty file stops here at once, with no progress call.
    if (got.value == 0) break;
    status = api.hashData(hash, reinterpret_cast<PUCHAR>(buffer.data()),
                          static_cast<ULONG>(got.value), 0);
    if (status < 0) {
      release();
      return cngError(path, "hash", status);
    }
    read += static_cast<std::int64_t>(got.value);
    if (progress) progress(read);
  }
  unsigned char digest[32];
  status = api.finishHash(hash, digest, sizeof digest, 0);
  // status already holds the result of finishHash, so the handles can go before it is tested.
  release();
  if (status < 0) return cngError(path, "finish", status);
  static const char hex[] = "0123456789abcdef";
  std::string text;
  // High half first: 0xA7 gives 10 and 7, hence "a7"; 32 bytes make 64 characters.
  for (unsigned char b : digest) {
    text += hex[b >> 4];
    text += hex[b & 15];
  }
  return text;
}

}  // namespace kestrune::win32
