/*
 * Links element names in template texts to code. The registry starts with the built-in elements
 * and RegisterElement adds to it; getTemplate compiles a text against the colour functions plus
 * the registry and caches the result. At render time elementFunc checks the template's values and
 * calls the element with them. An adaptive element answers with a placeholder and queues its real
 * work on the State, to run once the width is known.
 */
#include "progressbar/element.h"

#include <map>
#include <mutex>
#include <random>

#include "progressbar/builtin_elements.h"
#include "progressbar/color.h"

namespace progressbar {
namespace {

struct Registry {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<Element>, std::less<>> elements;
};

Registry& registry() {
  // Allocated and never destroyed, so the elements stay usable while other statics are torn down
  // at exit.
  static Registry* r = [] {
    auto* fresh = new Registry;
    for (auto& [name, element, adaptive] : builtinElements()) {
      fresh->elements[name] = adaptive ? adaptiveWrap(element) : element;
    }
    return fresh;
  }();
  return *r;
}

struct Cache {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<const Template>, std::less<>> templates;
};

Cache& cache() {
  static Cache c;
  return c;
}

int randomBelow(int n) {
  // One engine per thread, so renders on different threads need no lock here.
  thread_local std::mt19937 engine{std::random_device{}()};
  return std::uniform_int_distribution<int>(0, n - 1)(engine);
}

TemplateFunc colourFunc(int code) {
  return [code](std::span<const TemplateValue> values) -> assist::Result<std::string> {
    return colorize(code, joinValues(values));
  };
}

// An element as a template function: "." first, then texts.
TemplateFunc elementFunc(const std::string& name, std::shared_ptr<Element> element) {
  return [name, element](std::span<const TemplateValue> values) -> assist::Result<std::string> {
    // The State arrives as the template's ".", so an element written without it gives an error
    // instead of a call.
    if (values.empty() || !std::holds_alternative<State*>(values[0])) {
      return assist::fail("wrong arguments for " + name + ": the first must be \".\"");
    }
    std::vector<std::string> args;
    for (size_t i = 1; i < values.size(); ++i) {
      if (!std::holds_alternative<std::string>(values[i])) {
        return assist::fail("wrong arguments for " + name + ": argument " + std::to_string(i) + " is not a text");
      }
      args.push_back(std::get<std::string>(values[i]));
    }
    return element->ProgressElement(*std::get<State*>(values[0]), args);
  };
}

}  // namespace

void RegisterElement(const std::string& name, std::shared_ptr<Element> element, bool adaptive) {
  if (adaptive) element = adaptiveWrap(std::move(element));
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  r.elements[name] = std::move(element);
}

std::shared_ptr<Element> adaptiveWrap(std::shared_ptr<Element> element) {
  return std::make_shared<ElementFunc>([element](State& state, std::span<const std::string> args) {
    // Copied because args is a view of the caller's list, which is gone by the time the queued
    // function runs.
    std::vector<std::string> captured(args.begin(), args.end());
    state.recalc.push_back([element, captured](State& s) {
      // The flag is on just for this call, so elements rendered outside the queue see it off.
      s.adaptive = true;
      std::string text = element->ProgressElement(s, captured);
      s.adaptive = false;
      return text;
    });
    return std::string(kAdaptivePlaceholder);
  });
}

FuncMap& TemplateFuncs() {
  static FuncMap funcs = [] {
    FuncMap f;
    const char* names[] = {"black", "red", "green", "yellow", "blue", "magenta", "cyan", "white"};
    // The order of names fixes the codes: black is 30, red 31, and so on to white at 37.
    for (int i = 0; i < 8; ++i) f[names[i]] = colourFunc(30 + i);
    f["rndcolor"] = [](std::span<const TemplateValue> values) -> assist::Result<std::string> {
      // Draws from 30 to 36, so white is not among the random colours.
      return colorize(30 + randomBelow(7), joinValues(values));
    };
    f["rnd"] = [](std::span<const TemplateValue> values) -> assist::Result<std::string> {
      if (values.empty()) return std::string();
      const TemplateValue& pick = values[static_cast<size_t>(randomBelow(static_cast<int>(values.size())))];
      return joinValues(std::span<const TemplateValue>(&pick, 1));
    };
    return f;
  }();
  return funcs;
}

FuncMap fillTemplateFuncs() {
  FuncMap funcs = TemplateFuncs();
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  for (const auto& [name, element] : r.elements) funcs[name] = elementFunc(name, element);
  return funcs;
}

assist::Result<std::shared_ptr<const Template>> getTemplate(std::string_view text) {
  Cache& c = cache();
  // Held through the compile, so two threads asking for the same new text compile it once. The
  // registry's mutex is taken inside this one; code holding the registry's must not call
  // getTemplate.
  std::lock_guard lock(c.mu);
  // A cached text is not compiled again, so an element registered later does not reach it.
  if (auto hit = c.templates.find(text); hit != c.templates.end()) return hit->second;
  auto compiled = Template::compile(text, fillTemplateFuncs());
  if (!compiled) return compiled;
  c.templates.emplace(std::string(text), *compiled);
  return compiled;
}

std::string argsHelper::getOr(size_t n, std::string_view def) const {
  return n < args_.size() ? args_[n] : std::string(def);
}

std::string argsHelper::getNotEmptyOr(size_t n, std::string_view def) const {
  return n < args_.size() && !args_[n].empty() ? args_[n] : std::string(def);
}

}  // namespace progressbar
