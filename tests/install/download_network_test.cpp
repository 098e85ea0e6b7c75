// download against a simulated mirror on a simulated clock: the pauses move
// the clock, the attempts take no time on it. First a table of outage lengths
// and drop patterns; then a few hundred seeded random networks, checking
// after every attempt that the partial file holds only the package's own bytes
// at their own offsets, and at the end that the file is the package or not
// there, and that the download gave up on the network only after 3 minutes
// without growth.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "install/download.h"
#include "install/install_doubles.h"
#include "tar_builder.h"

namespace kestrune {
namespace {

using namespace kestrune::testing;
using namespace std::chrono_literals;
using std::chrono::milliseconds;

const std::string kURL = "https://mirror.example/pkg.tgz";
const std::string kDest = "C:\\T\\pkg.tgz";
const std::string kPart = "C:\\T\\pkg.tgz.part";

// A body handed out as it stands; after it, a reset or a clean end.
class ScriptedBody final : public HttpBody {
 public:
  ScriptedBody(std::string data, bool resetAtEnd) : data_(std::move(data)), reset_(resetAtEnd) {}
  Result<std::size_t> read(char* buffer, std::size_t capacity) override {
    if (at_ == data_.size()) {
      if (reset_) return Error::make("connection reset", 10054);
      return std::size_t{0};
    }
    const std::size_t n = std::min(capacity, data_.size() - at_);
    std::memcpy(buffer, data_.data() + at_, n);
    at_ += n;
    return n;
  }
  std::size_t available() override { return data_.size() - at_; }

 private:
  std::string data_;
  std::size_t at_ = 0;
  bool reset_;
};

// What the network does to one request.
enum class Event {
  Good,           // the range asked for, or the whole file
  Drop,           // the same, cut at a random offset
  ChunkedPage,    // a web page without a length
  IgnoresRange,   // the whole file with its length, cut at a random offset
  ShortBody,      // the right headers, a body that ends cleanly early
  WrongTotal,     // a range of another file's size
  Unsized,        // the whole file without a length, maybe cut
};

// A mirror serving one package, whose network goes down during the outages
// (every connection refused at once) and otherwise does what `next` says.
class SimulatedMirror final : public HttpClient {
 public:
  SimulatedMirror(std::string package, const Files& files) : package_(std::move(package)), files_(files) {}

  milliseconds now{0};
  std::vector<std::pair<milliseconds, milliseconds>> outages;  // [from, to)
  std::function<Event()> next = [] { return Event::Good; };
  std::function<std::size_t(std::size_t)> cutWithin = [](std::size_t n) { return n / 2; };
  // The invariant checked before every attempt, with what the attempt before it left.
  std::function<void(const std::string& partial)> beforeAttempt = [](const std::string&) {};
  std::int64_t bytesServed = 0;
  int requests = 0;

  Result<HttpResponse> get(const HttpRequest& request) override {
    ++requests;
    Result<std::string> partial = files_.readFile(kPart);
    beforeAttempt(partial.ok() ? partial.value : std::string());
    for (const auto& [from, to] : outages)
      if (now >= from && now < to) return Error::make("Get \"" + request.url + "\": connection refused", 12029);

    std::size_t from = 0;
    for (const auto& [name, value] : request.headers)
      if (name == "Range") from = std::stoul(value.substr(6));
    const std::size_t size = package_.size();
    HttpResponse reply;
    auto body = [&](std::string data, bool reset) {
      bytesServed += static_cast<std::int64_t>(data.size());
      reply.body = std::make_unique<ScriptedBody>(std::move(data), reset);
    };
    auto ranged = [&] {
      if (from == 0) {
        reply.status = 200;
        reply.contentLength = static_cast<std::int64_t>(size);
      } else {
        reply.status = 206;
        reply.contentLength = static_cast<std::int64_t>(size - from);
        reply.contentRange =
            "bytes " + std::to_string(from) + "-" + std::to_string(size - 1) + "/" + std::to_string(size);
      }
    };
    switch (next()) {
      case Event::Good:
        ranged();
        body(package_.substr(from), false);
        break;
      case Event::Drop:
        ranged();
        body(package_.substr(from, cutWithin(size - from)), true);
        break;
      case Event::ChunkedPage:
        reply.status = 200;
        body("<!DOCTYPE html><html><body>" + std::string(cutWithin(2 * size), 'p') + "</body></html>", false);
        break;
      case Event::IgnoresRange:
        reply.status = 200;
        reply.contentLength = static_cast<std::int64_t>(size);
        body(package_.substr(0, cutWithin(size) + 1), true);
        break;
      case Event::ShortBody:
        ranged();
        body(package_.substr(from, cutWithin(size - from)), false);
        break;
      case Event::WrongTotal:
        reply.status = 206;
        reply.contentLength = static_cast<std::int64_t>(size + 1 - from);
        reply.contentRange =
            "bytes " + std::to_string(from) + "-" + std::to_string(size) + "/" + std::to_string(size + 1);
        body(package_.substr(from) + "x", false);
        break;
      case Event::Unsized: {
        reply.status = 200;
        const bool cut = cutWithin(2) == 0;
        body(cut ? package_.substr(0, cutWithin(size)) : package_, cut);
        break;
      }
    }
    return reply;
  }

