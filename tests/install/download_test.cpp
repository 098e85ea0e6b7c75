// download and downloadOnce against a scripted HTTP client: resuming, starting
// over, the pinned size, the stall watchdog, the pauses and the attempt limit,
// the window's texts and the log, a full disk, and what stays on disk.
#include "install/download.h"

#include <gtest/gtest.h>

#include "install/install_doubles.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/format.h"
#include "doubles/fake_digests.h"
#include "doubles/fake_http.h"
#include "doubles/fake_processes.h"
#include "doubles/memory_system.h"
#include "doubles/scripted_dialogs.h"
#include "tar_builder.h"

namespace kestrune {
namespace {

using namespace kestrune::testing;
using namespace std::chrono_literals;
using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr std::int64_t kMiB = 1 << 20;
const std::string kURL = "https://mirror.example/pkg.tgz";
const std::string kDest = "C:\\T\\pkg.tgz";
const std::string kPart = "C:\\T\\pkg.tgz.part";
const std::string kLabel = "正在下载 测试";

// Wraps a client: each body read first waits `delay`, and the capacity every
// read offers is recorded. Like a real client, it fails every read once the
// request's cancellation signal has fired.
class SlowHttp final : public HttpClient {
 public:
  SlowHttp(HttpClient& inner, std::chrono::milliseconds delay) : inner_(inner), delay_(delay) {}
  Result<HttpResponse> get(const HttpRequest& request) override {
    Result<HttpResponse> response = inner_.get(request);
    if (response.ok())
      response.value.body =
          std::make_unique<Body>(std::move(response.value.body), request.cancel, *this);
    return response;
  }
  std::vector<std::size_t> capacities() {
    std::lock_guard<std::mutex> lock(mutex_);
    return capacities_;
  }

 private:
  class Body final : public HttpBody {
   public:
    Body(std::unique_ptr<HttpBody> inner, std::shared_ptr<Signal> cancel, SlowHttp& owner)
        : inner_(std::move(inner)), cancel_(std::move(cancel)), owner_(owner) {}
    Result<std::size_t> read(char* buffer, std::size_t capacity) override {
      {
        std::lock_guard<std::mutex> lock(owner_.mutex_);
        owner_.capacities_.push_back(capacity);
      }
      std::this_thread::sleep_for(owner_.delay_);
      if (cancel_ && cancel_->fired()) return Error::make("operation cancelled");
      return inner_->read(buffer, capacity);
    }

   private:
    std::unique_ptr<HttpBody> inner_;
    std::shared_ptr<Signal> cancel_;
    SlowHttp& owner_;
  };

  HttpClient& inner_;
  std::chrono::milliseconds delay_;
  std::mutex mutex_;
  std::vector<std::size_t> capacities_;
};

// Wraps a client: every body claims that data has arrived, so the download
// goes on reading into its buffer whatever the next read brings.
class EagerHttp final : public HttpClient {
 public:
  explicit EagerHttp(HttpClient& inner) : inner_(inner) {}
  Result<HttpResponse> get(const HttpRequest& request) override {
    Result<HttpResponse> response = inner_.get(request);
    if (response.ok()) response.value.body = std::make_unique<Body>(std::move(response.value.body));
    return response;
  }

 private:
  class Body final : public HttpBody {
   public:
    explicit Body(std::unique_ptr<HttpBody> inner) : inner_(std::move(inner)) {}
    Result<std::size_t> read(char* buffer, std::size_t capacity) override {
      return inner_->read(buffer, capacity);
    }
    std::size_t available() override { return 1; }

   private:
    std::unique_ptr<HttpBody> inner_;
  };
  HttpClient& inner_;
};

// Wraps the files: records the size of every write to an open file.
class WriteLog final : public Files {
 public:
  explicit WriteLog(Files& inner) : inner_(inner) {}
  std::vector<std::size_t> writes;

  Result<std::string> readFile(const std::string& path) const override { return inner_.readFile(path); }
  Error writeFile(const std::string& path, std::string_view data, const KeepingAside& = {}) override {
    return inner_.writeFile(path, data);
  }
  Error appendFile(const std::string& path, std::string_view data) override {
    return inner_.appendFile(path, data);
  }
  Error removeFile(const std::string& path) override { return inner_.removeFile(path); }
  Error createDirectories(const std::string& path) override { return inner_.createDirectories(path); }
  Result<FileStatus> status(const std::string& path) const override { return inner_.status(path); }
  Error rename(const std::string& from, const std::string& to) override { return inner_.rename(from, to); }
  Result<std::int64_t> freeSpace(const std::string& folder) const override { return inner_.freeSpace(folder); }
  Result<std::string> volumeOf(const std::string& path) const override { return inner_.volumeOf(path); }
  Result<std::vector<std::string>> filesIn(const std::string& folder) const override {
    return inner_.filesIn(folder);
  }
  Result<std::unique_ptr<FileWriter>> openForWriting(const std::string& path, WriteMode mode) override {
    Result<std::unique_ptr<FileWriter>> opened = inner_.openForWriting(path, mode);
    if (opened.ok()) opened.value = std::make_unique<Writer>(std::move(opened.value), writes);
    return opened;
  }
  Result<std::unique_ptr<FileReader>> openForReading(const std::string& path) const override {
    return inner_.openForReading(path);
  }
  Error removeTree(const std::string& path) override { return inner_.removeTree(path); }
  Error renameFolder(const std::string& from, const std::string& to) override {
    return inner_.renameFolder(from, to);
  }

 private:
  class Writer final : public FileWriter {
   public:
    Writer(std::unique_ptr<FileWriter> inner, std::vector<std::size_t>& writes)
        : inner_(std::move(inner)), writes_(writes) {}
    Error write(std::string_view data) override {
      writes_.push_back(data.size());
      return inner_->write(data);
    }

   private:
    std::unique_ptr<FileWriter> inner_;
    std::vector<std::size_t>& writes_;
  };
  Files& inner_;
};

class DownloadTest : public ::testing::Test, protected testing::InstallDoubles {
 protected:
  Error run(std::int64_t size, DownloadPace pace) {
    return download(services, kURL, kDest, kLabel, PinnedFile{size, 0}, pace);
  }
  Error run(std::int64_t size) { return run(size, quick()); }
  // Watchdog short enough for a test, yet far longer than a busy machine keeps
  // a thread waiting; progress throttled so hard that only the first chunk of
  // each attempt can show; the program's pauses, recorded and not waited.
  static DownloadPace quick() { return DownloadPace{1s, std::chrono::hours(1)}; }
  // The same, giving up after so long without growth.
  static DownloadPace quick(std::chrono::milliseconds giveUp) {
    DownloadPace pace = quick();
    pace.giveUpWithoutGrowth = giveUp;
    return pace;
  }
  std::chrono::milliseconds waited() const {
    std::chrono::milliseconds sum{0};
    for (auto pause : pauses) sum += pause;
    return sum;
  }
  AttemptResult once(HttpClient& client, std::int64_t size, ProgressWindow* window = nullptr) {
    InstallServices via{files, environment, client, processes, dialogs, digests, log};
    auto stored = files.files.find(kPart);
    const std::int64_t present = stored == files.files.end() ? 0 : static_cast<std::int64_t>(stored->second.size());
    return downloadOnce(via, kURL, kPart, present, kLabel, window, size, quick());
  }

  std::shared_ptr<FakeProgressWindow> window() {
    return dialogs.progressWindows.empty() ? nullptr : dialogs.progressWindows.front();
  }
  Headers headersOf(std::size_t request) { return http.exchanges().at(request).request.headers; }

