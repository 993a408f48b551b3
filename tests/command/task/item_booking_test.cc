// The item booking of batch commands: the fail-fast budget (also under many threads), the cost
// extremes and the metrics lines.

#include "command/task/item_booking.h"

#include <algorithm>
#include <chrono>
#include <latch>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "capture.h"
#include "command/task/recursive.h"
#include "files.h"
#include "fyr/error.h"
#include "progress/counters.h"
#include "task_fixture.h"

namespace {

// The code and request id are derived from the status, 401 giving "Code401" and "req-401", so a
// test can tell which failure an info came from.
assist::Error statusError(int status) {
  fyr::FyrError fe;
  fe.StatusCode = status;
  fe.Code = "Code" + std::to_string(status);
  fe.Message = "refused";
  fe.RequestId = "req-" + std::to_string(status);
  return fe.toError();
}

// A bare command is enough: failedCount on the command is the budget, and its booking member
// spends it.
struct TaskCommand : command::recursiveCommand {
  TaskCommand() { key = "task"; }
};

TEST(FailFast, TheBudgetIsSpentFirstThenAListedStatusAborts) {
  struct Case {
    int64_t budget;
    std::vector<int> statuses;  // failures in order
    int abortsAt;               // index of the failure that aborts, -1 for none
  };
  // The budget absorbs failures of any status; only once it is spent can a listed one abort. With
  // 5, the first five go free, so the sixth, 405 at index 5, aborts. In the next row the sixth is
  // an unlisted 500, and the abort waits for the 401 at index 6. A budget of -1 acts like 0.
  const Case cases[] = {
      {5, {500, 500, 401, 401, 401}, -1},
      {5, {500, 500, 401, 401, 401, 405}, 5},
      {5, {500, 500, 401, 401, 401, 500, 401}, 6},
      {5, {403, 403, 403, 403, 403, 403, 403}, -1},  // not listed for this caller
      {0, {401}, 0},
      {0, {500, 405}, 1},
      {-1, {401}, 0},
      {1, {401, 401}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.statuses) + " budget " + std::to_string(c.budget));
    TaskCommand cmd;
    cmd.failedCount = c.budget;
    int abortedAt = -1;
    for (size_t i = 0; i < c.statuses.size(); ++i) {
      // The info describes the failure whether or not it aborts the task.
      auto info = cmd.booking.checkAbort(statusError(c.statuses[i]), command::kAbortStatusesDefault);
      EXPECT_EQ(info.status, c.statuses[i]);
      EXPECT_EQ(info.requestId, "req-" + std::to_string(c.statuses[i]));
      if (abortedAt < 0 && cmd.booking.isAborted()) abortedAt = static_cast<int>(i);
    }
    EXPECT_EQ(abortedAt, c.abortsAt);
  }
}

TEST(FailFast, UploadsAlsoAbortOn403AndAnAbortedTaskSpendsNoMoreBudget) {
  TaskCommand cmd;
  cmd.failedCount = 0;
  cmd.booking.checkAbort(statusError(403), command::kAbortStatusesUpload);
  EXPECT_TRUE(cmd.booking.isAborted());
  // The aborting failure takes the budget from 0 to -1; the three after it leave it there.
  EXPECT_EQ(cmd.failedCount, -1);
  for (int i = 0; i < 3; ++i) cmd.booking.checkAbort(statusError(500), command::kAbortStatusesUpload);
  EXPECT_EQ(cmd.failedCount, -1);

  TaskCommand plain;  // a failure without a service status reads as status 0
  plain.failedCount = 0;
  auto info = plain.booking.checkAbort(assist::Error::message("disk full"), {401, 405});
  EXPECT_EQ(info.status, 0);
  EXPECT_EQ(info.message, "disk full");
  EXPECT_FALSE(plain.booking.isAborted());
}

