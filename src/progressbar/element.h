#pragma once
// Bar elements and the process-wide tables templates are compiled against: the element
// registry (guarded by its own mutex), TemplateFuncs (filled at start-up, before any
// template is compiled; no lock) and the cache of compiled templates by text.

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "assist/error.h"
#include "progressbar/state.h"
#include "progressbar/template.h"

namespace progressbar {

// A part of a bar's line, computed at each render from the render's State.
class Element {
 public:
  virtual ~Element() = default;
  // The element's text for this render.
  virtual std::string ProgressElement(State& state, std::span<const std::string> args) = 0;
};

// An Element that is one function.
class ElementFunc final : public Element {
 public:
  using Fn = std::function<std::string(State&, std::span<const std::string>)>;
  explicit ElementFunc(Fn fn) : fn_(std::move(fn)) {}
  std::string ProgressElement(State& state, std::span<const std::string> args) override { return fn_(state, args); }

 private:
  Fn fn_;
};

// The placeholder an adaptive element leaves in the first pass of a render.
inline constexpr std::string_view kAdaptivePlaceholder = "%_ad_el_%";

// Registers element under name (replacing an element of that name) for templates compiled
// afterwards; an adaptive element is wrapped by adaptiveWrap first.
void RegisterElement(const std::string& name, std::shared_ptr<Element> element, bool adaptive);
// An element that owes its text: it queues element with its arguments on the State's recalc
// list and returns the placeholder; the render calls the queued function with the width set.
std::shared_ptr<Element> adaptiveWrap(std::shared_ptr<Element> element);

// The process-wide template functions (colours, "rnd", "rndcolor"); add to it only before
// any template is compiled.
FuncMap& TemplateFuncs();
// The compiled template of text, compiled once per process and cached; an error when text
// does not compile (nothing is cached then).
assist::Result<std::shared_ptr<const Template>> getTemplate(std::string_view text);
// TemplateFuncs with every registered element added as a function of its name (an element
// overrides a function of the same name).
FuncMap fillTemplateFuncs();

// Element arguments with the defaulting rules every element uses.
class argsHelper {
 public:
  explicit argsHelper(std::span<const std::string> args) : args_(args) {}
  // Argument n when it exists (even empty), else def.
  std::string getOr(size_t n, std::string_view def) const;
  // Argument n when it exists and is not empty, else def.
  std::string getNotEmptyOr(size_t n, std::string_view def) const;
  size_t size() const { return args_.size(); }

 private:
  std::span<const std::string> args_;
};

}  // namespace progressbar
