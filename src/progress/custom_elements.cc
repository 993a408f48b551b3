/*
 * Computes the texts and colours of the transfer bars from the process counters.
 * InitCustomizeElements creates one RateObjects and captures it in the elements and the speed
 * colour that need a rate, so it lives as long as they do. Each of those evaluators holds its lock
 * for the whole computation. Render order matters: "tps" sets the start time on a bar's first
 * render, "cspeed" and "crtime" feed the samplers, and the speed colour reads the average they
 * have built up.
 */
#include "progress/custom_elements.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <string>

#include "assist/sizes.h"
#include "progress/counters.h"
#include "progressbar/color.h"
#include "progressbar/duration.h"
#include "progressbar/element.h"
#include "progressbar/progress_bar.h"
#include "progressbar/speed.h"
#include "progressbar/text.h"

namespace progress {
namespace {

using progressbar::SpeedSampler;
using progressbar::State;
using progressbar::TimePoint;
using Args = std::span<const std::string>;

constexpr int kRed = 31;
constexpr int kGreen = 32;
constexpr int kYellow = 33;
constexpr int kCyan = 36;
constexpr int kWhite = 37;

double seconds(std::chrono::nanoseconds d) { return std::chrono::duration<double>(d).count(); }

// Requests per second since the first render of the current bar.
struct Tps {
  // Set by tpsEval on a bar's first render; crtimeEval only reads the rate derived from it.
  TimePoint startTime{};