TEST(FailFast, ManyThreadsSpendExactlyTheBudgetBeforeTheAbort) {
  constexpr int kThreads = 16;
  // Failures of an unlisted status spend the budget (which then stays spent); none aborts.
  {
    TaskCommand cmd;
    cmd.failedCount = 5;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&cmd] {
        for (int i = 0; i < 200; ++i) cmd.booking.checkAbort(statusError(500), command::kAbortStatusesDefault);
      });
    }
    for (auto& th : threads) th.join();
    EXPECT_LT(cmd.failedCount, 0);
    // 3200 failures meet a budget of 5. Spending stops once it is below zero, but threads that saw
    // it unspent at the same moment may each still take one, so the floor allows one per thread.
    EXPECT_GE(cmd.failedCount, -kThreads);
    EXPECT_FALSE(cmd.booking.isAborted());
  }
  // With a budget of b, b concurrent listed failures never abort and b + 1 always do.
  for (int round = 0; round < 20; ++round) {
    for (int failures : {kThreads - 1, kThreads}) {
      TaskCommand cmd;
      cmd.failedCount = kThreads - 1;
      // Holds the threads until all have built their error, so that the calls to checkAbort fall
      // close together. The budget is 15: fifteen failures use it up exactly, and a sixteenth
      // aborts.
      std::latch start(failures);
      std::vector<std::thread> threads;
      for (int t = 0; t < failures; ++t) {
        threads.emplace_back([&] {
          assist::Error err = statusError(401);
          start.arrive_and_wait();
          cmd.booking.checkAbort(err, command::kAbortStatusesDefault);
        });
      }
      for (auto& th : threads) th.join();
      EXPECT_EQ(cmd.booking.isAborted(), failures == kThreads) << "round " << round;
    }
  }
}

TEST(CostExtremes, ConcurrentCostsLeaveTheTrueMinimumAndMaximum) {
  TaskCommand cmd;
  std::vector<int64_t> costs(4000);
  for (size_t i = 0; i < costs.size(); ++i) costs[i] = static_cast<int64_t>(i) + 7;
  std::shuffle(costs.begin(), costs.end(), std::mt19937(42));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Thread t takes the costs at t, t + 8, t + 16 and so on, so each cost is booked once. They
      // run from 7 to 3999 + 7 = 4006.
      for (size_t i = static_cast<size_t>(t); i < costs.size(); i += 8) cmd.booking.ensureMaxCostAndMinCost(costs[i]);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(cmd.booking.minCost.load(), 7);
  EXPECT_EQ(cmd.booking.maxCost.load(), 4006);
}

TEST(Metrics, NoCountNoLineAndUntimedExtremesShowNotAvailable) {
  // The progress counters are shared by the whole process, so they are cleared here and again at
  // the end.
  tasktest::resetCounters();
  TaskCommand cmd;
  cmd.init();
  auto start = std::chrono::system_clock::now();
  {
    testcapture::Stdout capture;
    cmd.booking.recordEndWithMetrics(start, 0);
    EXPECT_EQ(capture.text(), "Warn: No task to run\n");
  }
  progress::AddSucceedCount(2);
  {
    testcapture::Stdout capture;
    // Two items but no booked cost: the extremes show n/a, while the average is still a number, 0
    // / 2 = 0.00.
    cmd.booking.recordEndWithMetrics(start, 2);
    std::string text = capture.text();
    EXPECT_NE(text.find("Metrics [max cost:n/a, min cost:n/a, average cost:0.00 ms, average tps:"), std::string::npos)
        << text;
  }
  cmd.booking.ensureMaxCostAndMinCost(12);
  cmd.booking.totalCost.store(12);
  progress::AddResumeCount(1);
  progress::AddWarningCount(1);
  progress::AddSucceedStream(1536);
  {
    testcapture::Stdout capture;
    // The total of 12 ms over a count of 2 gives the average of 6.00, and 1536 / 1024 gives
    // 1.50KB. The resumed item is shown under the skip count.
    cmd.booking.recordEndWithMetricsV2(start, 2, progress::GetSucceedStream(), 2048);
    EXPECT_EQ(testfiles::lines(capture.text())[0],
              "Succeed count is:   2         Failed count is:    0         Skip count is:      1         ");
    std::string text = capture.text();
    EXPECT_NE(text.find("Warning count is:   1         \n"), std::string::npos) << text;
    EXPECT_NE(text.find("Succeed bytes is:   1.50KB    \n"), std::string::npos) << text;
    EXPECT_NE(text.find("Metrics [max cost:12 ms, min cost:12 ms, average cost:6.00 ms, average tps:"), std::string::npos)
        << text;
    EXPECT_NE(text.find(", transferred size:1.50KB]\n"), std::string::npos) << text;
  }
  tasktest::resetCounters();
}

}  // namespace
