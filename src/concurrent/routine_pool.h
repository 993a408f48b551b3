#pragma once
// A pool of lazily started, long-lived workers. Callers hand work to a dispatcher thread through
// a point that holds nothing; the dispatcher starts a worker for each of the first maxWorkerCnt
// tasks and puts every task into a bounded queue, so callers are held back only while it is full.

#include <chrono>
#include <condition_variable>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "concurrent/channel.h"
#include "concurrent/pool.h"

namespace concurrent {

class RoutinePool final : public basicPool {
 public:
  // Starts the dispatcher; no worker exists yet.
  RoutinePool(int64_t maxWorkerCnt, int cacheCnt);
  // Shuts down (when not done yet) and joins every thread.
  ~RoutinePool() override;
  RoutinePool(const RoutinePool&) = delete;
  RoutinePool& operator=(const RoutinePool&) = delete;

  // Hands `task` over, waiting until the dispatcher has it; dropped after ShutDown has begun.
  void Execute(TaskPtr task) override;
  void ExecuteFunc(TaskFunc f) override;
  // "Task is nil", "RoutinePool is shutdown", or the future of the task handed over.
  assist::Result<FuturePtr> Submit(TaskPtr task) override;
  assist::Result<FuturePtr> SubmitFunc(TaskFunc f) override;
  // Submit, giving up with "Submit task timeout" when the dispatcher has not taken the task
  // within `milliseconds` (the task then never runs); 0 or less is Submit.
  assist::Result<FuturePtr> SubmitWithTimeout(TaskPtr task, int64_t milliseconds);
  // Sends the close signal after every earlier hand-over and waits until all work before it has
  // run and every thread has ended; later calls return at once. Never called from a task of this pool.
  void ShutDown() override;
  void EnableAutoTune() override { autoTune_.store(1); }
  // With auto-tuning on, adds n to the maximum; otherwise changes nothing. The maximum afterwards.
  int64_t AddMaxWorkerCnt(int64_t n) override;
  // Replaces the running count by `newValue` when it equals `oldValue`.
  bool CompareAndSwapCurrentWorkingCnt(int64_t oldValue, int64_t newValue) {
    return currentWorkingCnt_.compare_exchange_strong(oldValue, newValue);
  }

 private:
  enum class HandOver { Taken, ShutDown, TimedOut };
  HandOver handOver(TaskPtr task, std::optional<std::chrono::nanoseconds> timeout);
  assist::Result<FuturePtr> submit(TaskPtr task, std::optional<std::chrono::nanoseconds> timeout);
  void dispatch();
  void addWorker();
  void work(const std::string& name);
  bool retire(const std::string& name);
  void joinWorkers();

  Channel<TaskPtr> taskQueue_;
  Channel<TaskPtr> dispatchQueue_;
  std::mutex lock_;  // guards the worker map and the thread list
  std::map<std::string, std::thread::id> workers_;
  std::vector<std::thread> threads_;
  std::thread dispatcher_;
  const TaskPtr closeSignal_;  // recognised by identity, so no caller's task can close the queue
  std::atomic<int32_t> autoTune_{0};
  // Callers between the shut-down test and the end of their hand-over; ShutDown waits for them so
  // that nothing reaches the dispatcher after the close signal.
  std::mutex handOverLock_;
  std::condition_variable handOversDone_;
  int handOvers_ = 0;
};

}  // namespace concurrent