  void TearDown() override { EXPECT_TRUE(http.allRepliesUsed()); }
};

TEST_F(DownloadTest, AWholeFileInOneAttempt) {
  const std::string data = tar::pattern(600 * 1024);
  http.respond(200).length(static_cast<std::int64_t>(data.size())).chunk(data);
  EXPECT_TRUE(download(services, kURL, kDest, kLabel, {static_cast<std::int64_t>(data.size()), 0}).ok());
  EXPECT_TRUE(files.files[kDest] == data);
  EXPECT_EQ(files.files.count(kPart), 0u);
  EXPECT_EQ(logLines(), std::vector<std::string>{"下载 " + kURL});

  // One request: the URL, no header of ours, the stall period as the handshake
  // and header limits, a read bound just beyond it, no overall limit.
  auto seen = http.exchanges();
  ASSERT_EQ(seen.size(), 1u);
  const HttpRequest& r = seen[0].request;
  EXPECT_EQ(r.url, kURL);
  EXPECT_TRUE(r.headers.empty());
  EXPECT_EQ(r.handshakeLimit, 30s);
  EXPECT_EQ(r.headerLimit, 30s);
  EXPECT_EQ(r.readLimit, 32s);
  EXPECT_EQ(r.overallLimit, 0ms);
  EXPECT_NE(r.cancel, nullptr);
  EXPECT_TRUE(seen[0].bodyClosed);

  ASSERT_EQ(dialogs.calls.size(), 1u);
  EXPECT_EQ(dialogs.calls[0].kind, "progress");
  EXPECT_EQ(dialogs.calls[0].options.title, kLabel);
  EXPECT_EQ(dialogs.calls[0].options.maxValue, 100);
  EXPECT_TRUE(dialogs.calls[0].options.noCancel);
  EXPECT_FALSE(dialogs.calls[0].options.pulsating);
  EXPECT_EQ(window()->closes(), 1);
}

// A body whose data has all arrived is taken in large reads, each offering
// the whole buffer again once the one before it was written.
TEST_F(DownloadTest, EveryReadOffersTheSameLargeBuffer) {
  SlowHttp slow(http, 0ms);
  InstallServices viaSlow{files, environment, slow, processes, dialogs, digests, log};
  const std::string data = tar::pattern(1000 * 1000);
  http.respond(200).length(static_cast<std::int64_t>(data.size())).chunk(data);
  ASSERT_TRUE(download(viaSlow, kURL, kDest, kLabel, {1000 * 1000, 0}, quick()).ok());
  EXPECT_TRUE(files.files[kDest] == data);
  std::vector<std::size_t> capacities = slow.capacities();
  ASSERT_GE(capacities.size(), 2u);  // data, then the end
  EXPECT_LE(capacities.size(), 1000u * 1000 / (64 * 1024) + 2) << "reads of less than 64 KiB";
  for (std::size_t c : capacities) EXPECT_EQ(c, capacities.front());
}

TEST_F(DownloadTest, WhatAnEarlierRunLeftIsResumedOrDroppedBySize) {
  // A file of 6 bytes, "abcdef"; an earlier run left `stored` in the partial file.
  struct Case {
    const char* what;
    std::string stored;
    int requests;        // 0: no request at all
    std::string range;   // of the first request, "" for none
  };
  const Case cases[] = {
      {"the start of the file", "abc", 1, "bytes=3-"},
      {"all of it", "abcdef", 0, ""},
      {"more than the file can be", "abcdefg", 1, ""},
  };
  for (const Case& c : cases) {
    FakeHttp one;
    if (c.requests == 1 && !c.range.empty()) one.respond(206).length(3).range("bytes 3-5/6").chunk("def");
    if (c.requests == 1 && c.range.empty()) one.respond(200).length(6).chunk("abcdef");
    InstallServices via{files, environment, one, processes, dialogs, digests, log};
    files.files.clear();
    files.files[kPart] = c.stored;
    ASSERT_TRUE(download(via, kURL, kDest, kLabel, {6, 0}, quick()).ok()) << c.what;
    EXPECT_EQ(files.files[kDest], "abcdef") << c.what;
    EXPECT_EQ(files.files.count(kPart), 0u) << c.what;
    ASSERT_EQ(one.exchanges().size(), static_cast<std::size_t>(c.requests)) << c.what;
    if (c.requests == 1) {
      EXPECT_EQ(one.exchanges()[0].request.headers,
                (c.range.empty() ? Headers{} : Headers{{"Range", c.range}}))
          << c.what;
    }
  }
}

// The read the watchdog aborted says "operation cancelled"; the user hears
// about the silence instead, with the whole megabytes stored.
TEST_F(DownloadTest, AStallWaitsThenResumesWithARangeAndAppends) {
  const std::string data = tar::pattern(3 * kMiB);
  http.respond(200).length(3 * kMiB).chunk(data.substr(0, 2 * kMiB + 5)).stall();
  http.respond(206).length(kMiB - 5).range("bytes 2097157-3145727/3145728").chunk(data.substr(2 * kMiB + 5));
  ASSERT_TRUE(run(3 * kMiB).ok());
  EXPECT_TRUE(files.files[kDest] == data);

  EXPECT_TRUE(headersOf(0).empty());
  EXPECT_EQ(headersOf(1), (Headers{{"Range", "bytes=2097157-"}}));
  EXPECT_EQ(logLines(), (std::vector<std::string>{"下载 " + kURL,
                                                  "第 1 次下载失败：1s 内没有收到数据（已下载 2 MB）"}));
  // Each attempt's first chunk shows at once; the pause counts down in whole
  // seconds; the bar goes on from the stored bytes, and the total is the whole
  // file's size.
  EXPECT_EQ(window()->texts(), (std::vector<std::string>{kLabel + "  0 / 3 MB",
                                                         kLabel + "  网络中断，2 秒后重试（已下载 2 / 3 MB）",
                                                         kLabel + "  网络中断，1 秒后重试（已下载 2 / 3 MB）",
                                                         kLabel + "  网络不稳定，正在重试（第 1 次）…",
                                                         kLabel + "  2 / 3 MB"}));
  const std::vector<int> values = window()->values();
  ASSERT_EQ(values.size(), 2u);
  EXPECT_LT(values[0], 66);
  EXPECT_GE(values[1], 66);  // two thirds were there before the second attempt read a byte
  EXPECT_LT(values[1], 100);
  EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{1s, 1s}));
  // The production period prints as 30s.
  EXPECT_EQ(formatDuration(DownloadPace{}.stallTimeout), "30s");
}