  // 50 transactions after 4 seconds give 12.5. On the first render the elapsed time is 0, and the
  // early return avoids dividing by it.
  double absValue(const State& state) const {
    auto elapsed = state.Time() - startTime;
    if (elapsed.count() <= 0) return 0;
    return static_cast<double>(GetTransaction()) / seconds(elapsed);
  }
};

// mu guards all three members. The samplers are separate because speed follows the process byte
// counter and tpsSpeed the bar's own value, two series that must not mix in one average.
struct RateObjects {
  std::mutex mu;
  Tps tps;
  SpeedSampler speed{SpeedSampler::Rules{.intervalBeforeFinished = true, .millisecondElapsed = true}};
  SpeedSampler tpsSpeed{SpeedSampler::Rules{.intervalBeforeFinished = false, .millisecondElapsed = true}};
};

std::string tpsEval(RateObjects& o, State& state) {
  std::lock_guard lock(o.mu);
  // Must come before absValue, so that a new bar does not measure from the previous bar's start.
  if (state.IsFirst()) o.tps.startTime = state.Time();
  char buf[64];
  std::snprintf(buf, sizeof buf, "tps:%.2f", o.tps.absValue(state));
  return buf;
}

std::string cspeedEval(RateObjects& o, State& state) {
  std::lock_guard lock(o.mu);
  double v = o.speed.value(state, GetEffectiveStream());
  // A rate of exactly 0 is shown as unknown, not as zero bytes.
  if (v == 0) return "?/s";
  return assist::normalizeBytes(static_cast<int64_t>(progressbar::round(v)), "B") + "/s";
}

// (total - done) / rate as whole seconds cut toward zero, bounded so it cannot overflow.
std::string remaining(double left, double rate) {
  // The largest int64_t count of nanoseconds holds 9223372036 whole seconds, which is the bound on
  // both sides. With 1000 left at 300 per second, 3.33 is cut to 3 seconds.
  constexpr double kMax = static_cast<double>(std::numeric_limits<int64_t>::max() / 1000000000);
  double secs = std::clamp(std::trunc(left / rate), -kMax, kMax);
  return progressbar::durationText(std::chrono::seconds(static_cast<int64_t>(secs)));
}

std::string crtimeEval(RateObjects& o, State& state, Args args) {
  std::lock_guard lock(o.mu);
  if (state.IsFinished()) {
    using std::chrono::floor;
    using std::chrono::milliseconds;
    // A finished bar shows its elapsed time. Both ends are cut to milliseconds before subtracting:
    // 10.0009 s minus 8.0001 s gives exactly 2 s.
    return progressbar::durationText(floor<milliseconds>(state.Time()) -
                                     floor<milliseconds>(state.bar().StartTime()));
  }
  auto left = static_cast<double>(state.Total() - state.Value());
  // Both cases divide the bar's own remainder, without an argument by the bar's rate and with
  // "stream" by the process byte rate. Any other argument goes on to the task estimate below.
  if (args.empty() || args[0] == "stream") {
    double v = args.empty() ? o.tpsSpeed.value(state, state.Value()) : o.speed.value(state, GetEffectiveStream());
    if (v > 0 && state.Total() >= 1) return remaining(left, v);
    return "?";
  }
  double v = o.tps.absValue(state);
  int64_t total = GetTotalCount();
  // With 100 tasks, 40 finished and 20 requests per second, this gives 3 seconds.
  if (v > 0 && total >= 1) return remaining(static_cast<double>(total - GetFinishedCount()), v);
  return "?";
}

// Needs no lock, because it reads nothing but atomics.
std::string counterEval(State&, Args args) {
  if (!args.empty() && args[0] == "stream") {
    int64_t total = globalCounters.TotalStream.load();
    return assist::normalizeBytes(GetFinishedStream(), "B") + "/" +
           (total < 0 ? std::string("?") : assist::normalizeBytes(total, "B"));
  }
  int64_t total = GetTotalCount();
  return assist::NormalizeCount(GetFinishedCount(), "") + "/" +
         (total < 0 ? std::string("?") : assist::NormalizeCount(total, ""));
}

// The bounds are inclusive: 3 of 10 is red, 6 of 10 yellow, 7 of 10 green. An unknown total of -1
// makes the ratio zero or negative, hence red.
int ratioColour(double done, double total) {
  double r = done / total;
  if (r <= 0.3) return kRed;
  if (r <= 0.6) return kYellow;
  return kGreen;  // also infinite or not a number, as with a total of 0
}

// Gives the sampler no new count, and stays white until there is an average. The inclusive limits
// are 1 KiB, 1 MiB and 1 GiB per second.
int speedColour(RateObjects& o) {
  std::lock_guard lock(o.mu);
  if (!o.speed.hasAverage()) return kWhite;
  double v = o.speed.average();
  if (v <= 1024) return kRed;
  if (v <= 1048576) return kYellow;
  if (v <= 1073741824) return kCyan;
  return kGreen;
}

// pick runs at each evaluation, not at registration, so the colour follows the counters.
progressbar::TemplateFunc colourFunc(std::function<int()> pick) {
  return [pick](std::span<const progressbar::TemplateValue> values) -> assist::Result<std::string> {
    return progressbar::colorize(pick(), progressbar::joinValues(values));
  };
}

void registerElement(const std::string& name, progressbar::ElementFunc::Fn fn) {
  progressbar::RegisterElement(name, std::make_shared<progressbar::ElementFunc>(std::move(fn)), false);
}

}  // namespace

void InitCustomizeElements(bool colorful) {
  auto o = std::make_shared<RateObjects>();
  registerElement("tps", [o](State& state, Args) { return tpsEval(*o, state); });
  registerElement("cspeed", [o](State& state, Args) { return cspeedEval(*o, state); });
  auto& funcs = progressbar::TemplateFuncs();
  if (colorful) {
    funcs["tpsBarColor"] = colourFunc([] {
      return ratioColour(static_cast<double>(GetFinishedCount()), static_cast<double>(GetTotalCount()));
    });
    funcs["speedBarColor"] = colourFunc([] {
      return ratioColour(static_cast<double>(GetFinishedStream()),
                         static_cast<double>(globalCounters.TotalStream.load()));
    });
    funcs["speedColor"] = colourFunc([o] { return speedColour(*o); });
  } else {
    // The names exist in this mode too, so the same templates work with and without colour.
    for (const char* name : {"tpsBarColor", "speedBarColor", "speedColor"}) funcs[name] = colourFunc([] { return kWhite; });
  }
  registerElement("crtime", [o](State& state, Args args) { return crtimeEval(*o, state, args); });
  registerElement("counter", counterEval);
}

}  // namespace progress
