/*
 * A task passes through two channels: handOver gives it to the dispatcher thread through
 * dispatchQueue_, and dispatch moves it to taskQueue_, where the workers take it. ShutDown sends
 * closeSignal_ behind the last counted hand-over; dispatch then closes taskQueue_ and the workers
 * drain it. The dispatcher is joined before the workers, so no thread is added while they are
 * joined.
 */
#include "concurrent/routine_pool.h"

#include <utility>

namespace concurrent {
namespace {

int64_t processorCount() {
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int64_t>(n);
}

}  // namespace

RoutinePool::RoutinePool(int64_t maxWorkerCnt, int cacheCnt)
    : taskQueue_(cacheCnt > 0 ? static_cast<std::size_t>(cacheCnt) : 0), dispatchQueue_(0),
      closeSignal_(std::make_shared<signalTask>(kCloseQueueSignal)) {
  maxWorkerCnt_.store(maxWorkerCnt < 1 ? processorCount() : maxWorkerCnt);
  // Started last, because dispatch uses the maximum, both channels and closeSignal_.
  dispatcher_ = std::thread([this] { dispatch(); });
}

RoutinePool::~RoutinePool() {
  ShutDown();
  if (dispatcher_.joinable()) dispatcher_.join();
  joinWorkers();
}

RoutinePool::HandOver RoutinePool::handOver(TaskPtr task, std::optional<std::chrono::nanoseconds> timeout) {
  {
    std::lock_guard lk(handOverLock_);
    // Tested under the lock that ShutDown holds when it sets the flag, so a caller is either
    // refused or counted and waited for.
    if (isShutDown_.load() != 0) return HandOver::ShutDown;
    ++handOvers_;
  }
  bool taken = timeout ? dispatchQueue_.sendFor(std::move(task), *timeout) : dispatchQueue_.send(std::move(task));
  {
    std::lock_guard lk(handOverLock_);
    if (--handOvers_ == 0) handOversDone_.notify_all();
  }
  // dispatchQueue_ is closed only when no hand-over is left, so a refusal here means the timeout
  // ran out.
  return taken ? HandOver::Taken : HandOver::TimedOut;
}

void RoutinePool::Execute(TaskPtr task) {
  if (!task) return;
  (void)handOver(std::move(task), std::nullopt);
}

void RoutinePool::ExecuteFunc(TaskFunc f) { Execute(std::make_shared<funcWrapper>(std::move(f))); }

assist::Result<FuturePtr> RoutinePool::submit(TaskPtr task, std::optional<std::chrono::nanoseconds> timeout) {
  if (isShutDown_.load() != 0) return assist::fail(ErrRoutinePoolShutdown);
  auto future = std::make_shared<FutureResult>();
  switch (handOver(std::make_shared<taskWrapper>(std::move(task), future), timeout)) {
    case HandOver::Taken:
      return future;
    case HandOver::ShutDown:
      return assist::fail(ErrRoutinePoolShutdown);
    case HandOver::TimedOut:
      break;
  }
  return assist::fail(ErrSubmitTaskTimeout);
}

assist::Result<FuturePtr> RoutinePool::Submit(TaskPtr task) {
  if (!task) return assist::fail(ErrTaskIsNil);
  return submit(std::move(task), std::nullopt);
}

assist::Result<FuturePtr> RoutinePool::SubmitFunc(TaskFunc f) {
  return submit(std::make_shared<funcWrapper>(std::move(f)), std::nullopt);
}

assist::Result<FuturePtr> RoutinePool::SubmitWithTimeout(TaskPtr task, int64_t milliseconds) {
  if (milliseconds <= 0) return Submit(std::move(task));
  if (!task) return assist::fail(ErrTaskIsNil);
  return submit(std::move(task), std::chrono::milliseconds(milliseconds));
}

void RoutinePool::ShutDown() {
  {
    std::unique_lock lk(handOverLock_);
    int32_t running = 0;
    if (!isShutDown_.compare_exchange_strong(running, 1)) return;
    // Hand-overs that passed the shut-down test finish first, so the close signal comes last.
    handOversDone_.wait(lk, [&] { return handOvers_ == 0; });
  }
  dispatchQueue_.send(closeSignal_);
  dispatchQueue_.close();
  dispatcher_.join();
  joinWorkers();
}

int64_t RoutinePool::AddMaxWorkerCnt(int64_t n) {
  if (autoTune_.load() == 0) return maxWorkerCnt_.load();
  std::lock_guard lk(lock_);
  return maxWorkerCnt_.fetch_add(n) + n;
}

void RoutinePool::dispatch() {
  while (std::optional<TaskPtr> task = dispatchQueue_.receive()) {
    if (*task == closeSignal_) {
      taskQueue_.close();
      continue;
    }
    // With a maximum of 4 and no auto-tuning, the first four tasks each start a worker, even if an
    // earlier one is idle.
    if (workerCnt_.load() < maxWorkerCnt_.load()) addWorker();
    // While the queue is full this blocks the dispatcher, which then receives nothing and so holds
    // the callers back.
    taskQueue_.send(std::move(*task));
  }
}

void RoutinePool::addWorker() {
  // Held until the id is stored, so a worker that retires quickly cannot erase its name before it
  // is entered.
  std::lock_guard lk(lock_);
  std::string name = "woker-" + std::to_string(workers_.size());
  workerCnt_.fetch_add(1);
  threads_.emplace_back([this, name] { work(name); });
  workers_[name] = threads_.back().get_id();
}

void RoutinePool::work(const std::string& name) {
  while (std::optional<TaskPtr> task = taskQueue_.receive()) {
    currentWorkingCnt_.fetch_add(1);
    runTask(**task);
    currentWorkingCnt_.fetch_sub(1);
    task->reset();
    if (retire(name)) return;
  }
}

bool RoutinePool::retire(const std::string& name) {
  if (autoTune_.load() == 0) return false;
  int64_t seen = workerCnt_.load();
  // If two workers both see 5 with a maximum of 3, one lowers the count to 4 and the other stays
  // for another task.
  if (seen <= maxWorkerCnt_.load() || !workerCnt_.compare_exchange_strong(seen, seen - 1)) return false;
  std::lock_guard lk(lock_);
  workers_.erase(name);
  return true;
}

void RoutinePool::joinWorkers() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lk(lock_);
    // Taken out first, since a retiring worker needs lock_ to end and joining under it would
    // deadlock.
    threads.swap(threads_);
    workers_.clear();
  }
  for (std::thread& t : threads) {
    if (t.joinable()) t.join();
  }
}

}  // namespace concurrent