TEST_F(DownloadTest, TheRetryRule) {
  // Each failed attempt: did it grow the file, and how long did it take? Then
  // the pause before the next one, or the end ("end").
  const std::vector<std::chrono::milliseconds> pauses = {2s, 5s, 10s, 20s, 30s};
  struct Attempt {
    bool grew;
    std::chrono::milliseconds spent;
  };
  struct Case {
    const char* what;
    std::vector<Attempt> attempts;
    std::vector<std::string> then;
  };
  auto times = [](int count, Attempt a) { return std::vector<Attempt>(static_cast<std::size_t>(count), a); };
  auto join = [](std::vector<Attempt> a, const std::vector<Attempt>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Attempt offline{false, 0ms}, stalled{false, 30s}, moved{true, 5s};
  std::vector<std::string> atTheCap(kMostDownloadAttempts - 1, "2s");
  atTheCap.push_back("end");
  const Case cases[] = {
      {"an offline network: 187 s of pauses, then the end",
       times(10, offline),
       {"2s", "5s", "10s", "20s", "30s", "30s", "30s", "30s", "30s", "end"}},
      {"growth starts the pauses and the time again",
       join(join(times(4, offline), {moved}), times(10, offline)),
       {"2s", "5s", "10s", "20s", "2s", "5s", "10s", "20s", "30s", "30s", "30s", "30s", "30s", "end"}},
      {"the attempts' own time counts: five silences of 30 s",
       times(5, stalled),
       {"2s", "5s", "10s", "20s", "end"}},
      {"one silence in an offline spell", join({stalled}, times(8, offline)),
       {"2s", "5s", "10s", "20s", "30s", "30s", "30s", "30s", "end"}},
      {"growth every time ends only at the cap", times(kMostDownloadAttempts, moved), atTheCap},
  };
  for (const Case& c : cases) {
    RetryRule rule(pauses);
    std::vector<std::string> seen;
    for (const Attempt& a : c.attempts) {
      auto pause = rule.afterFailure(a.grew, a.spent);
      seen.push_back(pause ? formatDuration(*pause) : "end");
      if (!pause) break;
    }
    EXPECT_EQ(seen, c.then) << c.what;
    EXPECT_EQ(rule.attempts(), static_cast<int>(seen.size())) << c.what;
  }
}

TEST_F(DownloadTest, AConnectionThatKeepsDroppingButMovingCompletes) {
  // Ten attempts, each cut after one more piece: far beyond three failures,
  // but every one of them stored something.
  const std::string data = tar::pattern(10 * 1000);
  http.respond(200).length(10000).chunk(data.substr(0, 1000)).failRead(Error::make("connection reset"));
  for (int i = 1; i < 10; ++i) {
    auto& reply = http.respond(206)
                      .length(10000 - i * 1000)
                      .range("bytes " + std::to_string(i * 1000) + "-9999/10000")
                      .chunk(data.substr(i * 1000, 1000));
    if (i < 9) reply.failRead(Error::make("connection reset"));
  }
  ASSERT_TRUE(run(10000).ok());
  EXPECT_TRUE(files.files[kDest] == data);
  EXPECT_EQ(http.exchanges().size(), 10u);
  // Every attempt grew the file, so every pause is the shortest.
  EXPECT_EQ(waited(), 18s);
  auto texts = window()->texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), kLabel + "  网络不稳定，正在重试（第 9 次）…"), texts.end());
}

TEST_F(DownloadTest, ANetworkThatStaysDownEndsTheRunAndKeepsThePartialFile) {
  http.failWith(Error::make("Get \"" + kURL + "\": 30s 内没有连上服务器"));
  http.respond(200).length(100).chunk("0123456789").failRead(Error::make("connection reset", 10054));
  http.respond(503).chunk("busy");
  http.failWith(Error::make("Get \"" + kURL + "\": name not resolved"));
  http.failWith(Error::make("Get \"" + kURL + "\": name not resolved"));
  // Given up 17 s after the file last grew: the pauses after the second
  // attempt, which stored 10 bytes, start from the shortest again.
  Error e = run(100, quick(17s));
  EXPECT_EQ(e.message(),
            "重试 5 次仍未下载完成，请检查网络后重新运行本工具。\n最后一次错误：Get \"" + kURL + "\": name not resolved");
  EXPECT_EQ(e.cause(), nullptr);
  EXPECT_EQ(logLines(), (std::vector<std::string>{
                            "下载 " + kURL,
                            "第 1 次下载失败：Get \"" + kURL + "\": 30s 内没有连上服务器",
                            "第 2 次下载失败：connection reset",
                            "第 3 次下载失败：服务器拒绝了请求（HTTP 503）",
                            "第 4 次下载失败：Get \"" + kURL + "\": name not resolved",
                            "第 5 次下载失败：Get \"" + kURL + "\": name not resolved",
                            "已下载的 10 字节保留在 " + kPart + "，下次运行时接着下载",
                        }));
  EXPECT_EQ(headersOf(2), (Headers{{"Range", "bytes=10-"}}));
  EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(2 + 2 + 5 + 10, std::chrono::milliseconds(1000)));
  // Each countdown says what happened.
  auto texts = window()->texts();
  for (const char* said : {"  网络中断，2 秒后重试（已下载 0 / 0 MB）", "  服务器拒绝了请求，5 秒后重试（已下载 0 / 0 MB）"})
    EXPECT_NE(std::find(texts.begin(), texts.end(), kLabel + said), texts.end()) << said;
  EXPECT_EQ(files.files[kPart], "0123456789");
  EXPECT_EQ(files.files.count(kDest), 0u);
  EXPECT_EQ(window()->closes(), 1);

  // The next run resumes it.
  http.respond(206).length(90).range("bytes 10-99/100").chunk(std::string(90, 'x'));
  ASSERT_TRUE(run(100).ok());
  EXPECT_EQ(http.exchanges().back().request.headers, (Headers{{"Range", "bytes=10-"}}));
  EXPECT_EQ(files.files[kDest], "0123456789" + std::string(90, 'x'));
}

TEST_F(DownloadTest, AServerIgnoringTheRangeCostsBandwidthNeverThePartialFile) {
  // 2 MiB stored; the server answers every range with the whole file. The
  // first such answer drops after 1 MiB: the partial file is as it was. The
  // next one passes the stored bytes and goes on from there.
  const std::string data = tar::pattern(3 * kMiB);
  http.respond(200).length(3 * kMiB).chunk(data.substr(0, 2 * kMiB)).failRead(Error::make("connection reset"));
  http.respond(200).length(3 * kMiB).chunk(data.substr(0, kMiB)).failRead(Error::make("connection reset"));
  std::string afterSecond;
  services.wait = [&](std::chrono::milliseconds) {
    if (http.exchanges().size() == 2 && afterSecond.empty()) afterSecond = files.files[kPart];
  };
  http.respond(200).length(3 * kMiB).chunk(data);
  ASSERT_TRUE(run(3 * kMiB).ok());
  EXPECT_EQ(headersOf(1), (Headers{{"Range", "bytes=2097152-"}}));
  EXPECT_EQ(headersOf(2), (Headers{{"Range", "bytes=2097152-"}}));
  EXPECT_TRUE(afterSecond == data.substr(0, 2 * kMiB));
  EXPECT_TRUE(files.files[kDest] == data);
  EXPECT_EQ(logLines().at(2), "第 2 次下载失败：connection reset");
  // The bar and its text never run backwards while a whole file passes the
  // bytes already stored.
  const std::vector<int> values = window()->values();
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end())) << ::testing::PrintToString(values);
  const std::vector<std::string> texts = window()->texts();
  auto stored = std::find_if(texts.begin(), texts.end(),
                             [](const std::string& t) { return t.find("已下载 2 / 3 MB") != std::string::npos; });
  ASSERT_NE(stored, texts.end()) << ::testing::PrintToString(texts);
  for (auto later = stored; later != texts.end(); ++later)
    for (const char* behind : {"  0 / 3 MB", "  1 / 3 MB"})
      EXPECT_NE(*later, kLabel + behind) << ::testing::PrintToString(texts);
}

