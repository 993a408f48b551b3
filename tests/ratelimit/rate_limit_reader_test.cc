#include "ratelimit/rate_limit_reader.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "progressbar/test_clock.h"
#include "repeatable/test_sources.h"

namespace ratelimit {
namespace {

using namespace std::chrono_literals;
using bartest::TestClock;
using bartest::unixSecond;

// An endless source of zeros that records the size of every read asked of it.
class Zeros : public assist::Reader {
 public:
  assist::Result<size_t> read(std::span<char> buf) override {
    asked.push_back(buf.size());
    std::fill(buf.begin(), buf.end(), '\0');
    return buf.size();
  }
  std::vector<size_t> asked;
};

class RewindableZeros final : public Zeros, public assist::IRepeatable {
 public:
  assist::Status Reset() override {
    ++resets;
    return {};
  }
  int resets = 0;
};

TEST(RateLimitReader, AReadLargerThanTheCapacityIsServedInCapacitySizedPieces) {
  TestClock clock(unixSecond(1700000000));
  auto limiter = NewRateLimiter(102400, 10240);
  Zeros src;
  RateLimitReader r(src, limiter);
  std::vector<char> buf(1 << 20);
  auto n = r.read(buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 102400u);
  EXPECT_EQ(src.asked, (std::vector<size_t>{102400}));
  // The bucket starts empty and fills by 10240 a second: ten seconds pass first.
  EXPECT_GE(clock.slept(), 10s);
  EXPECT_LT(clock.slept(), 11s);
}

TEST(RateLimitReader, HoldsItsRateOverTime) {
  struct Case {
    int64_t rate;
    size_t buffer;
  } cases[] = {{10240, 8192}, {104857600, 1 << 20}, {1 << 20, 65536}, {50000, 300000}};
  for (const auto& c : cases) {
    TestClock clock(unixSecond(1700000000) + 500ms);
    auto limiter = NewRateLimiter(10 * c.rate, c.rate);
    Zeros src;
    RateLimitReader r(src, limiter);
    std::vector<char> buf(c.buffer);
    auto start = clock.now();
    int64_t total = 0;
    while (total < 30 * c.rate) total += static_cast<int64_t>(*r.read(buf));
    double seconds = std::chrono::duration<double>(clock.now() - start).count();
    // Whole-second refills from an empty bucket: the elapsed time is total / rate, give or
    // take the first partial second and the last partly used refill.
    EXPECT_NEAR(seconds, static_cast<double>(total) / static_cast<double>(c.rate), 1.5) << c.rate;
  }
}

TEST(RateLimitReader, ReadersSharingALimiterShareItsRate) {
  TestClock clock(unixSecond(1700000000));
  auto limiter = NewRateLimiter(102400, 10240);
  Zeros a, b;
  RateLimitReader ra(a, limiter), rb(b, limiter);
  std::vector<char> buf(4096);
  int64_t total = 0;
  auto start = clock.now();
  while (total < 20 * 10240) {
    total += static_cast<int64_t>(*ra.read(buf));
    total += static_cast<int64_t>(*rb.read(buf));
  }
  double seconds = std::chrono::duration<double>(clock.now() - start).count();
  EXPECT_NEAR(seconds, 20, 1.5);
}

TEST(RateLimitReader, SmallReadsSleepOncePerTenMillisecondsOfTheRate) {
  struct Case {
    int64_t rate;
    size_t buffer;
    int64_t total;
    int64_t sleeps;  // one per block of max(read, rate x 10 ms)
  } cases[] = {
      {104857600, 8192, 64 << 20, 64},        // 1 MiB blocks, not one sleep per short read
      {104857600, 262144, 64 << 20, 64},      // the blocks of a libcurl upload buffer
      {10240, 8192, 20 * 8192, 20},           // a slow rate: a block is one read
  };
  for (const auto& c : cases) {
    TestClock clock(unixSecond(1700000000));
    auto limiter = NewRateLimiter(10 * c.rate, c.rate);
    Zeros src;
    {
      RateLimitReader r(src, limiter);
      std::vector<char> buf(c.buffer);
      int64_t total = 0;
      while (total < c.total) total += static_cast<int64_t>(*r.read(buf));
    }
    EXPECT_EQ(clock.sleeps(), c.sleeps) << c.rate << " " << c.buffer;
    // Ended on a block's last byte: once the time slept is earned nothing is owed, and nothing is
    // left but what the nanosecond each wait is rounded up by earned.
    EXPECT_EQ(limiter->Reserve(0), 0ns);
    EXPECT_GE(limiter->tokens(), 0) << c.rate << " " << c.buffer;
    EXPECT_LE(limiter->tokens(), c.sleeps * c.rate / 1000000000 + 1) << c.rate << " " << c.buffer;
    EXPECT_NEAR(std::chrono::duration<double>(clock.slept()).count(), static_cast<double>(c.total) / c.rate, 0.02);
  }
}

TEST(RateLimitReader, ReservationsReachNoFurtherThanAReaderGoes) {
  constexpr int64_t kMiB = 1 << 20;
  // The last read of a body of known length reserves only what is left of it; without a length
  // the reader reserves a whole block, which the readers behind it wait for too.
  struct Case {
    int64_t length;
    int64_t owedAfterLastRead;
  } cases[] = {{3 * kMiB + 8192, 8192}, {-1, kMiB}};
  for (const auto& c : cases) {
    TestClock clock(unixSecond(1700000000));
    auto limiter = NewRateLimiter(1000 * kMiB, 100 * kMiB);
    Zeros src;
    RateLimitReader r(src, limiter, c.length);
    std::vector<char> buf(8192);
    for (int64_t total = 0; total < 3 * kMiB + 8192;) total += static_cast<int64_t>(*r.read(buf));
    EXPECT_EQ(limiter->tokens(), -c.owedAfterLastRead) << c.length;
  }
  // Bodies shorter than a block (a folder of small files on parallel jobs) take what they read:
  // sixteen bodies of 64 KiB wait for one refused reader's shortest sleep, not sixteen blocks.
  TestClock clock(unixSecond(1700000000));
  auto limiter = NewRateLimiter(1000 * kMiB, 100 * kMiB);
  for (int i = 0; i < 16; ++i) {
    Zeros src;
    RateLimitReader r(src, limiter, -1);
    std::vector<char> buf(65536);
    ASSERT_EQ(*r.read(buf), buf.size());
  }
  EXPECT_EQ(clock.sleeps(), 1);
  EXPECT_LE(clock.slept(), 11ms);
}

TEST(RateLimitReader, WhatAReaderDidNotUseGoesBackToTheLimiter) {
  TestClock clock(unixSecond(1700000000));
  auto limiter = NewRateLimiter(1000 << 20, 100 << 20);
  Zeros src;
  int64_t before = 0;
  {
    RateLimitReader r(src, limiter);
    std::vector<char> buf(8192);
    // Blocks of 8, 8, 16 and 32 KiB for five reads of 8 KiB: 24 KiB are left over.
    for (int i = 0; i < 5; ++i) ASSERT_EQ(*r.read(buf), 8192u);
    before = limiter->tokens();
  }
  EXPECT_EQ(limiter->tokens() - before, 24576);
}

TEST(RateLimitReader, DrainedChunksPassAtTheRateInPiecesTheLimiterCanGrant) {
  TestClock clock(unixSecond(1700000000));
  auto limiter = NewRateLimiter(102400, 10240);
  streamtest::PushSource src(streamtest::pattern(300000), 250000);
  RateLimitReader r(src, limiter);
  streamtest::CollectingSink sink;
  std::vector<char> scratch(4096);
  ASSERT_TRUE(r.drainTo(sink, scratch));
  EXPECT_EQ(sink.data, streamtest::pattern(300000));
  EXPECT_EQ(sink.chunks, (std::vector<size_t>{102400, 102400, 45200, 50000}));
  EXPECT_NEAR(std::chrono::duration<double>(clock.slept()).count(), 300000.0 / 10240, 0.1);

  // Without a limiter the source's chunks pass as they are, at once.
  streamtest::PushSource free(streamtest::pattern(300000), 250000);
  RateLimitReader unlimited(free, nullptr);
  streamtest::CollectingSink all;
  ASSERT_TRUE(unlimited.drainTo(all, scratch));
  EXPECT_EQ(all.chunks, (std::vector<size_t>{250000, 50000}));
}

TEST(RateLimitReader, WithoutALimiterReadsPassThrough) {
  TestClock clock(unixSecond(1700000000));
  Zeros src;
  RateLimitReader r(src, nullptr);
  std::vector<char> buf(1 << 20);
  EXPECT_EQ(*r.read(buf), buf.size());
  EXPECT_EQ(clock.slept(), 0s);
}

TEST(RateLimitReaderV2, ResetGoesToTheSourceWhenItCan) {
  RewindableZeros rewindable;
  RateLimitReaderV2 r(rewindable, nullptr);
  EXPECT_TRUE(r.Reset());
  EXPECT_EQ(rewindable.resets, 1);

  Zeros plain;
  auto r2 = NewRateLimitReaderWithLimiterV2(plain, nullptr);
  auto reset = r2->Reset();
  ASSERT_FALSE(reset);
  EXPECT_TRUE(reset.error().is(UnsupportResetError));
}

}  // namespace
}  // namespace ratelimit
