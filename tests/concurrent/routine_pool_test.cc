/*
 * Drives a routine pool to its limits: lazy start of workers, a bounded queue, timed submission,
 * shutdown and a changing maximum. Several tests park tasks at a gate to hold the pool in a known
 * full state, wait on a counter until those tasks really run, and only then check the figures. The
 * gate has to open before ShutDown, which waits for the parked tasks and would otherwise hang.
 */
#include "concurrent/routine_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "sync_helpers.h"

namespace {

using concurrent::RoutinePool;
using namespace std::chrono_literals;

TEST(RoutinePool, MaximumBelowOneMeansProcessorCount) {
  unsigned cpus = std::thread::hardware_concurrency();
  for (int64_t max : {0, -3}) {
    RoutinePool pool(max, 10);
    // hardware_concurrency may return 0 when the count is unknown, and one worker is expected
    // then.
    EXPECT_EQ(pool.GetMaxWorkerCnt(), cpus == 0 ? 1 : static_cast<int64_t>(cpus)) << max;
  }
}

TEST(RoutinePool, RunsAtMostMaximumWorkersAndStartsThemLazily) {
  RoutinePool pool(3, 100);
  EXPECT_EQ(pool.GetWorkerCnt(), 0);
  pooltest::Gate gate;
  pooltest::Concurrency c;
  for (int i = 0; i < 10; ++i) {
    pool.ExecuteFunc([&] {
      c.enter();
      gate.wait();
      c.leave();
    });
  }
  // Once three tasks are in, the figures below are stable: the other seven cannot enter while the
  // gate is shut.
  c.waitEntered(3);
  EXPECT_EQ(c.running(), 3);
  EXPECT_EQ(pool.GetWorkerCnt(), 3);
  EXPECT_EQ(pool.GetCurrentWorkingCnt(), 3);
  gate.open();
  pool.ShutDown();
  EXPECT_EQ(c.peak(), 3);
  // Entries are counted in total, so this returns at once when all ten tasks have run; a lost task
  // would make it hang.
  c.waitEntered(10);
  EXPECT_EQ(pool.GetCurrentWorkingCnt(), 0);
}

// One busy worker, a queue of two: three hand-overs return (two queued, one held by the
// dispatcher) and the fourth waits until the worker takes a task.
TEST(RoutinePool, CallerIsHeldBackOnlyWhenQueueIsFull) {
  RoutinePool pool(1, 2);
  pooltest::Gate gate;
  pooltest::Counter started;
  std::atomic<int> ran{0};
  pool.ExecuteFunc([&] {
    started.add();
    gate.wait();
  });
  // The worker must hold the first task before the queue is filled. Otherwise that task could
  // still take up one of the three waiting places the test counts on.
  started.waitFor(1);
  for (int i = 0; i < 3; ++i) pool.ExecuteFunc([&] { ran.fetch_add(1); });

  std::atomic<bool> fourthReturned{false};
  std::thread fourth([&] {
    pool.ExecuteFunc([&] { ran.fetch_add(1); });
    fourthReturned.store(true);
  });
  std::this_thread::sleep_for(50ms);  // a correct pool never lets it return while the worker is busy
  EXPECT_FALSE(fourthReturned.load());
  gate.open();
  // Joined before ShutDown, so the fourth hand-over is accepted; after shutdown it would be
  // dropped and the count would be 3.
  fourth.join();
  pool.ShutDown();
  EXPECT_EQ(ran.load(), 4);
}

TEST(RoutinePool, NothingIsAcceptedAfterShutDown) {
  RoutinePool pool(2, 10);
  pool.ShutDown();
  std::atomic<bool> ran{false};
  auto viaSubmit = pool.Submit(std::make_shared<concurrent::funcWrapper>([&] { ran = true; }));
  auto viaFunc = pool.SubmitFunc([&] { ran = true; });
  auto viaTimeout = pool.SubmitWithTimeout(std::make_shared<concurrent::funcWrapper>([&] { ran = true; }), 100);
  for (auto* r : {&viaSubmit, &viaFunc, &viaTimeout}) {
    ASSERT_FALSE(*r);
    EXPECT_TRUE(r->error().is(concurrent::ErrRoutinePoolShutdown));
    EXPECT_EQ(r->error().text(), "RoutinePool is shutdown");
  }
  pool.ExecuteFunc([&] { ran = true; });  // dropped
  pool.Execute(std::make_shared<concurrent::funcWrapper>([&] { ran = true; }));
  EXPECT_FALSE(ran.load());
}

TEST(RoutinePool, SubmitWithTimeoutGivesUpWhenDispatcherIsBusy) {
  // Without a queue, one running task and one held by the dispatcher fill the pool, so a third
  // hand-over has nowhere to go.
  RoutinePool pool(1, 0);
  pooltest::Gate gate;
  pooltest::Counter started;
  pool.ExecuteFunc([&] {
    started.add();
    gate.wait();
  });
  started.waitFor(1);
  pool.ExecuteFunc([] {});  // the dispatcher now waits to hand this one to the busy worker
  std::atomic<bool> ran{false};
  auto late = pool.SubmitWithTimeout(std::make_shared<concurrent::funcWrapper>([&] { ran = true; }), 20);
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().is(concurrent::ErrSubmitTaskTimeout));
  EXPECT_EQ(late.error().text(), "Submit task timeout");
  // Checks only that a null task gives no future, not which error it gets.
  EXPECT_FALSE(pool.SubmitWithTimeout(nullptr, 20).has_value());
  gate.open();
  pool.ShutDown();
  // Read after ShutDown, when a timed-out task left behind in the pool would have had its chance
  // to run.
  EXPECT_FALSE(ran.load());