TEST_F(DownloadTest, TheReplyPlan) {
  // A file pinned at 1000 bytes, `present` of them stored: what each reply's
  // status and headers make of the attempt, before a byte of its body.
  const std::string dropped = "，已丢弃已下载的部分";
  const std::string page = "，如果所在的网络需要登录，请先在浏览器里登录";
  struct Case {
    const char* what;
    std::int64_t present;
    int status;
    std::optional<std::int64_t> length;
    std::optional<std::string> range;
    ReplyUse use;
    bool unsized;                    // Write
    std::string error;               // Refuse, Drop
    Trouble trouble;                 // Refuse, Drop
  };
  const Trouble any = Trouble::NotTheFile;
  const Case cases[] = {
      {"the whole file", 0, 200, 1000, {}, ReplyUse::Write, false, "", any},
      {"the rest", 500, 206, 500, "bytes 500-999/1000", ReplyUse::Write, false, "", any},
      {"the rest, no length", 500, 206, {}, "bytes 500-999/1000", ReplyUse::Write, false, "", any},
      {"the unit in capitals", 500, 206, 500, "BYTES 500-999/1000", ReplyUse::Write, false, "", any},
      {"the range ignored: the stored bytes are skipped", 500, 200, 1000, {}, ReplyUse::Write,
       false, "", any},
      {"no length, nothing stored: kept apart", 0, 200, {}, {}, ReplyUse::Write, true, "", any},
      {"no length, answering a range: kept apart", 500, 200, {}, {}, ReplyUse::Write, true, "", any},
      {"a login page answering the range", 500, 200, 4096, {}, ReplyUse::Refuse, false,
       "服务器返回的不是要下载的文件（4096 字节，应为 1000 字节）" + page, Trouble::NotTheFile},
      {"an empty page", 0, 200, 0, {}, ReplyUse::Refuse, false,
       "服务器返回的不是要下载的文件（0 字节，应为 1000 字节）" + page, Trouble::NotTheFile},
      {"a larger whole file", 500, 200, 5000000000, {}, ReplyUse::Refuse, false,
       "服务器返回的不是要下载的文件（5000000000 字节，应为 1000 字节）" + page, Trouble::NotTheFile},
      {"the rest of a larger file", 500, 206, 501, "bytes 500-1000/1001", ReplyUse::Drop, false,
       "服务器给出的文件大小（1001 字节）与预期的 1000 字节不符" + dropped, any},
      {"the rest of a smaller file", 500, 206, 499, "bytes 500-998/999", ReplyUse::Drop, false,
       "服务器给出的文件大小（999 字节）与预期的 1000 字节不符" + dropped, any},
      {"the rest of a file of unknown size", 500, 206, 500, "bytes 500-999/*", ReplyUse::Drop, false,
       "服务器给出的文件大小（未知）与预期的 1000 字节不符" + dropped, any},
      {"a range that starts elsewhere", 500, 206, 1000, "bytes 0-999/1000", ReplyUse::Drop, false,
       "服务器返回的续传范围不对（应从第 500 字节续传，Content-Range：bytes 0-999/1000）" + dropped, any},
      {"a length that is not the range's", 500, 206, 400, "bytes 500-999/1000", ReplyUse::Drop, false,
       "服务器返回的续传范围不对（应从第 500 字节续传，Content-Range：bytes 500-999/1000）" + dropped, any},
      {"a 206 without a range", 500, 206, 500, {}, ReplyUse::Drop, false,
       "服务器返回的续传范围不对（应从第 500 字节续传，Content-Range：无）" + dropped, any},
      {"a 416 for a range inside the file", 500, 416, 0, "bytes */1000", ReplyUse::Drop, false,
       "下载失败 HTTP 416" + dropped, any},
      {"a 416 of a shorter file", 600, 416, 0, "bytes */600", ReplyUse::Drop, false,
       "下载失败 HTTP 416" + dropped, any},
      {"a 416 without a total", 1000, 416, 0, {}, ReplyUse::Drop, false, "下载失败 HTTP 416" + dropped, any},
      {"not on the mirror", 500, 404, 9, {}, ReplyUse::Refuse, false, "镜像站上没有这个文件（HTTP 404）",
       Trouble::Missing},
      {"gone from the mirror", 0, 410, {}, {}, ReplyUse::Refuse, false, "镜像站上没有这个文件（HTTP 410）",
       Trouble::Missing},
      {"refused", 0, 403, 9, {}, ReplyUse::Refuse, false, "服务器拒绝了请求（HTTP 403）", Trouble::Refused},
      {"busy", 500, 503, {}, {}, ReplyUse::Refuse, false, "服务器拒绝了请求（HTTP 503）", Trouble::Refused},
  };
  for (const Case& c : cases) {
    ReplyPlan plan = planReply({c.status, c.length, c.range}, c.present, 1000);
    EXPECT_EQ(plan.use, c.use) << c.what;
    if (c.use == ReplyUse::Write) {
      EXPECT_EQ(plan.unsized, c.unsized) << c.what;
    }
    EXPECT_EQ(plan.error.message(), c.error) << c.what;
    if (c.use == ReplyUse::Refuse) {
      EXPECT_EQ(plan.trouble, c.trouble) << c.what;
    }
  }
}

TEST_F(DownloadTest, WhatEachPlanDoesToThePartialFile) {
  // 500 of 1000 bytes stored: a refused reply keeps them, a dropped one
  // deletes them, and neither reads its body.
  struct Case {
    int status;
    std::optional<std::int64_t> length;
    std::optional<std::string> range;
    bool kept;
  };
  const Case cases[] = {
      {200, 4096, {}, true},
      {404, 9, {}, true},
      {206, 500, "bytes 0-499/1000", false},
      {416, 0, "bytes */1000", false},
  };
  for (const Case& c : cases) {
    FakeHttp one;
    auto& reply = one.respond(c.status).chunk("<html>page</html>");
    reply.contentLength = c.length;
    reply.contentRange = c.range;
    files.files[kPart] = std::string(500, 's');
    AttemptResult r = once(one, 1000);
    EXPECT_EQ(r.end, AttemptEnd::Failed) << c.status;
    EXPECT_EQ(files.files.count(kPart), c.kept ? 1u : 0u) << c.status;
    EXPECT_EQ(one.exchanges().at(0).reads, 0) << c.status;
  }
}

TEST_F(DownloadTest, AChunkedLoginPageNeverTouchesThePartialFile) {
  // A portal's page, sent without a length, first with a partial file and
  // then without: each is dropped and said to be a page; then the file.
  const std::string data = tar::pattern(3000);
  const std::string portal = "\n<!DOCTYPE html><html><body>请登录</body></html>";
  files.files[kPart] = data.substr(0, 1000);
  http.respond(200).chunk(portal);
  http.respond(200).chunk(portal).chunk(std::string(5000, ' '));  // longer than the file
  http.respond(206).length(2000).range("bytes 1000-2999/3000").chunk(data.substr(1000));
  std::vector<std::string> between;
  services.wait = [&](std::chrono::milliseconds) { between.push_back(files.files[kPart]); };
  ASSERT_TRUE(run(3000).ok());
  EXPECT_TRUE(files.files[kDest] == data);
  for (const std::string& partial : between) EXPECT_TRUE(partial == data.substr(0, 1000));
  const std::string said = "服务器返回的是一个网页，不是要下载的文件，如果所在的网络需要登录，请先在浏览器里登录";
  EXPECT_EQ(logLines().at(2), "第 1 次下载失败：" + said);
  EXPECT_EQ(logLines().at(3), "第 2 次下载失败：" + said);
  EXPECT_EQ(files.files.count(unsizedPath(kPart)), 0u);
  EXPECT_EQ(window()->texts().at(1), kLabel + "  收到的不是要下载的文件，2 秒后重试（已下载 0 / 0 MB）");
}

