#pragma once
// Blocking helpers for pool tests: a gate tasks wait on, and a counter one can wait for.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace pooltest {

// Tasks wait at the gate until the test opens it.
class Gate {
 public:
  void wait() {
    std::unique_lock lk(m_);
    cv_.wait(lk, [&] { return open_; });
  }
  void open() {
    std::lock_guard lk(m_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

// A count that tests can wait for.
class Counter {
 public:
  void add(int64_t n = 1) {
    std::lock_guard lk(m_);
    value_ += n;
    cv_.notify_all();
  }
  void waitFor(int64_t target) {
    std::unique_lock lk(m_);
    cv_.wait(lk, [&] { return value_ >= target; });
  }
  int64_t value() {
    std::lock_guard lk(m_);
    return value_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int64_t value_ = 0;
};

// Tracks how many tasks run at once and the highest number seen.
class Concurrency {
 public:
  void enter() {
    int64_t now = ++running_;
    int64_t seen = peak_.load();
    while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
    }
    entered_.add();
  }
  void leave() { --running_; }
  int64_t peak() const { return peak_.load(); }
  int64_t running() const { return running_.load(); }
  // Waits until n tasks have entered in total.
  void waitEntered(int64_t n) { entered_.waitFor(n); }

 private:
  std::atomic<int64_t> running_{0};
  std::atomic<int64_t> peak_{0};
  Counter entered_;
};

}  // namespace pooltest
