#include <zlib.h>

#include <climits>

#include "install/archive.h"

namespace kestrune {

namespace {
constexpr std::size_t kInputSize = 128 * 1024;
// zlib's window bits plus 16: gzip only, no zlib or raw streams.
constexpr int kGzipOnly = MAX_WBITS + 16;
}  // namespace

struct GzipReader::Stream {
  z_stream z{};
  bool ready = false;
  ~Stream() {
    if (ready) inflateEnd(&z);
  }
};

GzipReader::GzipReader(ByteSource& compressed)
    : compressed_(compressed), stream_(std::make_unique<Stream>()), input_(kInputSize) {
  if (inflateInit2(&stream_->z, kGzipOnly) == Z_OK) {
    stream_->ready = true;
  } else {
    error_ = Error::make("gzip 解压器无法初始化");
  }
}

GzipReader::~GzipReader() = default;

Error GzipReader::refill() {
  z_stream& z = stream_->z;
  if (z.avail_in != 0 || inputEnded_) return {};
  Result<std::size_t> got = compressed_.read(input_.data(), input_.size());
  if (!got.ok()) return got.error;
  if (got.value == 0) {
    inputEnded_ = true;
  } else {
    z.next_in = reinterpret_cast<Bytef*>(input_.data());
    z.avail_in = static_cast<uInt>(got.value);
  }
  return {};
}

Error GzipReader::fail(Error error) {
  error_ = error;
  return error;
}

Result<std::size_t> GzipReader::read(char* buffer, std::size_t capacity) {
  if (error_.failed()) return error_;
  if (ended_ || capacity == 0) return std::size_t{0};
  z_stream& z = stream_->z;
  if (capacity > UINT_MAX) capacity = UINT_MAX;
  z.next_out = reinterpret_cast<Bytef*>(buffer);
  z.avail_out = static_cast<uInt>(capacity);
  // Bytes decoded before an error are handed out first and the error comes
  // with the next read, so what a reader sees does not depend on the size of
  // its reads.
  auto failAfterOutput = [&](Error error) -> Result<std::size_t> {
    error_ = error;
    if (std::size_t produced = capacity - z.avail_out; produced > 0) return produced;
    return error;
  };
  while (z.avail_out == capacity) {
    if (Error e = refill(); e.failed()) return fail(e);
    int status = inflate(&z, Z_NO_FLUSH);
    if (status == Z_STREAM_END) {
      // Another member may follow; only the end of the input ends the stream.
      if (Error e = refill(); e.failed()) return failAfterOutput(e);
      if (z.avail_in == 0) {
        ended_ = true;
        break;
      }
      inflateReset(&z);
      continue;
    }
    if (status == Z_BUF_ERROR && z.avail_in == 0 && inputEnded_)
      return fail(Error::make("gzip 数据不完整：文件提前结束"));
    if (status != Z_OK && status != Z_BUF_ERROR) {
      std::string cause = z.msg ? z.msg : "zlib 错误 " + std::to_string(status);
      return failAfterOutput(Error::make("gzip 解压失败：" + cause));
    }
  }
  return capacity - z.avail_out;
}

}  // namespace kestrune