TEST_F(DownloadTest, TheFinalFailureSaysWhatKeptGoingWrong) {
  // The mirror says it does not have the file: told at once, with whom to tell.
  files.files[kPart] = "abc";
  http.respond(404);
  Error e = run(1000);
  EXPECT_EQ(e.message(), "镜像站上没有要下载的文件（" + kURL +
                             "），重新运行也无法下载，请联系客服并告诉他们这个网址。\n最后一次错误：镜像站上没有这个文件（HTTP 404）");
  EXPECT_TRUE(pauses.empty());
  EXPECT_EQ(files.files[kPart], "abc");

  // A certificate refused, attempt after attempt: a login page comes first
  // among the likely causes, and the countdown says it was the certificate.
  const Error refused = Error::make("Get \"" + kURL + "\": 服务器证书验证失败：证书不受信任", 12175);
  for (int i = 0; i < 3; ++i) http.failWith(refused);
  e = run(1000, quick(7s));
  EXPECT_EQ(e.message(),
            "连接镜像站时证书验证失败（重试 3 次）。常见原因：所在的网络需要先登录（如酒店、机场、公司的 Wi-Fi，"
            "请在浏览器里打开任意网页完成登录），电脑的日期和时间不对，或安全软件拦截了 HTTPS 连接。请处理后重新运行本工具。"
            "\n最后一次错误：" + refused.message());
  auto texts = dialogs.progressWindows.back()->texts();
  EXPECT_EQ(texts.at(0), kLabel + "  证书有问题，2 秒后重试（已下载 0 / 0 MB）");
  // The retry line counts retries, and blames the network only where it failed.
  EXPECT_NE(std::find(texts.begin(), texts.end(), kLabel + "  正在重试（第 1 次）…"), texts.end())
      << ::testing::PrintToString(texts);
  EXPECT_NE(std::find(texts.begin(), texts.end(), kLabel + "  正在重试（第 2 次）…"), texts.end())
      << ::testing::PrintToString(texts);
  for (const std::string& text : texts) EXPECT_EQ(text.find("网络不稳定"), std::string::npos) << text;
}

TEST_F(DownloadTest, EachDiskIsAskedForWhatItReceives) {
  // The download goes to C:\T; what is unpacked to the folder given, on C:
  // or on D:, whose parent alone may exist yet. Free space in MiB.
  files.directories.insert("D:\\Apps");
  struct Case {
    const char* what;
    std::int64_t freeC, freeD;
    std::string unpackInto;
    std::string error;  // empty: room enough
  };
  const std::string tail = " MB 可用空间，请清理出空间后重新运行本工具。";
  const Case cases[] = {
      {"one disk: the sum", 100, 1000, "C:\\T\\out", "磁盘空间不足：C:\\T 所在的磁盘还需要大约 10" + tail},
      {"one disk with room", 110, 0, "C:\\T\\out", ""},
      {"two disks, each with room", 60, 50, "D:\\Apps\\Git", ""},
      {"the unpacking disk short", 1000, 40, "D:\\Apps\\Git",
       "磁盘空间不足：D:\\Apps\\Git 所在的磁盘还需要大约 10" + tail},
      {"the download disk short", 50, 1000, "D:\\Apps\\Git", "磁盘空间不足：C:\\T 所在的磁盘还需要大约 10" + tail},
  };
  for (const Case& c : cases) {
    files.spaceLeft = c.freeC * kMiB;
    files.otherDisks = {{"D:\\", c.freeD * kMiB}};
    EXPECT_EQ(checkSpace(files, "C:\\T", 60 * kMiB, c.unpackInto, 50 * kMiB).message(), c.error) << c.what;
  }
}

TEST_F(DownloadTest, AHeldPartialFileEndsTheRunButStays) {
  // Held past the wait the platform gives it: nothing another attempt could
  // change this run, and nothing to delete either.
  files.files[kPart] = std::string(500, 's');
  files.held.insert(kPart);
  http.respond(206).length(500).range("bytes 500-999/1000").chunk(std::string(500, 'x'));
  Error e = run(1000);
  EXPECT_EQ(e.systemCode(), 32u);
  EXPECT_EQ(files.files[kPart], std::string(500, 's'));
  files.held.clear();
  http.respond(206).length(500).range("bytes 500-999/1000").chunk(std::string(500, 'x'));
  ASSERT_TRUE(run(1000).ok());
  EXPECT_EQ(files.files[kDest], std::string(500, 's') + std::string(500, 'x'));
}

TEST_F(DownloadTest, AWholePartialFileIsTheDownloadWithoutARequest) {
  // An earlier run stored it all but was stopped before the rename.
  files.files[kPart] = std::string(1000, 's');
  ASSERT_TRUE(run(1000).ok());
  EXPECT_TRUE(http.exchanges().empty());
  EXPECT_EQ(files.files[kDest], std::string(1000, 's'));
  EXPECT_EQ(files.files.count(kPart), 0u);
}

TEST_F(DownloadTest, A416DropsTheStoredBytes) {
  // A file pinned at 1000 bytes, of which fewer are stored (a complete one
  // never gets as far as a request): whatever the 416 says of the server's
  // file, the stored bytes cannot be part of ours.
  struct Case {
    std::size_t stored;
    std::optional<std::string> range;
  };
  const Case cases[] = {
      {500, "bytes */1000"},
      {999, "BYTES */1000"},
      {600, "bytes */600"},  // the server's file is shorter than the pinned one
      {500, "bytes */*"},
      {500, std::nullopt},
  };
  for (const Case& c : cases) {
    FakeHttp one;
    one.respond(416).contentRange = c.range;
    files.files[kPart] = std::string(c.stored, 's');
    AttemptResult r = once(one, 1000);
    const std::string what = c.range.value_or("(none)") + " with " + std::to_string(c.stored);
    EXPECT_EQ(r.end, AttemptEnd::Failed) << what;
    EXPECT_EQ(r.error.message(), "下载失败 HTTP 416，已丢弃已下载的部分") << what;
    EXPECT_EQ(files.files.count(kPart), 0u) << what;
  }
  // After a 416 that drops it, the next attempt starts from zero.
  http.respond(200).length(2000).chunk(std::string(500, 'a')).failRead(Error::make("connection reset"));
  http.respond(416).range("bytes */1999");
  http.respond(200).length(2000).chunk(std::string(2000, 'c'));
  files.files.erase(kPart);
  ASSERT_TRUE(run(2000).ok());
  EXPECT_EQ(headersOf(1), (Headers{{"Range", "bytes=500-"}}));
  EXPECT_TRUE(headersOf(2).empty());
}

TEST_F(DownloadTest, A206MustBeTheRangeAskedFor) {
  // 500 bytes stored; the server answers 206 with this Content-Range and
  // length. Appended only when the range starts exactly at 500 and agrees
  // with itself and with the length; otherwise the stored bytes are dropped.
  const std::string kept(500, 'a');
  // A long value is shown cut to 80 bytes, never inside a character.
  const std::string longRange = "bytes 0-1/2;" + std::string(67, 'z') + "中文";
  struct Case {
    std::optional<std::string> range;
    std::optional<std::int64_t> length;
    bool appended;
    std::optional<std::string> shownAs = std::nullopt;  // in the message, when not the value itself
  };
  const Case cases[] = {
      {"bytes 500-999/1000", 500, true},
      {"BYTES 500-999/1000", 500, true},
      {"bytes 500-999/1000", std::nullopt, true},
      {std::nullopt, 500, false},
      {"bytes 0-999/1000", 1000, false},
      {"bytes 0-499/1000", 500, false},
      {"bytes 600-999/1000", 400, false},
      {"bytes 499-998/1000", 500, false},
      {"bytes 500-999/1000", 400, false},   // the length says otherwise
      {"bytes 500-999/1000", 0, false},
      {"bytes 500-999/999", 500, false},    // ends beyond the total
      {"bytes 500-400/1000", 500, false},   // ends before it starts
      {"bytes 500-999", 500, false},
      {"bytes */1000", 500, false},
      {"500-999/1000", 500, false},
      {"bytes=500-999/1000", 500, false},
      {"bytes  500-999/1000", 500, false},
      {"bytes +500-999/1000", 500, false},
      {"bytes 500-999/1000 ", 500, false},
      {"bytes 500-0x3e7/1000", 500, false},
      {"bytes 500-999/-1", 500, false},
      {"bytes 500-18446744073709552115/18446744073709552116", 500, false},
      {"", 500, false},
      {longRange, 500, false, longRange.substr(0, 79) + "…"},
  };
  for (const Case& c : cases) {
    const std::string what = c.range.value_or("(none)");
    FakeHttp one;
    auto& reply = one.respond(206).chunk(std::string(500, 'b'));
    reply.contentRange = c.range;
    reply.contentLength = c.length;
    files.files[kPart] = kept;
    AttemptResult r = once(one, 1000);
    EXPECT_EQ(one.exchanges().at(0).request.headers, (Headers{{"Range", "bytes=500-"}})) << what;
    if (c.appended) {
      EXPECT_TRUE(r.error.ok()) << what << ": " << r.error.message();
      EXPECT_EQ(files.files[kPart], kept + std::string(500, 'b')) << what;
    } else {
      EXPECT_EQ(r.error.message(), "服务器返回的续传范围不对（应从第 500 字节续传，Content-Range：" +
                                       c.shownAs.value_or(c.range.value_or("无")) + "），已丢弃已下载的部分")
          << what;
      EXPECT_EQ(files.files.count(kPart), 0u) << what;
    }
  }
}

