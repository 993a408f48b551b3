#pragma once
// The engine's own elements, registered when the engine starts, in this order: "percent",
// "counters", "bar" (adaptive), "speed", "rtime", "etime", "string", "cycle".

#include <any>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "progressbar/element.h"

namespace progressbar {

class SpeedSampler;

// The built-in elements as (name, element, adaptive), in registration order.
std::vector<std::tuple<std::string, std::shared_ptr<Element>, bool>> builtinElements();
// The bar's moving-rate object of "speed" and "rtime", made on first use.
SpeedSampler& getSpeedObj(State& state);
// The plain text form of a value kept in a bar's vars (texts, numbers, booleans; else empty).
std::string anyText(const std::any& value);

}  // namespace progressbar
