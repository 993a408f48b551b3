/*
 * Turns successive readings of a value into a smoothed rate per second; value sets the start time
 * that mean measures from, so it has to run first.
 */
#include "progressbar/speed.h"

#include <chrono>
#include <cstdlib>

namespace progressbar {
namespace {

constexpr double kAlpha = 2.0 / 31.0;
constexpr auto kSampleInterval = std::chrono::milliseconds(500);

double seconds(std::chrono::nanoseconds d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

void Ewma::Add(double sample) {
  if (value_ == 0) {
    value_ = sample;
  } else {
    value_ = sample * kAlpha + value_ * (1 - kAlpha);
  }
}

double SpeedSampler::mean(const State& state, int64_t value) const {
  std::chrono::nanoseconds elapsed = state.time - startTime_;
  if (rules_.millisecondElapsed) {
    auto at = std::chrono::floor<std::chrono::milliseconds>(state.time);
    elapsed = std::chrono::floor<std::chrono::milliseconds>(at - startTime_);
  }
  if (elapsed.count() <= 0) return 0;
  return static_cast<double>(value) / seconds(elapsed);
}

double SpeedSampler::value(const State& state, int64_t value) {
  if (!ewma_) ewma_.emplace();
  // A lower id means a new State that counts from 1 again, even if this sampler missed its first
  // render.
  if (state.IsFirst() || state.Id() < lastStateId_) {
    lastStateId_ = state.Id();
    startTime_ = prevTime_ = state.time;
    prevValue_ = value;
    ewma_.emplace();
    return 0;
  }
  if (state.Id() == lastStateId_) return ewma_->Value();
  bool early = state.time - prevTime_ < kSampleInterval;
  if (rules_.intervalBeforeFinished && early) return ewma_->Value();
  if (state.IsFinished()) return mean(state, value);
  // Leaves the previous time and value alone, so changes add up until 500 ms have passed.
  if (early) return ewma_->Value();
  // A change of 500 over 2 s gives 250; a falling value counts by its size.
  double sample = static_cast<double>(std::llabs(value - prevValue_)) / seconds(state.time - prevTime_);
  prevTime_ = state.time;
  prevValue_ = value;
  lastStateId_ = state.Id();
  ewma_->Add(sample);
  return ewma_->Value();
}

}  // namespace progressbar