TEST_F(DownloadTest, AfterAWrongRangeTheNextAttemptStartsFromZero) {
  const std::string data = tar::pattern(3000);
  http.respond(200).length(3000).chunk(data.substr(0, 1000)).failRead(Error::make("connection reset"));
  // A cache that answers the range with the file's start.
  http.respond(206).length(2000).range("bytes 0-1999/3000").chunk(data.substr(0, 2000));
  http.respond(200).length(3000).chunk(data);
  ASSERT_TRUE(run(3000).ok());
  EXPECT_TRUE(files.files[kDest] == data);
  EXPECT_EQ(headersOf(1), (Headers{{"Range", "bytes=1000-"}}));
  EXPECT_TRUE(headersOf(2).empty());
  EXPECT_EQ(logLines().at(2),
            "第 2 次下载失败：服务器返回的续传范围不对（应从第 1000 字节续传，Content-Range："
            "bytes 0-1999/3000），已丢弃已下载的部分");
}

TEST_F(DownloadTest, ALoginPageAnsweringTheRangeLeavesThePartialFileAlone) {
  // A captive portal: every request gets its page, whole, with 200.
  files.files[kPart] = std::string(700, 's');
  for (int i = 0; i < 3; ++i) http.respond(200).length(15).chunk("<html>login</html>");
  Error e = run(1000, quick(7s));
  EXPECT_EQ(files.files[kPart], std::string(700, 's'));
  EXPECT_EQ(e.message(), "重试 3 次，服务器返回的仍不是要下载的文件。如果所在的网络需要登录，请先在浏览器里登录，再重新运行本工具。\n最后一次错误："
                         "服务器返回的不是要下载的文件（15 字节，应为 1000 字节），如果所在的网络需要登录，请先在浏览器里登录");
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(headersOf(i), (Headers{{"Range", "bytes=700-"}})) << i;
}

// A file pinned at 1000 bytes, through both entry points: one attempt, and
// the whole download (given up after that attempt here). Each case starts
// with `stored` bytes in the partial file; the bytes themselves are checked as
// they are read, before anything is written, whether each read brings one
// piece or gathers pieces that have all arrived.
TEST_F(DownloadTest, AFileNeverGrowsPastItsPinnedSize) {
  const std::string over = "下载的文件超过了预期的 1000 字节，已停止下载并丢弃已下载的部分";
  auto unsized = [](int bytes) {
    return "服务器没有给出文件大小，返回的内容（" + std::to_string(bytes) + " 字节，应为 1000 字节）不是要下载的文件";
  };
  using Piece = std::pair<std::chrono::milliseconds, std::string>;
  auto x = [](std::size_t n, std::chrono::milliseconds after = 0ms) { return Piece{after, std::string(n, 'x')}; };
  struct Case {
    const char* what;
    std::size_t stored;
    int status;
    std::optional<std::int64_t> length;
    std::optional<std::string> range;
    std::vector<Piece> pieces;
    std::string error;  // of the attempt; empty: success
    int reads;          // body reads made
    std::vector<std::size_t> writes;
  };
  const Case cases[] = {
      {"whole file at the size", 0, 200, 1000, {}, {x(1000)}, "", 2, {1000}},
      {"no length, bytes up to the size", 0, 200, {}, {}, {x(600), x(400)}, "", 3, {1000}},
      {"no length, one byte past the size", 0, 200, {}, {}, {x(600), x(401), x(600)}, unsized(1001), 2, {}},
      {"no length, far past the size", 0, 200, {}, {}, {x(700), x(700)}, unsized(1400), 2, {}},
      {"no length, past the size after a pause", 0, 200, {}, {}, {x(300), x(300), x(401, 5ms)}, unsized(1001),
       3, {600}},
      {"a length that understates the bytes", 0, 200, 1000, {}, {x(1001)}, over, 1, {}},
      {"the rest up to the size", 500, 206, 500, "bytes 500-999/1000", {x(500)}, "", 2, {500}},
      {"a range that understates the bytes", 500, 206, {}, "bytes 500-599/1000", {x(501)}, over, 1, {}},
  };
  for (bool whole : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(whole ? "download: " : "downloadOnce: ") + c.what);
      FakeHttp one;
      auto& reply = one.respond(c.status);
      reply.contentLength = c.length;
      reply.contentRange = c.range;
      for (const auto& [after, data] : c.pieces) reply.later(after, data);
      files.files.clear();
      if (c.stored > 0) files.files[kPart] = std::string(c.stored, 's');
      WriteLog logged(files);
      InstallServices viaOne{logged, environment, one, processes, dialogs, digests, log,
                             [](std::chrono::milliseconds) {}};
      if (whole) {
        Error e = download(viaOne, kURL, kDest, kLabel, {1000, 0}, quick(0ms));
        EXPECT_EQ(e.message(), c.error.empty() ? ""
                                               : "重试 1 次，服务器返回的仍不是要下载的文件。如果所在的网络需要登录，"
                                                 "请先在浏览器里登录，再重新运行本工具。\n最后一次错误：" + c.error);
        EXPECT_EQ(files.files.count(kDest), c.error.empty() ? 1u : 0u);
        EXPECT_EQ(files.files[kDest].size(), c.error.empty() ? 1000u : 0u);
      } else {
        AttemptResult r = downloadOnce(viaOne, kURL, kPart, static_cast<std::int64_t>(c.stored), kLabel, nullptr,
                                       1000, quick());
        EXPECT_EQ(r.error.message(), c.error);
        if (c.error.empty()) {
          EXPECT_EQ(files.files[kPart].size(), 1000u);
        }
      }
      EXPECT_EQ(one.exchanges().at(0).reads, c.reads);
      EXPECT_EQ(logged.writes, c.writes);
      if (!c.error.empty()) {
        EXPECT_EQ(files.files.count(kPart), 0u);
      }
      EXPECT_EQ(files.files.count(unsizedPath(kPart)), 0u);
      EXPECT_TRUE(one.allRepliesUsed());
    }
  }
}

TEST_F(DownloadTest, ABodyThatEndsCleanlyButShortIsResumed) {
  // With a length that a proxy cut short: the end of the data before the
  // pinned size is an interrupted attempt, and what came is kept.
  http.respond(200).length(8).chunk("abc").chunk("def");
  http.respond(206).length(2).range("bytes 6-7/8").chunk("gh");
  ASSERT_TRUE(run(8).ok());
  EXPECT_EQ(files.files[kDest], "abcdefgh");
  EXPECT_EQ(logLines().back(), "第 1 次下载失败：下载不完整（6 / 8 字节）");
  EXPECT_EQ(window()->values().front(), 75);
}

