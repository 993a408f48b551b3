/*
 * Computes the text of each built-in element from the State of one render. What must survive
 * between renders (the bar's parts, the speed sampler, the cycle position) lives in the bar's own
 * vars under elementKey names, so two bars never share it. Elements read their arguments through
 * argsHelper, mostly with a default for a missing one, and pass numbers through the bar's Format
 * or durationText before formatText fills the pattern. builtinElements hands the functions over
 * with their names, and only "bar" is marked adaptive.
 */
#include "progressbar/builtin_elements.h"

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "progressbar/duration.h"
#include "progressbar/format.h"
#include "progressbar/progress_bar.h"
#include "progressbar/speed.h"
#include "progressbar/text.h"

namespace progressbar {
namespace {

using Args = std::span<const std::string>;

// The bar element's per-bar object: the five strings (left border, filled part, head, empty
// part, right border), their cell widths and a reusable buffer.
struct BarObject {
  std::array<std::string, 5> eb;
  std::array<int, 5> cc{};
  std::string buf;
};

BarObject& getProgressObj(State& state, Args args) {
  static constexpr std::array<std::string_view, 5> kDefaults = {"[", "-", ">", "_", "]"};
  ProgressBar& bar = state.bar();
  std::shared_ptr<BarObject> obj;
  std::any held = bar.Get(elementKey::barObjectKey);
  // On the first render the cast yields null and a new object is stored. The bar's entry keeps the
  // object alive after this function returns a reference to it.
  if (auto* kept = std::any_cast<std::shared_ptr<BarObject>>(&held)) obj = *kept;
  if (!obj) {
    obj = std::make_shared<BarObject>();
    bar.Set(elementKey::barObjectKey, obj);
  }
  argsHelper a(args);
  for (size_t i = 0; i < kDefaults.size(); ++i) {
    std::string text = a.getNotEmptyOr(i, kDefaults[i]);
    // A text equal to the last render's keeps its measured width. The slots start empty and text
    // never is, so the first render measures all five.
    if (text == obj->eb[i]) continue;
    int cells = CellCount(text);
    // A text without visible cells becomes one space, because fill divides by the width.
    if (cells == 0) {
      text = " ";
      cells = 1;
    }
    obj->eb[i] = std::move(text);
    obj->cc[i] = cells;
  }
  return *obj;
}

// Writes `cells` cells of s (c cells wide): whole copies, then the start of s cut to the rest.
void fill(std::string& out, int cells, const std::string& s, int c) {
  if (cells <= 0) return;
  // With cells 7 and a text 3 cells wide this writes two whole copies, then the first cell of a
  // third.
  for (int i = 0; i < cells / c; ++i) out += s;
  if (cells % c != 0) StripStringToBuffer(s, cells % c, out);
}

std::string barElement(State& state, Args args) {
  BarObject& p = getProgressObj(state, args);
  int64_t total = std::llabs(state.Total());
  int64_t value = std::llabs(state.Value());
  // A value beyond the total raises the total to match, so filled cannot exceed the width. A total
  // of 0 is left alone and draws no filled part.
  if (total != 0 && value > total) total = value;
  p.buf.clear();
  // Outside the adaptive pass, or with no width left to share, the bar is 30 cells wide, borders
  // included.
  int width = state.AdaptiveElWidth() > 0 && state.IsAdaptiveWidth() ? state.AdaptiveElWidth() : 30;
  // When a border alone takes up the room, it is cut to fit and nothing else is drawn.
  if (p.cc[0] >= width) {
    fill(p.buf, width, p.eb[0], p.cc[0]);
    return p.buf;
  }
  p.buf += p.eb[0];
  width -= p.cc[0];
  if (p.cc[4] >= width) {
    fill(p.buf, width, p.eb[4], p.cc[4]);
    return p.buf;
  }
  width -= p.cc[4];
  int filled = 0;
  if (total > 0) {
    // Rounded up, so the smallest progress shows. With 30 cells and one-cell borders, 28 remain: 1
    // of 100 gives 0.28 and fills 1 cell, 50 of 100 fills 14.
    filled = static_cast<int>(std::ceil(static_cast<double>(value) / static_cast<double>(total) * width));
  }
  // A finished, complete bar has no head. Otherwise the head takes the last filled cells: 14
  // filled cells become 13 of the filled part and a one-cell head. A head as wide as the filled
  // cells or wider is drawn alone, cut to fit.
  if (value == total && state.IsFinished()) {
    fill(p.buf, filled, p.eb[1], p.cc[1]);
  } else if (filled > p.cc[2]) {
    fill(p.buf, filled - p.cc[2], p.eb[1], p.cc[1]);
    p.buf += p.eb[2];
  } else if (filled > 0) {
    fill(p.buf, filled, p.eb[2], p.cc[2]);
  }
  width -= filled;
  if (width > 0) fill(p.buf, width, p.eb[3], p.cc[3]);
  p.buf += p.eb[4];
  return p.buf;
}

std::string percentElement(State& state, Args args) {
  argsHelper a(args);
  // Without a total of at least 1 there is nothing to divide by, so the second argument is shown,
  // even when it is empty.
  if (state.Total() >= 1) {
    double percent = static_cast<double>(state.Value()) / (static_cast<double>(state.Total()) / 100.0);
    return formatText(a.getNotEmptyOr(0, "%.02f%%"), {percent});
  }
  return a.getOr(1, "?%");
}

std::string countersElement(State& state, Args args) {
  argsHelper a(args);
  // Both values are passed in either case; the "%[1]s" default picks the current value and leaves
  // out the unknown total.
  std::string format = state.Total() >= 1 ? a.getNotEmptyOr(0, "%s / %s") : a.getNotEmptyOr(1, "%[1]s");
  ProgressBar& bar = state.bar();
  return formatText(format, {bar.Format(state.Value()), bar.Format(state.Total())});
}

std::string speedElement(State& state, Args args) {
  argsHelper a(args);
  double speed = getSpeedObj(state).value(state, state.Value());
  if (speed != 0) {
    return formatText(a.getNotEmptyOr(0, "%s p/s"), {state.bar().Format(static_cast<int64_t>(round(speed)))});
  }
  return a.getNotEmptyOr(1, "? p/s");
}

// Whole seconds from the bar's start to this render, each cut to whole seconds.
std::chrono::nanoseconds elapsedSeconds(State& state) {
  using std::chrono::floor;
  using std::chrono::seconds;
  // Both ends are cut before subtracting, so a start at 10.9 s and a render at 12.1 s give 2 s,
  // not 1.
  return floor<seconds>(state.Time()) - floor<seconds>(state.bar().StartTime());
}

// left / speed seconds cut toward zero (bounded so the duration cannot overflow).
std::chrono::nanoseconds secondsLeft(double left, double speed) {
  // The limit is 9223372036 seconds, the most whole seconds that fit in 64-bit nanoseconds.
  constexpr double kMax = static_cast<double>(std::numeric_limits<int64_t>::max() / 1000000000);
  double secs = std::trunc(left / speed);
  if (secs > kMax) secs = kMax;
  if (secs < -kMax) secs = -kMax;
  return std::chrono::seconds(static_cast<int64_t>(secs));
}

std::string rtimeElement(State& state, Args args) {
  argsHelper a(args);
  double speed = getSpeedObj(state).value(state, state.Value());
  // A finished bar shows the time it took in place of the time left.
  if (state.IsFinished()) return formatText(a.getOr(1, "%s"), {durationText(elapsedSeconds(state))});
  if (speed > 0) {
    // Negative once the value passes the total: 10 over at speed 5 gives "-2s".
    auto left = static_cast<double>(state.Total() - state.Value());
    return formatText(a.getOr(0, "%s"), {durationText(secondsLeft(left, speed))});
  }
  return a.getOr(2, "?");
}

std::string etimeElement(State& state, Args args) {
  return formatText(argsHelper(args).getOr(0, "%s"), {durationText(elapsedSeconds(state))});
}

std::string stringElement(State& state, Args args) {
  if (args.empty()) return std::string();
  return anyText(state.bar().Get(args[0]));
}

std::string cycleElement(State& state, Args args) {
  if (args.empty()) return std::string();
  ProgressBar& bar = state.bar();
  size_t index = 0;
  std::any held = bar.Get(elementKey::cycleIndexKey);
  if (auto* kept = std::any_cast<size_t>(&held)) index = *kept;
  // The stored index is the next one to show. With three arguments it runs 0, 1, 2, and the stored
  // 3 wraps to 0 here, as does an index left by a longer argument list. The key is one per bar, so
  // two cycle elements in a template advance the same index.
  if (index >= args.size()) index = 0;
  bar.Set(elementKey::cycleIndexKey, index + 1);
  return args[index];
}

std::shared_ptr<Element> element(std::string (*fn)(State&, Args)) { return std::make_shared<ElementFunc>(fn); }

}  // namespace

SpeedSampler& getSpeedObj(State& state) {
  ProgressBar& bar = state.bar();
  std::any held = bar.Get(elementKey::speedObjectKey);
  // Both "speed" and "rtime" come here, so they feed and read one sampler. The reference stays
  // valid because the bar's entry holds the sampler too.
  if (auto* kept = std::any_cast<std::shared_ptr<SpeedSampler>>(&held)) return **kept;
  auto obj = std::make_shared<SpeedSampler>(SpeedSampler::Rules{});
  bar.Set(elementKey::speedObjectKey, obj);
  return *obj;
}

std::string anyText(const std::any& value) {
  // any_cast matches the exact type and converts nothing, so each type needs its own branch; a
  // float or an unsigned int has none and gives an empty text.
  if (auto* s = std::any_cast<std::string>(&value)) return *s;
  if (auto* c = std::any_cast<const char*>(&value)) return *c;
  if (auto* b = std::any_cast<bool>(&value)) return *b ? "true" : "false";
  if (auto* i = std::any_cast<int>(&value)) return std::to_string(*i);
  if (auto* l = std::any_cast<long>(&value)) return std::to_string(*l);
  if (auto* ll = std::any_cast<long long>(&value)) return std::to_string(*ll);
  if (auto* u = std::any_cast<unsigned long>(&value)) return std::to_string(*u);
  if (auto* d = std::any_cast<double>(&value)) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, *d);
    return std::string(buf, r.ptr);
  }
  return std::string();
}

std::vector<std::tuple<std::string, std::shared_ptr<Element>, bool>> builtinElements() {
  return {
      {"percent", element(percentElement), false}, {"counters", element(countersElement), false},
      {"bar", element(barElement), true},          {"speed", element(speedElement), false},
      {"rtime", element(rtimeElement), false},     {"etime", element(etimeElement), false},
      {"string", element(stringElement), false},   {"cycle", element(cycleElement), false},
  };
}

}  // namespace progressbar
