#pragma once
// The result of a task handed to a pool with Submit: Get waits until the task has run and returns
// its value to every caller; a failure captured from the task is raised again in every caller.

#include <any>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

namespace concurrent {

class Future {
 public:
  virtual ~Future() = default;
  // The task's value; waits, without a time limit, until the task has run.
  virtual std::any Get() = 0;
};
using FuturePtr = std::shared_ptr<Future>;

// A failure captured from a task, stored in place of its value.
struct panicResult {
  std::exception_ptr presult;
};

class FutureResult final : public Future {
 public:
  // The value (raising a captured failure again); every call gives the same result.
  std::any Get() override;
  // Stores the task's value and wakes the waiters; never waits. Only the first delivery counts.
  void deliver(std::any value);
  // Stores a failure captured from the task.
  void deliverFailure(std::exception_ptr failure) { deliver(std::any(panicResult{std::move(failure)})); }

 private:
  std::mutex lock_;
  std::condition_variable arrived_;
  std::optional<std::any> result_;
};

}  // namespace concurrent