TEST_F(DownloadTest, ABodyWithoutALengthIsTheFileOnlyAtExactlyItsSize) {
  // Short, or cut by the network: nothing says it was the file, so nothing of
  // it stays; at the pinned size it is the file. The bar moves all the same.
  http.respond(200).chunk("abc").chunk("def");
  http.respond(200).chunk("abcd").failRead(Error::make("connection reset"));
  http.respond(200).chunk("abcdefgh");
  ASSERT_TRUE(run(8).ok());
  EXPECT_EQ(files.files[kDest], "abcdefgh");
  EXPECT_EQ(files.files.count(unsizedPath(kPart)), 0u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(headersOf(i).empty()) << i;
  EXPECT_EQ(logLines().at(1), "第 1 次下载失败：服务器没有给出文件大小，返回的内容（6 字节，应为 8 字节）不是要下载的文件");
  EXPECT_EQ(logLines().at(2), "第 2 次下载失败：connection reset");
  EXPECT_EQ(window()->values().front(), 75);
  // No attempt grew the file: the pauses grew.
  EXPECT_EQ(waited(), 7s);
}

TEST_F(DownloadTest, TheLastChunkCountsBeforeTheCompletenessCheck) {
  struct Case {
    std::int64_t size;
    std::vector<std::string> chunks;
    std::string error;  // empty: success
  };
  const Case cases[] = {
      {8, {"abcd", "efgh"}, ""},
      {10, {"abcd", "efgh"}, "下载不完整（8 / 10 字节）"},
      {1, {"a"}, ""},
  };
  for (const Case& c : cases) {
    FakeHttp one;
    auto& reply = one.respond(200).length(c.size);
    for (const std::string& chunk : c.chunks) reply.chunk(chunk);
    files.files.erase(kPart);
    AttemptResult r = once(one, c.size);
    EXPECT_EQ(r.error.message(), c.error) << c.size;
    EXPECT_EQ(static_cast<std::int64_t>(files.files[kPart].size()), std::min<std::int64_t>(c.size, 8));
  }
}

TEST_F(DownloadTest, ProgressIsThrottledWithinAnAttempt) {
  // 20 chunks of 1 KiB at 10 ms each, none there before it is read: with no
  // throttle every chunk shows; with 1 hour only the first.
  for (auto interval : {0ms, std::chrono::milliseconds(std::chrono::hours(1))}) {
    FakeHttp inner;
    SlowHttp slow(inner, 10ms);
    auto& reply = inner.respond(200).length(20 * 1024);
    for (int i = 0; i < 20; ++i) reply.chunk(std::string(1024, 'x'));
    ScriptedDialogs ownDialogs;
    InstallServices viaSlow{files, environment, slow, processes, ownDialogs, digests, log};
    ASSERT_TRUE(download(viaSlow, kURL, kDest, kLabel, {20 * 1024, 0}, DownloadPace{5s, interval}).ok());
    auto values = ownDialogs.progressWindows.at(0)->values();
    if (interval == 0ms) {
      std::vector<int> everyChunk;
      for (int i = 1; i <= 20; ++i) everyChunk.push_back(i * 5);
      EXPECT_EQ(values, everyChunk);
    } else {
      EXPECT_EQ(values, (std::vector<int>{5}));
    }
  }
}

TEST_F(DownloadTest, TheWatchdogIsReArmedByEveryChunk) {
  // 25 chunks 30 ms apart take longer than the 600 ms watchdog, yet no gap
  // comes near it: a thread that wakes up late does not make one.
  FakeHttp inner;
  SlowHttp slow(inner, 30ms);
  auto& reply = inner.respond(200).length(25);
  for (int i = 0; i < 25; ++i) reply.chunk("x");
  InstallServices viaSlow{files, environment, slow, processes, dialogs, digests, log};
  Error e = download(viaSlow, kURL, kDest, kLabel, {25, 0}, DownloadPace{600ms, kProgressInterval});
  EXPECT_TRUE(e.ok()) << e.message();
  EXPECT_EQ(files.files[kDest], std::string(25, 'x'));
}

TEST_F(DownloadTest, WhatHasArrivedIsWrittenTogetherAndNothingIsHeldWhileAReadWaits) {
  // Pieces of 8 KiB, as some clients hand a body over; a pause means the
  // piece has not arrived when the one before it has been read (however soon
  // or late the download asks).
  constexpr std::size_t k8 = 8 * 1024;
  struct Piece {
    std::chrono::milliseconds after;
    std::size_t count;  // pieces of 8 KiB, the first after the pause, the rest at once
  };
  struct Case {
    const char* what;
    std::vector<Piece> pieces;
    std::vector<std::size_t> writes;  // empty: large writes, fewer than the pieces
  };
  const Case cases[] = {
      {"all there at once: large writes", {{0ms, 40}}, {}},
      {"a pause: what came before it is written first", {{0ms, 3}, {5ms, 2}}, {3 * k8, 2 * k8}},
      {"a trickle: each piece on its own", {{0ms, 1}, {5ms, 1}, {5ms, 1}}, {k8, k8, k8}},
  };
  for (const Case& c : cases) {
    FakeHttp one;
    std::size_t size = 0;
    for (const Piece& p : c.pieces) size += p.count * k8;
    auto& reply = one.respond(200).length(static_cast<std::int64_t>(size));
    for (const Piece& p : c.pieces) {
      reply.later(p.after, std::string(k8, 'a'));
      for (std::size_t i = 1; i < p.count; ++i) reply.chunk(std::string(k8, 'b'));
    }
    WriteLog logged(files);
    InstallServices viaOne{logged, environment, one, processes, dialogs, digests, log};
    files.files.erase(kPart);
    AttemptResult r = downloadOnce(viaOne, kURL, kPart, 0, kLabel, nullptr, static_cast<std::int64_t>(size), quick());
    EXPECT_TRUE(r.error.ok()) << c.what << ": " << r.error.message();
    if (c.writes.empty()) {
      EXPECT_LE(logged.writes.size(), size / (64 * 1024)) << c.what << ": writes of less than 64 KiB";
    } else {
      EXPECT_EQ(logged.writes, c.writes) << c.what;
    }
    EXPECT_EQ(files.files[kPart].size(), size) << c.what;
  }
}

TEST_F(DownloadTest, ATrickleThatOutlastsTheWatchdogIsNotCut) {
  // 25 pieces 30 ms apart take longer than the 600 ms watchdog, however
  // little of the buffer they fill, and no gap comes near it; then the server
  // falls silent.
  auto& reply = http.respond(200).length(50 * 1024);
  std::string sent;
  for (int i = 0; i < 25; ++i) {
    reply.later(30ms, std::string(1024, static_cast<char>('a' + i)));
    sent += std::string(1024, static_cast<char>('a' + i));
  }
  reply.stall();
  InstallServices via{files, environment, http, processes, dialogs, digests, log};
  AttemptResult r = downloadOnce(via, kURL, kPart, 0, kLabel, nullptr, 50 * 1024, DownloadPace{600ms, 1h});
  // Every piece is stored, and only the silence ends the attempt.
  EXPECT_EQ(r.error.message(), "600ms 内没有收到数据（已下载 0 MB）");
  EXPECT_EQ(r.end, AttemptEnd::Failed);
  EXPECT_TRUE(files.files[kPart] == sent);
}

TEST_F(DownloadTest, WhatWasReadBeforeAFailureIsKept) {
  // The body claims more has arrived, so the bytes are still in the buffer
  // when the next read fails.
  FakeHttp inner;
  EagerHttp eager(inner);
  inner.respond(200).length(10).chunk("abc").chunk("de").failRead(Error::make("connection reset"));
  AttemptResult r = once(eager, 10);
  EXPECT_EQ(r.error.message(), "connection reset");
  EXPECT_EQ(files.files[kPart], "abcde");
}

TEST_F(DownloadTest, ProgressIsCheckedOncePerWrittenBuffer) {
  // 1 MiB in 8 KiB pieces that have all arrived: with no throttle the window
  // follows each write, not each piece; with a long one only the first write
  // shows.
  for (auto interval : {0ms, std::chrono::milliseconds(std::chrono::hours(1))}) {
    FakeHttp one;
    auto& reply = one.respond(200).length(kMiB);
    for (int i = 0; i < 128; ++i) reply.chunk(std::string(8 * 1024, 'x'));
    ScriptedDialogs ownDialogs;
    WriteLog logged(files);
    InstallServices viaOne{logged, environment, one, processes, ownDialogs, digests, log};
    ASSERT_TRUE(download(viaOne, kURL, kDest, kLabel, {kMiB, 0}, DownloadPace{5s, interval}).ok());
    auto values = ownDialogs.progressWindows.at(0)->values();
    ASSERT_FALSE(logged.writes.empty());
    EXPECT_LT(logged.writes.size(), 128u / 2) << "the pieces were not gathered";
    if (interval == 0ms) {
      EXPECT_EQ(values.size(), logged.writes.size());
      EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
      EXPECT_EQ(values.back(), 100);
    } else {
      EXPECT_EQ(values.size(), 1u);
      EXPECT_LT(values.front(), 100);
    }
  }
}

TEST_F(DownloadTest, AFileThatCannotBeWrittenEndsTheDownloadAtOnce) {
  // The partial file cannot be opened: no attempt can change that, so there is
  // no second one, and the system's message comes back as it is.
  files.unwritable.insert(kPart);
  http.respond(200).length(3).chunk("abc");
  Error e = run(3);
  EXPECT_EQ(e.message(), "open C:\\T\\pkg.tgz.part: Access is denied.");
  EXPECT_EQ(e.systemCode(), 5u);
  EXPECT_EQ(logLines().at(1), "第 1 次下载失败：open C:\\T\\pkg.tgz.part: Access is denied.");
  EXPECT_TRUE(pauses.empty());
  files.unwritable.clear();

  // The complete file cannot take its name: no further attempt, the partial
  // file stays, and the next run takes it without downloading again.
  files.unwritable.insert(kDest);
  http.respond(200).length(3).chunk("abc");
  e = run(3);
  EXPECT_EQ(e.message(), "rename C:\\T\\pkg.tgz.part C:\\T\\pkg.tgz: Access is denied.");
  EXPECT_EQ(e.systemCode(), 5u);
  EXPECT_EQ(files.files[kPart], "abc");
  files.unwritable.clear();
  ASSERT_TRUE(run(3).ok());
  EXPECT_EQ(files.files[kDest], "abc");
}

TEST_F(DownloadTest, AFullDiskIsToldForWhatItIs) {
  const std::string folder = "C:\\T";
  const std::string message = "磁盘空间不足：" + folder + " 所在的磁盘还需要大约 ";
  const std::string tail = " MB 可用空间，请清理出空间后重新运行本工具。";

  // Up front: 10 MiB to download and 20 MiB to unpack do not fit into 29 MiB;
  // nothing is asked of the network, and what an earlier run left stays for
  // when there is room.
  files.files[kPart] = std::string(1000, 's');
  files.spaceLeft = 29 * kMiB;
  Error e = download(services, kURL, kDest, kLabel, {10 * kMiB, 20 * kMiB}, quick());
  EXPECT_EQ(e.message(), message + "1" + tail);  // 1 MiB less the stored bytes, rounded up
  EXPECT_EQ(e.systemCode(), 112u);
  EXPECT_TRUE(http.exchanges().empty());
  EXPECT_EQ(files.files[kPart], std::string(1000, 's'));
  files.files.erase(kPart);
  EXPECT_TRUE(dialogs.progressWindows.empty() || window()->texts().empty());

  // While writing: after the check, something else filled the disk. No
  // further attempt, and the message says about how much the step still
  // needs. Every byte that reached the disk is right and stays, so the run
  // after the user has made room resumes from it.
  files.spaceLeft = std::int64_t(1) << 40;
  http.respond(200).length(3 * kMiB).chunk(std::string(kMiB, 'a')).failRead(Error::make("connection reset"));
  http.respond(206).length(2 * kMiB).range("bytes 1048576-3145727/3145728").chunk(std::string(2 * kMiB, 'b'));
  services.wait = [this](std::chrono::milliseconds) { files.spaceLeft = kMiB + 100; };
  e = run(3 * kMiB);
  EXPECT_EQ(e.message(), message + "1" + tail);  // 3 MiB less the 2 MiB stored, rounded up
  EXPECT_EQ(e.systemCode(), 112u);
  EXPECT_EQ(files.files[kPart], std::string(kMiB, 'a') + std::string(kMiB + 100, 'b'));
  EXPECT_EQ(files.files.count(kDest), 0u);
  std::vector<std::string> lines = logLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "第 2 次下载失败：write C:\\T\\pkg.tgz.part: There is not enough space on the disk.");
  EXPECT_EQ(lines.back(), "已下载的 " + std::to_string(2 * kMiB + 100) + " 字节保留在 " + kPart + "，下次运行时接着下载");

  // Room made: the next run asks for the rest only.
  files.spaceLeft = std::int64_t(1) << 40;
  http.respond(206).length(kMiB - 100).range("bytes 2097252-3145727/3145728").chunk(std::string(kMiB - 100, 'c'));
  ASSERT_TRUE(run(3 * kMiB).ok());
  EXPECT_EQ(http.exchanges().back().request.headers.at(0).second, "bytes=2097252-");
  EXPECT_EQ(files.files[kDest], std::string(kMiB, 'a') + std::string(kMiB + 100, 'b') + std::string(kMiB - 100, 'c'));
}

