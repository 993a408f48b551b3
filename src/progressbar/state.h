#pragma once
// The snapshot of a bar that one render hands to its template and elements. One State per
// bar, reused by every render, used only under the bar's render lock.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace progressbar {

class ProgressBar;
using TimePoint = std::chrono::system_clock::time_point;

struct State {
  explicit State(ProgressBar& bar) : bar_(&bar) {}

  // The bar rendered.
  ProgressBar& bar() const { return *bar_; }
  uint64_t Id() const { return id; }
  int64_t Total() const { return total; }
  int64_t Value() const { return current; }
  int Width() const { return width; }
  int AdaptiveElWidth() const { return adaptiveElWidth; }
  bool IsAdaptiveWidth() const { return adaptive; }
  bool IsFinished() const { return finished; }
  bool IsFirst() const { return id == 1; }
  TimePoint Time() const { return time; }

  uint64_t id = 0;           // renders since Start, 1 at the first
  int64_t total = 0;
  int64_t current = 0;
  int width = 0;             // the line's width in cells
  int adaptiveElWidth = 0;   // cells each adaptive element gets in the second pass
  bool finished = false;
  bool adaptive = false;     // true while an adaptive element computes its final text
  TimePoint time{};
  // Adaptive elements met in the first pass whose text is still owed, in template order.
  std::vector<std::function<std::string(State&)>> recalc;

 private:
  ProgressBar* bar_;
};

}  // namespace progressbar
