#pragma once
// A writer that keeps everything written, one entry per write, safe from several threads.

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "assist/io.h"

namespace bartest {

class StringWriter final : public assist::Writer {
 public:
  assist::Status write(std::span<const char> data) override {
    std::lock_guard lock(mu_);
    writes_.emplace_back(data.data(), data.size());
    cv_.notify_all();
    return {};
  }
  // Every write so far.
  std::vector<std::string> writes() const {
    std::lock_guard lock(mu_);
    return writes_;
  }
  // All writes joined.
  std::string text() const {
    std::lock_guard lock(mu_);
    std::string all;
    for (const auto& w : writes_) all += w;
    return all;
  }
  // Waits until at least n writes happened.
  void waitForWrites(size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return writes_.size() >= n; });
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> writes_;
};

}  // namespace bartest
