/*
 * Checks a token bucket under a clock that moves only when a test advances it, so waits and token
 * counts can be compared exactly. Acquire either grants a request or takes nothing and returns a
 * wait in milliseconds; Reserve takes the tokens at once, lets the balance go negative and returns
 * the wait in nanoseconds. The bucket starts empty, and time earns tokens up to the capacity. The
 * clock has to be declared before the limiter, so that it is installed when the limiter is built
 * and outlives it.
 */
#include "ratelimit/rate_limiter.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "progressbar/test_clock.h"

namespace ratelimit {
namespace {

using namespace std::chrono_literals;
using bartest::TestClock;
using bartest::unixSecond;

// Tokens per second; the capacity below is ten seconds' worth, so a bucket left idle is full after
// ten seconds.
constexpr int64_t kRate = 10240;
constexpr int64_t kCapacity = 102400;

TEST(RateLimiter, WaitsAndGrantsByTheTimeThatPassed) {
  struct Case {
    const char* name;
    std::chrono::milliseconds later;  // after creation, before the request
    int64_t count;
    // In milliseconds: the missing tokens over the rate, plus 1, and at least 10. For 8192 tokens
    // that is 8192 / 10240 = 0.8 s, so 801; for 5 tokens it is under 1 ms, so 10.
    int64_t wait;  // 0: granted
    int64_t tokensAfter;
  } cases[] = {
      {"at once, short of 0.8 s", 0ms, 8192, 801, 0},
      {"at once, short by a few tokens: the 10 ms floor", 0ms, 5, 10, 0},
      {"at once, two seconds short", 0ms, 20480, 2001, 0},
      {"a quarter second later: a quarter second's worth", 250ms, 2560, 0, 0},
      {"a quarter second later, one token more", 250ms, 2561, 10, 2560},
      {"one second later", 1000ms, 8192, 0, 2048},
      {"exactly one second's worth", 1000ms, kRate, 0, 0},
      {"idle long: never above the capacity", 1000000ms, kCapacity, 0, 0},
      {"more than the capacity is never granted", 1000000ms, kCapacity + 1, 10, kCapacity},
  };
  for (const auto& c : cases) {
    // Starting 300 ms into a second shows that the refill counts from the limiter's creation, not
    // from whole seconds of the clock.
    TestClock clock(unixSecond(1700000000) + 300ms);
    RateLimiter limiter(kCapacity, kRate);
    clock.advance(c.later);
    EXPECT_EQ(limiter.Acquire(c.count), c.wait) << c.name;
    EXPECT_EQ(limiter.tokens(), c.tokensAfter) << c.name;
  }
}

TEST(RateLimiter, FractionsOfATokenAreNotLost) {
  // 3 tokens a second asked for every 100 ms: each call earns 0.3 tokens, which must add up.
  TestClock clock(unixSecond(1700000000));
  RateLimiter limiter(kCapacity, 3);
  int64_t granted = 0;
  // Thirty steps of 0.3 make exactly 9 tokens, and the ninth is complete only at the last step, so
  // even a small rounding loss would show as 8.
  for (int i = 0; i < 30; ++i) {
    clock.advance(100ms);
    if (limiter.Acquire(1) == 0) ++granted;
  }
  EXPECT_EQ(granted, 9);
}

TEST(RateLimiter, ARefusedCallerLeavesTheRefillForOthers) {
  TestClock clock(unixSecond(1700000000));
  RateLimiter limiter(kCapacity, kRate);
  clock.advance(1s);
  EXPECT_GT(limiter.Acquire(kRate + 1), 0);  // short by 1: refused, the second's refill is kept
  EXPECT_EQ(limiter.Acquire(kRate), 0);
  EXPECT_GT(limiter.Acquire(1), 0);  // no time passed: nothing more
}

TEST(RateLimiter, ASecondsRefillGoesToOneCallerOnly) {
  TestClock clock(unixSecond(1700000000));
  RateLimiter limiter(kCapacity, kRate);
  clock.advance(1s);
  // Many threads race for single tokens while the clock stands: one second's refill is handed out once.
  std::atomic<int64_t> granted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // With the clock standing still nothing is refilled, so each thread's loop ends at its first
    // refusal.
    threads.emplace_back([&] {
      while (limiter.Acquire(1) == 0) granted.fetch_add(1);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(granted.load(), kRate);
  EXPECT_EQ(limiter.tokens(), 0);
}

TEST(RateLimiter, ReserveTakesAtOnceAndNamesTheWaitForTheDebt) {
  struct Case {
    const char* name;
    std::chrono::milliseconds later;  // after creation, before the requests
    std::vector<int64_t> counts;      // reserved one after the other without time passing
    std::vector<std::chrono::nanoseconds> waits;
    // Below zero it is a debt: 8192 reserved from an empty bucket leaves -8192.
    int64_t tokensAfter;
  } cases[] = {
      {"at once: 0.8 s of debt", 0ms, {8192}, {800000001ns}, -8192},
      {"a second later: held, no wait", 1000ms, {8192}, {0ns}, 2048},
      {"debts queue up: each waits behind the one before", 0ms, {kRate, kRate, kRate},
       {1000000001ns, 2000000001ns, 3000000001ns}, -3 * kRate},
      {"beyond the capacity only the capacity is taken", 0ms, {kCapacity + 5000}, {10000000001ns}, -kCapacity},
      {"a debt earned back by the time that passed", 2000ms, {3 * kRate}, {1000000001ns}, -kRate},
  };
  for (const auto& c : cases) {
    TestClock clock(unixSecond(1700000000) + 300ms);
    RateLimiter limiter(kCapacity, kRate);
    clock.advance(c.later);
    // Waits are the whole debt over the rate plus 1 ns. In the last row two seconds earned 20480
    // of the 30720 tokens reserved, so 10240 are owed: one second and 1 ns.
    for (size_t i = 0; i < c.counts.size(); ++i) {
      EXPECT_EQ(limiter.Reserve(c.counts[i]), c.waits[i]) << c.name << " " << i;
    }
    EXPECT_EQ(limiter.tokens(), c.tokensAfter) << c.name;
  }
}

TEST(RateLimiter, ADebtIsPaidBeforeAcquireGrantsAgain) {
  TestClock clock(unixSecond(1700000000));
  RateLimiter limiter(kCapacity, kRate);
  ASSERT_GT(limiter.Reserve(kRate).count(), 0);
  clock.advance(500ms);
  EXPECT_GT(limiter.Acquire(1), 0);  // half of the debt paid: nothing to hand out
  clock.advance(600ms);
  EXPECT_EQ(limiter.Acquire(1), 0);  // paid, and 0.1 s earned beyond it
  // 1.1 s earned 11264 tokens against a debt of 10240; of the 1024 left, Acquire took one.
  EXPECT_EQ(limiter.tokens(), kRate / 10 - 1);
}

TEST(RateLimiter, TokensGivenBackStayWithinTheCapacity) {
  TestClock clock(unixSecond(1700000000));
  RateLimiter limiter(kCapacity, kRate);
  limiter.GiveBack(4096);
  EXPECT_EQ(limiter.tokens(), 4096);
  EXPECT_EQ(limiter.Reserve(4096), 0ns);
  limiter.GiveBack(10 * kCapacity);
  EXPECT_EQ(limiter.tokens(), kCapacity);
  // A negative amount must not take tokens out of the bucket.
  limiter.GiveBack(-5);
  EXPECT_EQ(limiter.tokens(), kCapacity);
}

TEST(RateLimiter, NewValuesApply) {
  TestClock clock(unixSecond(1700000000));
  RateLimiter limiter(kCapacity, kRate);
  limiter.SetCapacityAndRate(1000, 100);
  clock.advance(5s);
  EXPECT_EQ(limiter.Acquire(600), 1001);  // 500 available, short by one second of the new rate
  limiter.SetRate(1000);
  // The capacity has to grow before time passes: under the old limit of 1000 the refill would stop
  // there and 1500 could not be granted.
  limiter.SetCapacity(2000);
  clock.advance(1s);
  EXPECT_EQ(limiter.Acquire(1500), 0);  // 500 kept + 1000 refilled
}

}  // namespace
}  // namespace ratelimit
