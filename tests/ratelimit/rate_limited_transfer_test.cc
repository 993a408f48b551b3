// A rate limiter's pauses against the transport's body floor, over a real connection to the
// service stand-in: a transfer that the limiter holds below the floor is slow by our own choice,
// not the peer's, and must not be cut.

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "fyr/http.h"
#include "fyr/trait_reader.h"
#include "ratelimit/rate_limit_reader.h"
#include "repeatable/test_sources.h"
#include "support/standin.h"

namespace ratelimit {
namespace {

std::string bytesOf(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 13 + i / 1000) % 26);
  return s;
}

// The limiter passes 1 MiB a second and the floor asks for 4 MiB a second over every second:
// the wall-clock rate of each transfer is a quarter of the floor.
TEST(RateLimitedTransfer, APauseOfTheLimiterIsNeverSlowness) {
  testsupport::FyrStandin standin;
  standin.createBucket("bkt");
  const std::string data = bytesOf(2u << 20);
  standin.putObject("bkt", "obj", data);
  fyr::TransportOptions options;
  options.socketTimeoutSec = 30;
  options.connectTimeoutSec = 10;
  options.bodyFloor = {4 << 20, 1};
  auto transport = *fyr::HttpTransport::create(options);
  constexpr int64_t kRate = 1 << 20;

  enum class Way { Upload, DownloadRead, DownloadDrain };
  struct Case {
    const char* name;
    Way way;
  } cases[] = {
      {"a request body read through the limiter", Way::Upload},
      {"a reply body read through the limiter", Way::DownloadRead},
      {"a reply body drained through the limiter", Way::DownloadDrain},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto limiter = NewRateLimiter(kRate, kRate);
    const auto started = std::chrono::steady_clock::now();
    fyr::HttpRequest r;
    r.url = standin.endpoint() + "/bkt/" + (c.way == Way::Upload ? "up" : "obj");
    r.replyCarriesData = c.way != Way::Upload;
    if (c.way == Way::Upload) {
      fyr::MemoryReader source(data);
      RateLimitReader paced(source, limiter, static_cast<int64_t>(data.size()));
      r.method = "PUT";
      r.body = &paced;
      r.bodyLength = static_cast<int64_t>(data.size());
      auto resp = transport->send(r);
      ASSERT_TRUE(resp) << resp.error().text();
      EXPECT_EQ(resp->statusCode, 200);
      ASSERT_TRUE(fyr::readAll(*resp->body));
      EXPECT_EQ(standin.objectData("bkt", "up"), data);
    } else {
      r.method = "GET";
      auto resp = transport->send(r);
      ASSERT_TRUE(resp) << resp.error().text();
      RateLimitReader paced(*resp->body, limiter, static_cast<int64_t>(data.size()));
      if (c.way == Way::DownloadRead) {
        auto got = fyr::readAll(paced);
        ASSERT_TRUE(got) << got.error().text();
        EXPECT_TRUE(*got == data);
      } else {
        streamtest::CollectingSink sink;
        std::string scratch(64 * 1024, '\0');
        auto drained = paced.drainTo(sink, std::span<char>(scratch.data(), scratch.size()));
        ASSERT_TRUE(drained) << drained.error().text();
        EXPECT_TRUE(sink.data == data);
      }
    }
    EXPECT_GT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500))
        << "the limiter held the transfer below the floor, or the case shows nothing";
  }
}

}  // namespace
}  // namespace ratelimit
