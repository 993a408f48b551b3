#pragma once
// A pool that never holds its caller back and runs at most `n` tasks at a time. Tasks wait in an
// unbounded FIFO queue for one of at most `n` worker threads, started as work arrives, so a walk
// over a tree of many folders never needs a thread per folder. Work handed over after ShutDown
// still runs (on workers that end when the queue is empty).

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "concurrent/pool.h"

namespace concurrent {

class NoChanPool final : public basicPool {
 public:
  // A pool with `n` slots (below 1: 1); no thread starts yet.
  explicit NoChanPool(int64_t n);
  // Waits for every task, also those handed over after ShutDown, and joins the workers.
  ~NoChanPool() override;
  NoChanPool(const NoChanPool&) = delete;
  NoChanPool& operator=(const NoChanPool&) = delete;

  // Queues `task` and returns at once; a null task is ignored.
  void Execute(TaskPtr task) override;
  void ExecuteFunc(TaskFunc f) override;
  // "Task is nil", or the future of the queued task (also after ShutDown).
  assist::Result<FuturePtr> Submit(TaskPtr task) override;
  assist::Result<FuturePtr> SubmitFunc(TaskFunc f) override;
  // The first call waits until every task handed over so far (and every task those hand over)
  // has ended; later calls return at once. Never called from a task of this pool.
  void ShutDown() override;
  // Does nothing: the number of threads stays as made (AddMaxWorkerCnt changes only the figure).
  void EnableAutoTune() override {}

 private:
  void enqueue(TaskPtr task);
  // Waits until no task is queued or running, then lets the workers end and joins them.
  void waitAndJoin();
  void work();

  const int64_t slots_;
  std::mutex m_;
  std::condition_variable workAvailable_;
  std::condition_variable quiet_;
  std::deque<TaskPtr> queue_;
  std::vector<std::thread> threads_;
  int alive_ = 0;    // worker threads not yet ended
  int idle_ = 0;     // of them, waiting for work
  int running_ = 0;  // tasks being run
  bool drain_ = false;  // after ShutDown: workers end when the queue is empty
};

}  // namespace concurrent
