// Behaviour both pools share: null tasks, futures and failures that escape tasks.
#include "concurrent/pool.h"

#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "sync_helpers.h"

namespace {

using concurrent::Pool;

// One row of the parameter table. It holds a factory instead of a ready pool, so each test builds
// and shuts down an instance of its own.
struct Kind {
  const char* name;
  std::unique_ptr<Pool> (*make)();
};

// Two workers and ten queue places are far fewer than the 1800 tasks of the last test, so its
// producers can also meet a full queue.
std::unique_ptr<Pool> routine() { return concurrent::NewRoutinePool(2, 10); }
std::unique_ptr<Pool> nochan() { return concurrent::NewNochanPool(2); }

// The listed test names show the kind by its name, not as a dump of its bytes.
void PrintTo(const Kind& k, std::ostream* os) { *os << k.name; }

class PoolKinds : public ::testing::TestWithParam<Kind> {};

class Answer final : public concurrent::Task {
 public:
  std::any Run() override { return 42; }
};

TEST_P(PoolKinds, NullTaskIsRefusedOrIgnored) {
  auto pool = GetParam().make();
  auto f = pool->Submit(nullptr);
  ASSERT_FALSE(f);
  EXPECT_TRUE(f.error().is(concurrent::ErrTaskIsNil));
  EXPECT_EQ(f.error().text(), "Task is nil");
  pool->Execute(nullptr);  // ignored
  auto empty = pool->SubmitFunc(nullptr);  // an absent function runs and gives nothing
  ASSERT_TRUE(empty);
  EXPECT_FALSE((*empty)->Get().has_value());
  pool->ShutDown();
}

TEST_P(PoolKinds, FuturesGiveTheTaskValueToEveryCaller) {
  auto pool = GetParam().make();
  auto byTask = pool->Submit(std::make_shared<Answer>());
  auto byFunc = pool->SubmitFunc([] { return std::string("done"); });
  auto byVoid = pool->SubmitFunc([] {});
  ASSERT_TRUE(byTask && byFunc && byVoid);
  EXPECT_EQ(std::any_cast<int>((*byTask)->Get()), 42);
  // Asks the same future again: reading the value must not use it up.
  EXPECT_EQ(std::any_cast<int>((*byTask)->Get()), 42);
  EXPECT_FALSE((*byVoid)->Get().has_value());

  // Each thread writes its own element and both are joined before the reads, so the strings need
  // no lock.
  std::string seen[2];
  std::thread a([&] { seen[0] = std::any_cast<std::string>((*byFunc)->Get()); });
  std::thread b([&] { seen[1] = std::any_cast<std::string>((*byFunc)->Get()); });
  a.join();
  b.join();
  EXPECT_EQ(seen[0], "done");
  EXPECT_EQ(seen[1], "done");
  pool->ShutDown();
}

TEST_P(PoolKinds, FailureOfSubmittedTaskIsRaisedByEveryGetAndPoolGoesOn) {
  auto pool = GetParam().make();
  auto bad = pool->SubmitFunc([]() -> int { throw std::runtime_error("broken part"); });
  ASSERT_TRUE(bad);
  // Two rounds, because the stored failure has to survive the first Get and be raised again by the
  // second.
  for (int i = 0; i < 2; ++i) {
    try {
      (*bad)->Get();
      ADD_FAILURE() << "Get must raise the task's failure";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "broken part");
    }
  }
  auto good = pool->SubmitFunc([] { return 7; });
  ASSERT_TRUE(good);
  EXPECT_EQ(std::any_cast<int>((*good)->Get()), 7);
  pool->ShutDown();
}

TEST_P(PoolKinds, FailureWithoutFutureIsDroppedAndLaterTasksRun) {
  auto pool = GetParam().make();
  pooltest::Counter ran;
  for (int i = 0; i < 20; ++i) {
    pool->ExecuteFunc([&ran, i] {
      // Even values of i throw before the count is raised, so 10 of the 20 tasks add to ran.
      if (i % 2 == 0) throw std::logic_error("task failed");
      ran.add();
    });
  }
  // A handler for std::exception would miss an int, and an exception that leaves a thread's
  // function ends the process.
  pool->ExecuteFunc([] { throw 3; });  // not even an exception type
  // ExecuteFunc gives no future to wait on, so ShutDown is what makes the count final before it is
  // read.
  pool->ShutDown();
  EXPECT_EQ(ran.value(), 10);
}

TEST_P(PoolKinds, ShutDownWaitsForAllWorkHandedOverFromManyThreads) {
  auto pool = GetParam().make();
  std::atomic<int> ran{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < 6; ++p) {
    producers.emplace_back([&] {
      for (int i = 0; i < 300; ++i) pool->ExecuteFunc([&ran] { ran.fetch_add(1); });
    });
  }
  // Joining first means each hand-over has returned before ShutDown begins, so all 6 * 300 = 1800
  // tasks count as handed over in time.
  for (auto& t : producers) t.join();
  pool->ShutDown();
  EXPECT_EQ(ran.load(), 1800);
  pool->ShutDown();  // a second call returns at once
}

// The last argument turns the kind's name into the test suffix, as in
// Both/PoolKinds.NullTaskIsRefusedOrIgnored/NoChanPool. These names must be unique and may hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Both, PoolKinds,
                         ::testing::Values(Kind{"RoutinePool", &routine}, Kind{"NoChanPool", &nochan}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
