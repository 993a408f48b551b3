// The runner of a multipart transfer's parts: every queued part runs before wait() returns,
// never more than `parallel` at once, one error survives however many parts fail at the same
// time, and a part that throws is an error of the run, not a part silently lost.

#include "command/transfer/parts_runner.h"

#include <atomic>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(PartsRunner, RunsEveryPartWithinItsParallelismAndKeepsOneError) {
  for (int round = 0; round < 20; ++round) {
    command::PartsRunner run(3);
    std::atomic<int> running{0}, most{0}, ran{0};
    for (int i = 0; i < 60; ++i) {
      run.submit([&, i]() -> assist::Status {
        int now = running.fetch_add(1) + 1;
        for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        ran.fetch_add(1);
        running.fetch_sub(1);
        if (i % 2 == 1) return assist::fail("part " + std::to_string(i) + " failed");
        return {};
      });
    }
    run.wait();
    run.wait();  // a second wait returns at once
    EXPECT_EQ(ran.load(), 60);
    EXPECT_LE(most.load(), 3);
    ASSERT_TRUE(run.firstError().has_value());
    const std::string text = run.firstError()->text();
    EXPECT_TRUE(text.starts_with("part ") && text.ends_with(" failed")) << text;
    EXPECT_FALSE(run.aborted());
  }
}

TEST(PartsRunner, AThrowingPartIsAnErrorAndTheAbortFlagIsTheTasksOwn) {
  command::PartsRunner run(2);
  run.submit([]() -> assist::Status { throw std::runtime_error("disk on fire"); });
  run.submit([&run]() -> assist::Status {
    int32_t expected = 0;
    run.abortFlag()->compare_exchange_strong(expected, 1);
    return {};
  });
  run.wait();
  ASSERT_TRUE(run.firstError().has_value());
  EXPECT_NE(run.firstError()->text().find("disk on fire"), std::string::npos);
  EXPECT_TRUE(run.aborted());

  command::PartsRunner clean(4);
  for (int i = 0; i < 10; ++i) clean.submit([]() -> assist::Status { return {}; });
  clean.wait();
  EXPECT_FALSE(clean.firstError().has_value());
}

TEST(SetOnce, OnlyTheFirstOfManyThreadsStores) {
  command::SetOnce<int> slot;
  command::PartsRunner run(8);
  std::atomic<int> stored{0};
  for (int i = 0; i < 100; ++i) {
    run.submit([&, i]() -> assist::Status {
      if (slot.set(i)) stored.fetch_add(1);
      return {};
    });
  }
  run.wait();
  EXPECT_EQ(stored.load(), 1);
  EXPECT_TRUE(slot.value().has_value());
}

}  // namespace