  RoutinePool idle(1, 10);
  auto inTime = idle.SubmitWithTimeout(std::make_shared<concurrent::funcWrapper>([] { return 5; }), 60000);
  ASSERT_TRUE(inTime);
  EXPECT_EQ(std::any_cast<int>((*inTime)->Get()), 5);
}

TEST(RoutinePool, MaximumChangesOnlyWithAutoTune) {
  RoutinePool pool(3, 10);
  // Without auto-tune the call changes nothing and returns the maximum still in force, 3 and not
  // 5.
  EXPECT_EQ(pool.AddMaxWorkerCnt(2), 3);
  EXPECT_EQ(pool.GetMaxWorkerCnt(), 3);
  EXPECT_EQ(pool.AddWorkerCnt(0), 0);
  // The swap works only while the figure equals the first argument: 0 becomes 4, the next try
  // expects 0 and fails, and adding -4 leads back to 0.
  EXPECT_TRUE(pool.CompareAndSwapCurrentWorkingCnt(0, 4));
  EXPECT_FALSE(pool.CompareAndSwapCurrentWorkingCnt(0, 1));
  EXPECT_EQ(pool.AddCurrentWorkingCnt(-4), 0);
  pool.EnableAutoTune();
  EXPECT_EQ(pool.AddMaxWorkerCnt(2), 5);
  EXPECT_EQ(pool.GetMaxWorkerCnt(), 5);
}

TEST(RoutinePool, AutoTunedWorkersRetireWhenMaximumDrops) {
  RoutinePool pool(2, 10);
  pool.EnableAutoTune();
  pooltest::Gate gate;
  pooltest::Concurrency c;
  for (int i = 0; i < 2; ++i) {
    pool.ExecuteFunc([&] {
      c.enter();
      gate.wait();
      c.leave();
    });
  }
  c.waitEntered(2);
  EXPECT_EQ(pool.GetWorkerCnt(), 2);
  // Both workers are inside a task when the maximum drops, so neither can retire until the gate
  // opens.
  EXPECT_EQ(pool.AddMaxWorkerCnt(-1), 1);
  gate.open();
  while (pool.GetWorkerCnt() != 1) std::this_thread::yield();  // one of the two retires after its task
  std::atomic<int> ran{0};
  for (int i = 0; i < 20; ++i) pool.ExecuteFunc([&] { ran.fetch_add(1); });
  pool.ShutDown();
  EXPECT_EQ(ran.load(), 20);
  // ShutDown is expected to leave this figure at 1, so it does not tell whether threads are still
  // alive.
  EXPECT_EQ(pool.GetWorkerCnt(), 1);
}

// Hand-overs racing with ShutDown: every accepted task runs exactly once, a refused one never.
TEST(RoutinePool, HandOversRacingShutDownAreEitherRunOrRefused) {
  for (int round = 0; round < 20; ++round) {
    auto pool = std::make_unique<RoutinePool>(4, 8);
    constexpr int kProducers = 6;
    constexpr int kEach = 200;
    std::vector<std::atomic<int>> runs(kProducers * kEach);
    // Uses char because vector<bool> packs its elements into shared words, and producers writing
    // neighbouring ids would race.
    std::vector<char> accepted(kProducers * kEach, 0);
    std::vector<std::thread> producers;
    pooltest::Counter ready;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([&, p] {
        ready.add();
        for (int i = 0; i < kEach; ++i) {
          // Gives each producer its own block of ids, such as 2 * 200 + 5 = 405 for p = 2 and i =
          // 5, so no two threads write the same element.
          int id = p * kEach + i;
          auto f = pool->SubmitFunc([&runs, id] { runs[id].fetch_add(1); });
          accepted[id] = f.has_value() ? 1 : 0;
        }
      });
    }
    // Holds ShutDown back until the producers are running, so that it can cut into their loops.
    ready.waitFor(kProducers);
    pool->ShutDown();
    // The producers may still call the pool after ShutDown, so the pool has to outlive them, and
    // accepted may be read only after these joins.
    for (auto& t : producers) t.join();
    for (int id = 0; id < kProducers * kEach; ++id) {
      ASSERT_EQ(runs[id].load(), accepted[id]) << "task " << id << " in round " << round;
    }
  }
}

TEST(RoutinePool, DestroyingWithoutShutDownRunsQueuedWork) {
  std::atomic<int> ran{0};
  {
    RoutinePool pool(2, 100);
    // The tasks refer to ran in the outer scope, and the pool's destructor at the end of this
    // block must wait for all of them.
    for (int i = 0; i < 50; ++i) pool.ExecuteFunc([&] { ran.fetch_add(1); });
  }
  EXPECT_EQ(ran.load(), 50);
}

}  // namespace
