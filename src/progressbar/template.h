#pragma once
// The bar templates' small template language: text copied as is, and actions "{{ ... }}" that
// call functions by name with the bar's State as "." and double-quoted text arguments;
// "a | b" passes the result of a as the last argument of b. Names are resolved when the
// template is compiled: an unknown name is a compile error.

#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "assist/error.h"

namespace progressbar {

struct State;

// A value handed to a template function: the State (".") or a text.
using TemplateValue = std::variant<State*, std::string>;
// A template function: its arguments in order to its text, or an execution error.
using TemplateFunc = std::function<assist::Result<std::string>(std::span<const TemplateValue>)>;
// Functions by name.
using FuncMap = std::map<std::string, TemplateFunc, std::less<>>;

// The plain text forms of values joined, with a space between two neighbours only when
// neither is a text (a State's form is "<State>").
std::string joinValues(std::span<const TemplateValue> values);

class Template {
 public:
  // text compiled against funcs; a malformed text or an unknown name is an error.
  static assist::Result<std::shared_ptr<const Template>> compile(std::string_view text, const FuncMap& funcs);
  // Appends the template's output for data to out; the first failing function is the error.
  assist::Status execute(State* data, std::string& out) const;
  // The text the template was compiled from.
  const std::string& text() const { return text_; }

 private:
  struct Operand {
    bool dot = false;
    std::string text;
  };
  struct Command {
    std::string name;
    TemplateFunc fn;
    std::vector<Operand> operands;
  };
  struct Node {
    std::string text;                // copied text, when pipeline is empty
    std::vector<Command> pipeline;   // an action
  };
  class Parser;

  std::string text_;
  std::vector<Node> nodes_;
};

}  // namespace progressbar
