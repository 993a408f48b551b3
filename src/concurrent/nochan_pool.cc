/*
 * Tasks pass through one queue under m_, which also guards the thread list and the counters.
 * enqueue either starts a worker or wakes an idle one, and work takes tasks until drained.
 * Shutting down waits for quiet, sets drain_ and joins; the destructor repeats this for late work.
 */
#include "concurrent/nochan_pool.h"

#include <utility>

namespace concurrent {

NoChanPool::NoChanPool(int64_t n) : slots_(n < 1 ? 1 : n) { maxWorkerCnt_.store(slots_); }

NoChanPool::~NoChanPool() {
  ShutDown();
  waitAndJoin();  // work handed over after ShutDown
}

void NoChanPool::enqueue(TaskPtr task) {
  std::lock_guard lk(m_);
  queue_.push_back(std::move(task));
  // Start a worker only when the idle ones cannot take every queued task.
  if (queue_.size() > static_cast<std::size_t>(idle_) && alive_ < slots_) {
    ++alive_;
    threads_.emplace_back([this] { work(); });
  } else {
    // With every worker busy this wakes nobody, yet the task is found, since a worker checks the
    // queue before it waits.
    workAvailable_.notify_one();
  }
}

void NoChanPool::Execute(TaskPtr task) {
  if (task) enqueue(std::move(task));
}

void NoChanPool::ExecuteFunc(TaskFunc f) { enqueue(std::make_shared<funcWrapper>(std::move(f))); }

assist::Result<FuturePtr> NoChanPool::Submit(TaskPtr task) {
  if (!task) return assist::fail(ErrTaskIsNil);
  auto future = std::make_shared<FutureResult>();
  enqueue(std::make_shared<taskWrapper>(std::move(task), future));
  return future;
}

assist::Result<FuturePtr> NoChanPool::SubmitFunc(TaskFunc f) { return Submit(std::make_shared<funcWrapper>(std::move(f))); }

void NoChanPool::ShutDown() {
  int32_t running = 0;
  if (isShutDown_.compare_exchange_strong(running, 1)) waitAndJoin();
}

void NoChanPool::waitAndJoin() {
  std::vector<std::thread> threads;
  {
    std::unique_lock lk(m_);
    quiet_.wait(lk, [&] { return queue_.empty() && running_ == 0; });
    // From now on workers end once the queue is empty; late work starts new ones.
    drain_ = true;
    workAvailable_.notify_all();
    threads.swap(threads_);
  }
  // Joined without m_, because a worker must lock it to end.
  for (std::thread& t : threads) t.join();
}

void NoChanPool::work() {
  std::unique_lock lk(m_);
  for (;;) {
    if (!queue_.empty()) {
      TaskPtr task = std::move(queue_.front());
      queue_.pop_front();
      ++running_;
      lk.unlock();
      runTask(*task);
      // Released before relocking, so that a task's destructor does not run under m_ and has
      // finished before the pool counts as quiet.
      task.reset();
      lk.lock();
      --running_;
      if (queue_.empty() && running_ == 0) quiet_.notify_all();
      continue;
    }
    if (drain_) break;
    ++idle_;
    workAvailable_.wait(lk);
    --idle_;
  }
  --alive_;
}

}  // namespace concurrent
