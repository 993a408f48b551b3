// Storage client throughput, driven by bench/fyr_bench.sh.
//
//   fyr_bench rps ENDPOINT AK SK BUCKET THREADS OPS_PER_THREAD
//       4 KiB PutObject + GetObject pairs from THREADS threads sharing one client; prints the
//       requests per second (a PUT and a GET count as two requests).
//   fyr_bench presign ENDPOINT AK SK BUCKET THREADS OPS_PER_THREAD OUTDIR
//       writes, per thread, a curl config with the same PUTs and GETs as pre-signed URLs (so curl
//       drives the very requests the client sends, signed in the query instead of a header).
//   fyr_bench put-big ENDPOINT AK SK BUCKET KEY MIB
//       uploads MIB MiB from a generated stream (nothing held in memory).
//   fyr_bench get-big ENDPOINT AK SK BUCKET KEY
//       streams the object to /dev/null; prints MB/s, CPU seconds and peak RSS of this process.
//   fyr_bench url ENDPOINT AK SK BUCKET KEY
//       prints a pre-signed GET URL (for the curl side of get-big).
//   fyr_bench mkbucket ENDPOINT AK SK BUCKET
//       creates the bucket (a signed PUT of the bucket; the client has no operation for it).

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fyr/client.h"
#include "fyr/trait_reader.h"

namespace {

using Clock = std::chrono::steady_clock;

fyr::FyrClient makeClient(char** argv) {
  auto c = fyr::New(argv[3], argv[4], argv[2], {fyr::WithMaxRetryCount(0), fyr::WithUserAgent("fyr-bench")});
  if (!c) {
    std::fprintf(stderr, "client: %s\n", c.error().text().c_str());
    std::exit(2);
  }
  return *c;
}

// Bytes of a fixed pattern, produced on the fly and rewindable.
class PatternReader final : public assist::Reader, public assist::IRepeatable {
 public:
  explicit PatternReader(int64_t size) : size_(size) {}
  assist::Result<size_t> read(std::span<char> buf) override {
    size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(buf.size()), size_ - pos_));
    for (size_t i = 0; i < n; ++i) buf[i] = static_cast<char>((pos_ + static_cast<int64_t>(i)) * 131);
    pos_ += static_cast<int64_t>(n);
    return n;
  }
  assist::Status Reset() override {
    pos_ = 0;
    return {};
  }

 private:
  int64_t size_;
  int64_t pos_ = 0;
};

int rps(char** argv) {
  fyr::FyrClient client = makeClient(argv);
  std::string bucket = argv[5];
  int threads = std::atoi(argv[6]);
  int ops = std::atoi(argv[7]);
  const std::string payload(4096, 'p');
  std::atomic<int> failures{0};
  auto start = Clock::now();
  {
    std::vector<std::jthread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        char buf[8192];
        for (int i = 0; i < ops; ++i) {
          std::string key = "rps/" + std::to_string(t) + "/" + std::to_string(i);
          fyr::MemoryReader body(payload);
          fyr::PutObjectInput put;
          put.Bucket = bucket;
          put.Key = key;
          put.Body = &body;
          put.ContentLength = static_cast<int64_t>(payload.size());
          if (!client.PutObject(&put)) {
            failures += 1;
            continue;
          }
          fyr::GetObjectInput get;
          get.Bucket = bucket;
          get.Key = key;
          auto out = client.GetObject(&get);
          if (!out) {
            failures += 1;
            continue;
          }
          size_t total = 0;
          for (;;) {
            auto n = out->Body->read(std::span<char>(buf, sizeof buf));
            if (!n || *n == 0) break;
            total += *n;
          }
          if (total != payload.size()) failures += 1;
        }
      });
    }
  }
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  int requests = threads * ops * 2;
  std::printf("requests %d failures %d seconds %.2f rps %.0f\n", requests, failures.load(), secs, requests / secs);
  return 0;
}

