/*
 * Compiles template text into a list of nodes, each plain text or a pipeline of commands, and runs
 * that list to build a line. The parser goes through the text once with pos_ as the cursor its
 * methods share: parse separates text from actions, action splits an action at "|", command
 * resolves a name and collects its operands, and quoted decodes a string. The first error ends the
 * compilation. The nodes own copies of their texts and functions, so execute needs neither the
 * parser nor the function map.
 */
#include "progressbar/template.h"

#include <cctype>

namespace progressbar {

std::string joinValues(std::span<const TemplateValue> values) {
  std::string out;
  bool prevText = true;
  for (size_t i = 0; i < values.size(); ++i) {
    bool isText = std::holds_alternative<std::string>(values[i]);
    // Two States give "<State> <State>", while a State followed by "a" gives "<State>a".
    if (i > 0 && !isText && !prevText) out.push_back(' ');
    out += isText ? std::get<std::string>(values[i]) : "<State>";
    prevText = isText;
  }
  return out;
}

class Template::Parser {
 public:
  Parser(std::string_view text, const FuncMap& funcs) : text_(text), funcs_(funcs) {}

  assist::Status parse(std::vector<Node>& nodes) {
    while (pos_ < text_.size()) {
      size_t open = text_.find("{{", pos_);
      if (open == std::string_view::npos) {
        nodes.push_back(Node{std::string(text_.substr(pos_)), {}});
        break;
      }
      if (open > pos_) nodes.push_back(Node{std::string(text_.substr(pos_, open - pos_)), {}});
      pos_ = open + 2;
      if (text_.substr(pos_).starts_with("/*")) {
        size_t end = text_.find("*/}}", pos_);
        if (end == std::string_view::npos) return error("unclosed comment");
        pos_ = end + 4;
        continue;
      }
      Node node;
      // action refuses an empty "{{}}", so this node's pipeline is never empty. execute relies on
      // that to tell actions from text.
      if (auto s = action(node.pipeline); !s) return s;
      nodes.push_back(std::move(node));
    }
    return {};
  }

 private:
  assist::Status error(const std::string& what) const {
    int line = 1;
    // The line is counted from the newlines before the cursor: after two of them the message says
    // 3.
    for (size_t i = 0; i < pos_ && i < text_.size(); ++i) line += text_[i] == '\n' ? 1 : 0;
    return assist::fail("template: bar:" + std::to_string(line) + ": " + what);
  }

  void skipSpace() {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  }

  bool atClose() const { return text_.substr(pos_).starts_with("}}"); }

  static bool identChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

  // One action after "{{": commands separated by "|", up to "}}".
  assist::Status action(std::vector<Command>& pipeline) {
    while (true) {
      skipSpace();
      if (pos_ >= text_.size()) return error("unclosed action");
      // Reached at the start of an action or right after a "|", so a pipeline that already has
      // commands means a trailing "|", as in "{{a | }}".
      if (atClose()) {
        if (pipeline.empty()) return error("missing value for command");
        return error("missing command after \"|\"");
      }
      Command cmd;
      if (auto s = command(cmd); !s) return s;
      pipeline.push_back(std::move(cmd));
      skipSpace();
      if (pos_ >= text_.size()) return error("unclosed action");
      if (atClose()) {
        pos_ += 2;
        return {};
      }
      if (text_[pos_] != '|') return error(std::string("unexpected \"") + text_[pos_] + "\" in command");
      ++pos_;
    }
  }

