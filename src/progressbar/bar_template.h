#pragma once
// A template text that bars are made from.

#include <cstdint>
#include <memory>
#include <string>

#include "progressbar/progress_bar.h"

namespace progressbar {

class ProgressBarTemplate {
 public:
  explicit ProgressBarTemplate(std::string text) : text_(std::move(text)) {}
  const std::string& text() const { return text_; }
  // A new bar with that total and this template, not started.
  std::shared_ptr<ProgressBar> New(int64_t total) const;
  // A new bar with that total and this template, started.
  std::shared_ptr<ProgressBar> Start64(int64_t total) const;
  // Start64 for an int total.
  std::shared_ptr<ProgressBar> Start(int total) const { return Start64(total); }

 private:
  std::string text_;
};

}  // namespace progressbar
