#include "concurrent/nochan_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "sync_helpers.h"

namespace {

using concurrent::NoChanPool;

TEST(NoChanPool, CallerNeverWaitsAndAtMostSlotsRun) {
  NoChanPool pool(2);
  pooltest::Gate gate;
  pooltest::Concurrency c;
  std::atomic<int> done{0};
  for (int i = 0; i < 5; ++i) {  // returns although every slot is busy
    pool.ExecuteFunc([&] {
      c.enter();
      gate.wait();
      c.leave();
      done.fetch_add(1);
    });
  }
  c.waitEntered(2);
  EXPECT_EQ(c.running(), 2);
  gate.open();
  pool.ShutDown();
  EXPECT_EQ(done.load(), 5);
  EXPECT_EQ(c.peak(), 2);
  EXPECT_EQ(pool.GetWorkerCnt(), 0);
}

// A walk of a wide tree where each folder task hands its children to the same pool: the number
// of threads stays at the slot count, and ShutDown waits for the folders found while it waits.
TEST(NoChanPool, TreeWalkUsesNoMoreThreadsThanSlots) {
  constexpr int kSlots = 4;
  NoChanPool pool(kSlots);
  std::mutex m;
  std::set<std::thread::id> threads;
  std::atomic<int> visited{0};
  std::function<void(int)> visit = [&](int depth) {
    {
      std::lock_guard lk(m);
      threads.insert(std::this_thread::get_id());
    }
    visited.fetch_add(1);
    if (depth == 0) return;
    for (int i = 0; i < 8; ++i) pool.ExecuteFunc([&visit, depth] { visit(depth - 1); });
  };
  pool.ExecuteFunc([&] { visit(4); });
  pool.ShutDown();
  EXPECT_EQ(visited.load(), 1 + 8 + 64 + 512 + 4096);
  EXPECT_LE(threads.size(), static_cast<size_t>(kSlots));
}

TEST(NoChanPool, WorkHandedOverAfterShutDownStillRuns) {
  pooltest::Counter ran;
  {
    NoChanPool pool(2);
    pool.ShutDown();
    auto f = pool.SubmitFunc([] { return 9; });
    ASSERT_TRUE(f);
    EXPECT_EQ(std::any_cast<int>((*f)->Get()), 9);
    for (int i = 0; i < 10; ++i) pool.ExecuteFunc([&] { ran.add(); });
    pool.ShutDown();  // returns at once; the destructor waits for the late work
  }
  EXPECT_EQ(ran.value(), 10);
}

TEST(NoChanPool, CountersAreOnlyFigures) {
  NoChanPool pool(3);
  EXPECT_EQ(pool.GetMaxWorkerCnt(), 3);
  pool.EnableAutoTune();
  EXPECT_EQ(pool.AddMaxWorkerCnt(2), 5);
  EXPECT_EQ(pool.GetMaxWorkerCnt(), 5);
  EXPECT_EQ(pool.GetCurrentWorkingCnt(), 0);
  EXPECT_EQ(NoChanPool(0).GetMaxWorkerCnt(), 1);
}

}  // namespace
