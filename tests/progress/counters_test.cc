/*
 * Checks the counters both as a context object and as the process-wide set behind the free
 * functions. One test reads a new context; the other lets threads add to the shared set and
 * compares it with a snapshot taken before. Adding must be atomic for the sums to come out, while
 * the two totals are replaced by the last setter.
 */
#include "progress/counters.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace progress {
namespace {

TEST(Counters, StartValues) {
  context c;
  // -1 stands for a total not yet known, apart from a real total of 0.
  EXPECT_EQ(c.GetTotalCount(), -1);
  EXPECT_EQ(c.GetTotalStream(), -1);
  for (int64_t v : {c.GetSucceedCount(), c.GetFailedCount(), c.GetWarningCount(), c.GetResumeCount(),
                    c.GetFinishedCount(), c.GetFinishedStream(), c.GetTransaction(), c.GetEffectiveStream(),
                    c.GetSucceedStream()}) {
    EXPECT_EQ(v, 0);
  }
}

TEST(Counters, ManyThreadsLoseNoUpdate) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  context before;
  auto snapshot = [](context& to) {
    to.SucceedCount = GetSucceedCount();
    to.FailedCount = GetFailedCount();
    to.WarningCount = GetWarningCount();
    to.ResumeCount = GetResumeCount();
    to.FinishedCount = GetFinishedCount();
    to.FinishedStream = GetFinishedStream();
    to.Transaction = GetTransaction();
    to.EffectiveStream = GetEffectiveStream();
    to.SucceedStream = GetSucceedStream();
  };
  // The shared set may already hold counts from other tests in this process, so differences are
  // checked.
  snapshot(before);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kRounds; ++i) {
        AddSucceedCount(1);
        AddFailedCount(2);
        AddWarningCount(3);
        AddResumeCount(4);
        AddFinishedCount(5);
        AddFinishedStream(4096);
        AddTransaction(1);
        AddEffectiveStream(4096);
        AddEffectiveStream(-96);  // a retry taking bytes back
        AddSucceedStream(t);
        SetTotalCount(t);
        SetTotalStream(t * 10);
      }
    });
  }
  for (auto& t : threads) t.join();
  // 8 threads of 20000 rounds make 160000 rounds; effective bytes grow by 4096 - 96 = 4000 in a
  // round.
  const int64_t n = int64_t{kThreads} * kRounds;
  EXPECT_EQ(GetSucceedCount() - before.GetSucceedCount(), n);
  EXPECT_EQ(GetFailedCount() - before.GetFailedCount(), 2 * n);
  EXPECT_EQ(GetWarningCount() - before.GetWarningCount(), 3 * n);
  EXPECT_EQ(GetResumeCount() - before.GetResumeCount(), 4 * n);
  EXPECT_EQ(GetFinishedCount() - before.GetFinishedCount(), 5 * n);
  EXPECT_EQ(GetFinishedStream() - before.GetFinishedStream(), 4096 * n);
  EXPECT_EQ(GetTransaction() - before.GetTransaction(), n);
  EXPECT_EQ(GetEffectiveStream() - before.GetEffectiveStream(), 4000 * n);
  // Thread t adds its own number, and 0 to 7 add up to 28: 20000 * 28 = 560000.
  EXPECT_EQ(GetSucceedStream() - before.GetSucceedStream(), int64_t{kRounds} * (kThreads * (kThreads - 1) / 2));
  EXPECT_GE(GetTotalCount(), 0);  // the last exchange wins, whichever thread made it
  EXPECT_EQ(GetTotalStream(), GetTotalStream() / 10 * 10);
}

}  // namespace
}  // namespace progress
