#pragma once
// A report writer that keeps every record, for the tests that read what a task booked.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "command/core/log.h"

namespace testrecords {

// A report writer that keeps every record.
class KeptRecords final : public command::recorder {
 public:
  void doClose() override {}
  void doRecord(std::string_view record) override {
    std::lock_guard<std::mutex> hold(lock_);
    lines_.emplace_back(record);
  }
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> hold(lock_);
    return lines_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::string> lines_;
};

}  // namespace testrecords