int presign(char** argv) {
  fyr::FyrClient client = makeClient(argv);
  std::string bucket = argv[5];
  int threads = std::atoi(argv[6]);
  int ops = std::atoi(argv[7]);
  std::string dir = argv[8];
  for (int t = 0; t < threads; ++t) {
    std::ofstream cfg(dir + "/curl-" + std::to_string(t) + ".cfg");
    for (int i = 0; i < ops; ++i) {
      std::string key = "curl/" + std::to_string(t) + "/" + std::to_string(i);
      for (const char* method : {"PUT", "GET"}) {
        fyr::CreateSignedUrlInput in;
        in.Method = method;
        in.Bucket = bucket;
        in.Key = key;
        in.Expires = 3600;
        auto url = client.CreateSignedUrl(&in);
        if (!url) return 2;
        cfg << "next\nurl = \"" << url->SignedUrl << "\"\noutput = \"/dev/null\"\n";
        // No "Expect: 100-continue" round trip, as the client sends none either.
        if (std::string(method) == "PUT") cfg << "upload-file = \"" << dir << "/payload\"\nheader = \"Expect:\"\n";
      }
    }
  }
  std::ofstream(dir + "/payload") << std::string(4096, 'p');
  return 0;
}

int putBig(char** argv) {
  fyr::FyrClient client = makeClient(argv);
  int64_t size = std::atoll(argv[7]) << 20;
  PatternReader body(size);
  fyr::PutObjectInput in;
  in.Bucket = argv[5];
  in.Key = argv[6];
  in.Body = &body;
  in.ContentLength = size;
  auto out = client.PutObject(&in);
  if (!out) {
    std::fprintf(stderr, "put: %s\n", out.error().text().c_str());
    return 1;
  }
  return 0;
}

double cpuSeconds(const rusage& r) {
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

int getBig(char** argv) {
  fyr::FyrClient client = makeClient(argv);
  int devnull = open("/dev/null", O_WRONLY);
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  auto start = Clock::now();
  fyr::GetObjectInput in;
  in.Bucket = argv[5];
  in.Key = argv[6];
  auto out = client.GetObject(&in);
  if (!out) {
    std::fprintf(stderr, "get: %s\n", out.error().text().c_str());
    return 1;
  }
  std::vector<char> buf(1 << 20);
  int64_t total = 0;
  for (;;) {
    auto n = out->Body->read(std::span<char>(buf.data(), buf.size()));
    if (!n) {
      std::fprintf(stderr, "read: %s\n", n.error().text().c_str());
      return 1;
    }
    if (*n == 0) break;
    if (write(devnull, buf.data(), *n) < 0) return 1;
    total += static_cast<int64_t>(*n);
  }
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  std::printf("bytes %lld seconds %.2f MB/s %.0f cpu_seconds %.2f peak_rss_mib %.1f\n", static_cast<long long>(total), secs,
              total / secs / 1e6, cpuSeconds(after) - cpuSeconds(before), after.ru_maxrss / 1024.0);
  return 0;
}

int url(char** argv) {
  fyr::FyrClient client = makeClient(argv);
  fyr::CreateSignedUrlInput in;
  in.Method = "GET";
  in.Bucket = argv[5];
  in.Key = argv[6];
  in.Expires = 3600;
  auto u = client.CreateSignedUrl(&in);
  if (!u) return 2;
  std::printf("%s\n", u->SignedUrl.c_str());
  return 0;
}

int mkbucket(char** argv) {
  fyr::FyrClient client = makeClient(argv);
  fyr::HeaderMap headers;
  auto r = client.doHttp("PUT", argv[5], "", {}, headers, fyr::Body{}, true);
  if (!r) {
    std::fprintf(stderr, "mkbucket: %s\n", r.error().text().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  fyr::httpGlobalInit();
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "rps" && argc == 8) return rps(argv);
  if (mode == "presign" && argc == 9) return presign(argv);
  if (mode == "put-big" && argc == 8) return putBig(argv);
  if (mode == "get-big" && argc == 7) return getBig(argv);
  if (mode == "url" && argc == 7) return url(argv);
  if (mode == "mkbucket" && argc == 6) return mkbucket(argv);
  std::fprintf(stderr, "usage: see the top of bench/fyr_bench.cc\n");
  return 2;
}