 private:
  std::string package_;
  const Files& files_;
};

class DownloadNetworkTest : public ::testing::Test, protected InstallDoubles {
 protected:
  // The program's pauses and limits; a pause moves the simulated clock.
  Error run(SimulatedMirror& mirror, std::int64_t size) {
    InstallServices via{files, environment, mirror, processes, dialogs, digests, log,
                        [&mirror](milliseconds d) { mirror.now += d; }};
    return download(via, kURL, kDest, "正在下载 测试", PinnedFile{size}, DownloadPace{});
  }
};

TEST_F(DownloadNetworkTest, OutagesAndDropsFinishedOrEnded) {
  // A file of 256 KiB. Each case: where the connection drops, the outage that
  // follows every drop, and whether the run finishes. After a drop that grew
  // the file, the attempts come 2, 7, 17, 37, 67, ... 187 s later; the one at
  // 187 s is the last.
  const std::string package = tar::pattern(256 * 1024);
  struct Case {
    const char* what;
    int drops;                // connections cut, each after `every` bytes
    std::size_t every;
    milliseconds outage;      // after each drop
    bool finishes;
  };
  const Case cases[] = {
      {"one drop, no outage", 1, 100000, 0s, true},
      {"one drop, a router's restart (90 s)", 1, 100000, 90s, true},
      {"one drop, a login portal (170 s)", 1, 100000, 170s, true},
      {"one drop, just inside the last attempt (187 s)", 1, 100000, 187s, true},
      {"one drop, one second too long (188 s)", 1, 100000, 188s, false},
      {"one drop, ten minutes", 1, 100000, 600s, false},
      {"a drop every 1 KiB, no outage", 255, 1024, 0s, true},
      {"a drop every 4 KiB, each followed by 2 minutes down", 63, 4096, 120s, true},
  };
  for (const Case& c : cases) {
    files.files.clear();
    SimulatedMirror mirror(package, files);
    int served = 0;
    mirror.next = [&] { return served++ < c.drops ? Event::Drop : Event::Good; };
    mirror.cutWithin = [&](std::size_t n) { return std::min(n, c.every); };
    // Each drop is followed by its outage, from the moment of the attempt
    // that dropped.
    int dropsSeen = 0;
    milliseconds lastAt{0};
    mirror.beforeAttempt = [&](const std::string& partial) {
      const int drops = static_cast<int>(partial.size() / c.every);
      if (drops > dropsSeen && c.outage > 0s) mirror.outages.push_back({lastAt, lastAt + c.outage});
      dropsSeen = drops;
      lastAt = mirror.now;
    };
    Error e = run(mirror, static_cast<std::int64_t>(package.size()));
    EXPECT_EQ(e.ok(), c.finishes) << c.what << ": " << e.message();
    if (c.finishes)
      EXPECT_TRUE(files.files[kDest] == package) << c.what;
    else
      EXPECT_EQ(files.files[kPart], package.substr(0, c.every)) << c.what;
    // Resumed, never started over.
    EXPECT_LE(mirror.bytesServed, static_cast<std::int64_t>(package.size())) << c.what;
  }
}

TEST_F(DownloadNetworkTest, RandomNetworksNeverSpoilTheFileAndWaitThreeMinutes) {
  constexpr std::uint32_t kFirstSeed = 1, kSeeds = 300;
  for (std::uint32_t seed = kFirstSeed; seed < kFirstSeed + kSeeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    auto below = [&](std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    const std::string package = tar::pattern(1 + below(96 * 1024), seed);
    const auto size = static_cast<std::int64_t>(package.size());

    files.files.clear();
    // Some runs start from what an earlier one left.
    if (below(4) == 0) files.files[kPart] = package.substr(0, below(package.size()));
    SimulatedMirror mirror(package, files);
    for (std::size_t i = below(4); i > 0; --i) {
      const milliseconds from(below(600'000)), length(1000 + below(400'000));
      mirror.outages.push_back({from, from + length});
    }
    // Weighted: mostly drops, with every kind of bad reply among them.
    const Event kinds[] = {Event::Good,      Event::Drop,      Event::Drop,       Event::Drop,
                           Event::ChunkedPage, Event::IgnoresRange, Event::ShortBody, Event::WrongTotal,
                           Event::Unsized};
    mirror.next = [&] { return kinds[below(std::size(kinds))]; };
    mirror.cutWithin = [&](std::size_t n) { return below(n + 1); };

    std::size_t stored = files.files.count(kPart) ? files.files[kPart].size() : 0;
    milliseconds grewAt{0}, lastAt{0};  // the attempts' times
    bool spoiled = false;
    mirror.beforeAttempt = [&](const std::string& partial) {
      if (partial.size() > package.size() || package.compare(0, partial.size(), partial) != 0) spoiled = true;
      if (partial.size() > stored) grewAt = lastAt;  // the attempt before this one grew it
      stored = partial.size();
      lastAt = mirror.now;
      if (files.files.count(unsizedPath(kPart))) spoiled = true;
    };
    Error e = run(mirror, size);
    mirror.beforeAttempt(files.files.count(kPart) ? files.files[kPart] : std::string());
    ASSERT_FALSE(spoiled) << "the partial file held bytes that are not the package's";
    if (e.ok()) {
      ASSERT_TRUE(files.files[kDest] == package);
      ASSERT_EQ(files.files.count(kPart), 0u);
    } else {
      ASSERT_EQ(files.files.count(kDest), 0u) << e.message();
      ASSERT_GE(mirror.now - grewAt, 180s) << e.message();
    }
  }
}

}  // namespace
}  // namespace kestrune
