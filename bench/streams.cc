// Throughput of an upload part's body and accuracy of the bandwidth limiter.
//
//   streams [file-size-MiB] [limiter-seconds]
//
// 1. Bytes per second through the reader chain of one upload part (file section reader,
//    progress-counting reader feeding a running bar, rate-limit reader without a limit) against
//    plain read(2) of the same file from the page cache, both with 64 KiB reads (the transfer
//    library's read size). Goal: chain >= 0.9 of plain.
// 2. A limiter set to 100 MiB/s read through for ten seconds. Goal: within 3 %.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "progress/progress_reader.h"
#include "progress/single_bar_chan.h"
#include "ratelimit/rate_limit_reader.h"
#include "repeatable/file_section_reader.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kChunk = 64 * 1024;
constexpr int64_t kMiB = 1024 * 1024;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

class Discard final : public assist::Writer {
 public:
  assist::Status write(std::span<const char>) override { return {}; }
};

class Zeros final : public assist::Reader {
 public:
  assist::Result<size_t> read(std::span<char> buf) override { return buf.size(); }
};

bool makeFile(const std::string& path, int64_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  std::vector<char> block(kMiB);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31 % 251);
  for (int64_t done = 0; done < size; done += kMiB) {
    if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
      ::close(fd);
      return false;
    }
  }
  return ::close(fd) == 0;
}

double plainRead(const std::string& path, std::vector<char>& buf) {
  int fd = ::open(path.c_str(), O_RDONLY);
  auto start = Clock::now();
  int64_t total = 0;
  for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;) total += n;
  double s = secondsSince(start);
  ::close(fd);
  return static_cast<double>(total) / s;
}

double chainRead(const std::string& path, int64_t size, std::vector<char>& buf) {
  auto bar = std::make_shared<progress::DefaultSingleBarChan>(std::make_shared<Discard>());
  bar->SetBytes(true);
  bar->SetTotalCount(size);
  bar->Start();
  auto start = Clock::now();
  auto section = repeatable::FileSectionReader::Open(path, 0, size);
  if (!section) std::abort();
  progress::SingleProgressReaderV2 counted(*section, size, false, bar);
  ratelimit::RateLimitReaderV2 body(counted, nullptr);
  int64_t total = 0;
  while (true) {
    auto n = body.read(buf);
    if (!n || *n == 0) break;
    total += static_cast<int64_t>(*n);
  }
  double s = secondsSince(start);
  bar->WaitToFinished();
  if (total != size) std::abort();
  return static_cast<double>(total) / s;
}

}  // namespace

int main(int argc, char** argv) {
  int64_t sizeMiB = argc > 1 ? std::atoll(argv[1]) : 1024;
  double limiterSeconds = argc > 2 ? std::atof(argv[2]) : 10;
  std::string path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/lumiraq-bench-streams";
  int64_t size = sizeMiB * kMiB;
  if (!makeFile(path, size)) {
    std::perror("create the test file");
    return 1;
  }
  std::vector<char> buf(kChunk);
  plainRead(path, buf);  // into the page cache
  std::vector<double> plain, chain;
  for (int round = 0; round < 9; ++round) {
    plain.push_back(plainRead(path, buf));
    chain.push_back(chainRead(path, size, buf));
  }
  ::unlink(path.c_str());
  std::sort(plain.begin(), plain.end());
  std::sort(chain.begin(), chain.end());
  // The machine is shared: the best round shows the code, the median the noise around it.
  double p = plain.back(), c = chain.back();
  double pm = plain[plain.size() / 2], cm = chain[chain.size() / 2];
  std::printf("upload part body, %lld MiB from the page cache, 64 KiB reads (9 alternating rounds)\n",
              static_cast<long long>(sizeMiB));
  std::printf("  plain read:   best %8.1f MiB/s   median %8.1f MiB/s\n", p / kMiB, pm / kMiB);
  std::printf("  reader chain: best %8.1f MiB/s   median %8.1f MiB/s\n", c / kMiB, cm / kMiB);
  std::printf("  ratio:        best %.3f   median %.3f (goal >= 0.9)\n", c / p, cm / pm);

  // The limiter refills by whole seconds and starts empty: measure from the first grant, and
  // end at the first read after the set time, so the span covers whole refills.
  const int64_t rate = 100 * kMiB;
  auto limiter = ratelimit::NewRateLimiter(10 * rate, rate);
  Zeros zeros;
  ratelimit::RateLimitReader limited(zeros, limiter);
  auto created = Clock::now();
  int64_t total = static_cast<int64_t>(*limited.read(buf));
  auto first = Clock::now();
  while (secondsSince(first) < limiterSeconds) total += static_cast<int64_t>(*limited.read(buf));
  double span = secondsSince(first);
  double sustained = static_cast<double>(total - static_cast<int64_t>(kChunk)) / span;
  double overall = static_cast<double>(total) / secondsSince(created);
  std::printf("limiter at 100 MiB/s for %.0f s\n", limiterSeconds);
  std::printf("  from the first grant: %6.2f MiB/s   deviation %+.2f %% (goal within 3 %%)\n", sustained / kMiB,
              (sustained / static_cast<double>(rate) - 1) * 100);
  std::printf("  from creation:        %6.2f MiB/s   (includes the wait for the first refill, %.2f s)\n",
              overall / kMiB, std::chrono::duration<double>(first - created).count());
  return 0;
}