  assist::Status command(Command& cmd) {
    size_t start = pos_;
    while (pos_ < text_.size() && identChar(text_[pos_])) ++pos_;
    // The caller has checked that a character is left, so text_[start] exists. Digits may appear
    // in a name but not begin it.
    if (pos_ == start || std::isdigit(static_cast<unsigned char>(text_[start]))) {
      return error(std::string("unexpected \"") + text_[start] + "\" in command");
    }
    cmd.name = std::string(text_.substr(start, pos_ - start));
    auto fn = funcs_.find(cmd.name);
    if (fn == funcs_.end()) return error("function \"" + cmd.name + "\" not defined");
    cmd.fn = fn->second;
    while (true) {
      size_t before = pos_;
      skipSpace();
      // The "|" or "}}" is left in place for action to handle.
      if (pos_ >= text_.size() || atClose() || text_[pos_] == '|') return {};
      // Operands need space before them: a name directly followed by a quote is refused.
      if (pos_ == before) return error(std::string("unexpected \"") + text_[pos_] + "\" in operand");
      Operand op;
      // Only a lone "." stands for the State; ".name" falls through to the error below.
      if (text_[pos_] == '.' && (pos_ + 1 >= text_.size() || !identChar(text_[pos_ + 1]))) {
        op.dot = true;
        ++pos_;
      } else if (text_[pos_] == '"') {
        if (auto s = quoted(op.text); !s) return s;
      } else {
        return error(std::string("unexpected \"") + text_[pos_] + "\" in operand");
      }
      cmd.operands.push_back(std::move(op));
    }
  }

  assist::Status quoted(std::string& out) {
    ++pos_;
    while (pos_ < text_.size()) {
      char c = text_[pos_++];
      if (c == '"') return {};
      // A raw line break ends the string as unterminated; a newline has to be written as \n.
      if (c == '\n') break;
      if (c == '\\' && pos_ < text_.size()) {
        char e = text_[pos_++];
        switch (e) {
          case 'n': out.push_back('\n'); break;
          case 't': out.push_back('\t'); break;
          case 'r': out.push_back('\r'); break;
          case '\\': out.push_back('\\'); break;
          case '"': out.push_back('"'); break;
          case 'x': {
            auto hex = [](char h) { return std::isxdigit(static_cast<unsigned char>(h)) != 0; };
            // Exactly two hex digits are required: \x1b becomes the single byte 27, and a digit
            // after it is ordinary text.
            if (pos_ + 1 >= text_.size() || !hex(text_[pos_]) || !hex(text_[pos_ + 1])) {
              return error("bad \\x escape in quoted string");
            }
            out.push_back(static_cast<char>(std::stoi(std::string(text_.substr(pos_, 2)), nullptr, 16)));
            pos_ += 2;
            break;
          }
          default: return error(std::string("unknown escape \\") + e + " in quoted string");
        }
        continue;
      }
      out.push_back(c);
    }
    return error("unterminated quoted string");
  }

  std::string_view text_;
  const FuncMap& funcs_;
  size_t pos_ = 0;
};

assist::Result<std::shared_ptr<const Template>> Template::compile(std::string_view text, const FuncMap& funcs) {
  auto t = std::make_shared<Template>();
  t->text_ = std::string(text);
  Parser parser(t->text_, funcs);
  if (auto s = parser.parse(t->nodes_); !s) return assist::fail(s.error());
  return std::shared_ptr<const Template>(std::move(t));
}

assist::Status Template::execute(State* data, std::string& out) const {
  std::vector<TemplateValue> args;
  for (const Node& node : nodes_) {
    if (node.pipeline.empty()) {
      out += node.text;
      continue;
    }
    std::string result;
    bool first = true;
    for (const Command& cmd : node.pipeline) {
      args.clear();
      for (const Operand& op : cmd.operands) {
        if (op.dot) {
          args.emplace_back(data);
        } else {
          args.emplace_back(op.text);
        }
      }
      // For "{{a . | b "x"}}" b receives "x" first and then the text of a.
      if (!first) args.emplace_back(std::move(result));
      auto r = cmd.fn(args);
      // Output of earlier nodes stays in out on failure, so the caller has to discard it, as
      // renderLocked does.
      if (!r) return assist::fail(assist::Error::wrap("template: bar: error calling " + cmd.name, r.error()));
      result = std::move(*r);
      first = false;
    }
    out += result;
  }
  return {};
}

}  // namespace progressbar
