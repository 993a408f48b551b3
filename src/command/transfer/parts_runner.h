#pragma once
// The parallel run of one multipart transfer's parts (uploads, ranged downloads, the share
// download; multipart copies the same way): a pool of at most `parallel` workers over a queue
// that holds every part of a plan, the run's abort flag that its part tasks share, the slot of
// the run's first error, and the shut-down that waits for every queued part before the caller
// reads what the run left.
//
// Threads: the caller queues the parts and waits; the workers run one part job each. The abort
// flag and the first-error slot are taken by compare-and-swap, so exactly one error survives; a
// part job that throws is kept as an error too, so no part can be lost unnoticed. The caller
// reads the slots only after wait().

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "assist/error.h"
#include "concurrent/pool.h"

namespace command {

// The most parts one plan has: the queue holds them all, so queueing never waits for a worker.
inline constexpr int kPartQueueSize = 10000;

// A value stored once, by the first of several threads; read only after they are done.
template <class T>
class SetOnce {
 public:
  // Stores value when nothing was stored yet; true for the call that stored it.
  bool set(T value) {
    int32_t expected = 0;
    if (!flag_.compare_exchange_strong(expected, 1)) return false;
    value_ = std::move(value);
    return true;
  }
  // The stored value (none when nothing was stored).
  const std::optional<T>& value() const { return value_; }

 private:
  std::atomic<int32_t> flag_{0};
  std::optional<T> value_;
};

class PartsRunner {
 public:
  // A run of at most `parallel` parts at once (below 1: the processor count).
  explicit PartsRunner(int64_t parallel);
  // Waits for every queued part when wait() was not called.
  ~PartsRunner();
  PartsRunner(const PartsRunner&) = delete;
  PartsRunner& operator=(const PartsRunner&) = delete;

  // The run's abort flag (0, or 1 once a part stopped the transfer), for the part tasks.
  std::atomic<int32_t>* abortFlag() { return &abort_; }
  // True once the abort flag is set.
  bool aborted() const { return abort_.load() == 1; }
  // Queues one part job; the error it returns becomes the run's error when it is the first.
  void submit(std::function<assist::Status()> job);
  // Waits until every queued part job has run (the pool is shut down); later calls return at once.
  void wait();
  // The first error a part job returned (read after wait).
  const std::optional<assist::Error>& firstError() const { return firstError_.value(); }

 private:
  std::unique_ptr<concurrent::Pool> pool_;
  std::atomic<int32_t> abort_{0};
  SetOnce<assist::Error> firstError_;
  bool waited_ = false;
};

}  // namespace command
