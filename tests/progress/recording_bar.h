/*
 * Keeps the counts passed to Send and Send64 in arrival order together with their sum, one mutex
 * guarding both, so worker threads can send while a test reads; the other channel calls do
 * nothing, so counts are recorded even without a Start.
 */
#pragma once
// A bar channel for tests that records what it was sent.

#include <atomic>
#include <mutex>
#include <vector>

#include "progress/single_bar_chan.h"

namespace progresstest {

class RecordingBar final : public progress::SingleBarChan {
 public:
  void Send(int n) override { Send64(n); }
  void Send64(int64_t n) override {
    std::lock_guard lock(mu_);
    sent_.push_back(n);
    sum_ += n;
  }
  void SetBytes(bool) override {}
  void SetTemplate(const std::string&) override {}
  void SetTotalCount(int64_t) override {}
  void Start() override {}
  void WaitToFinished() override {}
  int64_t sum() const {
    std::lock_guard lock(mu_);
    return sum_;
  }
  std::vector<int64_t> sent() const {
    std::lock_guard lock(mu_);
    return sent_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<int64_t> sent_;
  int64_t sum_ = 0;
};

}  // namespace progresstest