// A disk that fills up part way: the attempt fails on the write, the message
// says so with the system's error as its cause, and what was stored stays for
// the next run. A complete file whose rename is refused fails without another
// attempt.
TEST_F(DownloadTest, AFullDiskAndARefusedRenameFailWithTheirReasons) {
  const std::string data = tar::pattern(600 * 1024);
  const auto size = static_cast<std::int64_t>(data.size());
  files.diskFullAt[kPart] = 300 * 1024;
  http.respond(200).length(size).chunk(data);
  Error e = run(size);
  EXPECT_EQ(e.message().rfind("磁盘空间不足：C:\\T 所在的磁盘还需要大约 ", 0), 0u) << e.message();
  ASSERT_NE(e.cause(), nullptr);
  EXPECT_EQ(e.cause()->message(), "write " + kPart + ": There is not enough space on the disk.");
  EXPECT_EQ(files.files[kPart], data.substr(0, 300 * 1024));
  EXPECT_EQ(files.files.count(kDest), 0u);

  files.diskFullAt.clear();
  files.files.erase(kPart);
  files.renameRefusals[kDest] = Error::make("rename " + kPart + " " + kDest + ": in use", 32);
  http.respond(200).length(size).chunk(data);
  e = run(size);
  EXPECT_EQ(e.message(), "rename " + kPart + " " + kDest + ": in use");
  EXPECT_EQ(e.systemCode(), 32u);
  EXPECT_EQ(files.files.count(kDest), 0u);
}

TEST_F(DownloadTest, WithoutAWindowTheDownloadStillHappens) {
  dialogs.failProgress(true);
  http.respond(200).length(6).chunk("abc").failRead(Error::make("reset"));
  http.respond(206).length(3).range("bytes 3-5/6").chunk("abc");
  ASSERT_TRUE(run(6).ok());
  EXPECT_EQ(files.files[kDest], "abcabc");
  EXPECT_TRUE(dialogs.progressWindows.empty());
}

}  // namespace
}  // namespace kestrune
