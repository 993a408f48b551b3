#pragma once
// The moving rate behind the speed and remaining-time elements: an exponentially weighted
// average (smoothing 2/31, the first sample becomes its value) of value changes per second,
// sampled at most once per render and at most every 500 ms, restarting on a bar's first render.

#include <cstdint>
#include <optional>

#include "progressbar/state.h"

namespace progressbar {

class Ewma {
 public:
  // Adds a sample: 2/31 of it plus 29/31 of the value; while the value is 0 the sample becomes it.
  void Add(double sample);
  double Value() const { return value_; }

 private:
  double value_ = 0;
};

class SpeedSampler {
 public:
  // How a sampler treats a finished bar.
  struct Rules {
    // The 500 ms rule is applied before the finished rule (otherwise after it).
    bool intervalBeforeFinished = false;
    // A finished bar's elapsed time is cut to whole milliseconds.
    bool millisecondElapsed = false;
  };

  explicit SpeedSampler(Rules rules) : rules_(rules) {}
  // The rate at this render, value being what is measured (the bar's value or a counter);
  // a finished bar gives its mean rate since the restart.
  double value(const State& state, int64_t value);
  // The mean rate of value since the restart (0 when no time passed).
  double mean(const State& state, int64_t value) const;
  // True once the sampler was used (an average exists).
  bool hasAverage() const { return ewma_.has_value(); }
  // The current average (0 before any use).
  double average() const { return ewma_ ? ewma_->Value() : 0; }
  TimePoint startTime() const { return startTime_; }

 private:
  Rules rules_;
  std::optional<Ewma> ewma_;
  uint64_t lastStateId_ = 0;
  int64_t prevValue_ = 0;
  TimePoint prevTime_{};
  TimePoint startTime_{};
};

}  // namespace progressbar
