/*
 * Checks the parsing of compact UTC time texts, the formatting of the current time and the random
 * back-off sleep. The last two read the time and sleep through a replaceable clock, so a fixture
 * installs a fake one that returns a chosen time and records sleeps instead of waiting.
 */
#include "assist/time_util.h"

#include <gtest/gtest.h>

#include <vector>

#include "assist/clock.h"

namespace {

TEST(TimeUtil, Str2Timestamp) {
  struct Case {
    const char* text;
    bool ok;
    int64_t seconds;
  };
  // The text is read as year, month, day, hour, minute and second, and parts left out take their
  // lowest value: "2021" is 2021-01-01 00:00:00. "20210315123000" is 45000 seconds (12 h 30 min)
  // after "20210315". "*" yields the second argument of the call below, here -1.
  const std::vector<Case> cases = {
      {"*", true, -1},
      {"  *\t", true, -1},
      {"20210315", true, 1615766400},
      {"20210315123000", true, 1615811400},
      {"2021", true, 1609459200},
      {"202103", true, 1614556800},
      {" 20210315 ", true, 1615766400},
      {"", true, -62167219200},  // the first second of year 0
      {"19700101000000", true, 0},
      {"20000229", true, 951782400},   // a leap day
      {"20240229235959", true, 1709251199},
      {"20210229", false, 0},  // no such day
      {"19000229", false, 0},  // 1900 is no leap year
      {"202113", false, 0},
      {"20210001", false, 0},
      {"20210132", false, 0},
      {"20210101240000", false, 0},
      {"20210101006000", false, 0},
      {"20210101000060", false, 0},
      {"202101010000000", false, 0},  // 15 characters
      {"2021-3-1", false, 0},
      {"abcd", false, 0},
  };
  for (const auto& c : cases) {
    auto v = assist::Str2Timestamp(c.text, -1);
    // A mismatch ends the test here, before *v could read an empty result.
    ASSERT_EQ(v.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(*v, c.seconds) << c.text;
    }
  }
}

// Clock under the test's control: wall is what now() reports, and sleepFor returns at once after
// adding the duration to slept.
class FakeClock : public assist::Clock {
 public:
  std::chrono::system_clock::time_point now() const override { return wall; }
  std::chrono::steady_clock::time_point steadyNow() const override { return {}; }
  void sleepFor(std::chrono::nanoseconds d) override { slept.push_back(d); }
  std::chrono::system_clock::time_point wall{};
  std::vector<std::chrono::nanoseconds> slept;
};

class TimeWithFakeClock : public testing::Test {
 protected:
  void SetUp() override { assist::setClock(&fake); }
  // The installed clock is a bare pointer to a member of this fixture, so it has to be withdrawn
  // before the fixture is destroyed.
  void TearDown() override { assist::setClock(nullptr); }
  FakeClock fake;
};

TEST_F(TimeWithFakeClock, FormatsTheClockTimeInUtc) {
  fake.wall = std::chrono::system_clock::time_point(std::chrono::seconds(1615811400));
  EXPECT_EQ(assist::FormatUtcNow("%Y-%m-%dT%H:%M:%SZ"), "2021-03-15T12:30:00Z");
  EXPECT_EQ(assist::FormatUtcNow("%Y%m%d%H%M%S"), "20210315123000");
  EXPECT_EQ(assist::FormatUtcNow(""), "");
  EXPECT_EQ(assist::GetUtcNow(), fake.wall);
}

TEST_F(TimeWithFakeClock, BackOffStaysWithinItsBounds) {
  for (int count : {0, 3, 8, 20, 1000}) {
    // Durations of the previous count would break the smaller bounds or hide a missing sleep.
    fake.slept.clear();
    for (int i = 0; i < 200; ++i) assist::SleepByCount(count);
    // The bound is count + 2 seconds, capped at 10: 0 gives 2 s, 3 gives 5 s, and 8, 20 and 1000
    // give 10 s. Both arguments are nanoseconds because std::min needs a single type.
    const auto bound = std::min(std::chrono::nanoseconds(std::chrono::seconds(count + 2)),
                                std::chrono::nanoseconds(std::chrono::seconds(10)));
    std::chrono::nanoseconds longest{0};
    for (auto d : fake.slept) {
      EXPECT_GE(d.count(), 0);
      EXPECT_LE(d, bound) << count;
      longest = std::max(longest, d);
    }
    // Random, not fixed: across 200 draws something comes near the bound.
    EXPECT_GT(longest, bound / 2) << count;
  }
}

}  // namespace
