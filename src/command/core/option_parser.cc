/*
 * Parses command-line options into variables the caller owns. Definitions come first: each writes
 * its default to the target and files an Option under its name. parse then calls parseOne
 * repeatedly, which advances a shared index and either stores one value, fails, or signals that
 * the positional list starts. The seen marks live in the options, not in a parse, so they carry
 * over to later slices. The two free functions at the end search such a positional list for
 * options that were written too late to be parsed.
 */
#include "command/core/option_parser.h"

#include <charconv>
#include <optional>
#include <stdexcept>
#include <system_error>

#include <utf8proc.h>

#include "assist/strings.h"

namespace command {

const assist::Sentinel HelpRequestedError{"flag: help requested"};

namespace {

// The reasons a value is refused, as users see them.
constexpr std::string_view kParseError = "parse error";
constexpr std::string_view kRangeError = "value out of range";

// Gives lead plus exactly two lower-case hex digits of the low byte: 0x1B with "\x" becomes
// "\x1b".
std::string hexByte(unsigned v, std::string_view lead) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(lead);
  out += kHex[(v >> 4) & 0xF];
  out += kHex[v & 0xF];
  return out;
}

// The text between double quotes, with quotes, backslashes and control characters escaped.
std::string quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; ++i; continue;
      case '\\': out += "\\\\"; ++i; continue;
      case '\a': out += "\\a"; ++i; continue;
      case '\b': out += "\\b"; ++i; continue;
      case '\f': out += "\\f"; ++i; continue;
      case '\n': out += "\\n"; ++i; continue;
      case '\r': out += "\\r"; ++i; continue;
      case '\t': out += "\\t"; ++i; continue;
      case '\v': out += "\\v"; ++i; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      out += hexByte(c, "\\x");
      ++i;
      continue;
    }
    utf8proc_int32_t cp = 0;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                              static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    if (n <= 0) {  // a byte that is not valid UTF-8
      out += hexByte(c, "\\x");
      ++i;
      continue;
    }
    auto len = static_cast<size_t>(n);
    if (cp >= 0x80 && cp < 0xA0) {  // C1 control
      out += hexByte(static_cast<unsigned>(cp), "\\u00");
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  out += '"';
  return out;
}

}  // namespace

// The target's type is erased; kind alone decides which cast parseOne applies, so the two must
// agree. The variable must stay alive for as long as the parser may parse.
struct OptionParser::Option {
  enum class Kind { kBool, kInt, kText } kind;
  void* target;
  std::string usage;
  std::optional<std::string> onlyOnce;  // why a second occurrence is refused
  bool seen = false;
};

namespace {

// The truth values users may write, as the platform's parser knows them.
std::expected<bool, std::string_view> parseBool(std::string_view t) {
  for (std::string_view yes : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (t == yes) return true;
  }
  for (std::string_view no : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (t == no) return false;
  }
  return std::unexpected(kParseError);
}

// A decimal whole number with an optional sign, in the 64-bit range.
std::expected<int64_t, std::string_view> parseInt(std::string_view t) {
  std::string_view digits = t;
  bool negative = false;
  // The sign is taken off by hand because from_chars does not accept a leading "+".
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::unexpected(kParseError);
  // Checking each character first makes "12x", "--5" and " 5" parse errors, so that only a
  // well-formed number can be reported as out of range.
  for (char c : digits) {
    if (c < '0' || c > '9') return std::unexpected(kParseError);
  }
  // Parse with the sign so that the most negative value is in range.
  std::string signed_text = negative ? "-" + std::string(digits) : std::string(digits);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), v);
  if (ec == std::errc::result_out_of_range) return std::unexpected(kRangeError);
  if (ec != std::errc() || end != signed_text.data() + signed_text.size()) return std::unexpected(kParseError);
  return v;
}

}  // namespace

OptionParser::OptionParser(std::string name) : name_(std::move(name)) {}
// Defined here because destroying the map of unique_ptr needs the complete Option type, which the
// header only declares.
OptionParser::~OptionParser() = default;

void OptionParser::define(std::string name, std::unique_ptr<Option> option) {
  // parseOne cuts a name at its first "=" and refuses a third dash, so such names could not be
  // matched on a command line. A bad definition is a programming error, hence the exception
  // instead of a Status.
  if (name.empty() || name[0] == '-' || name.find('=') != std::string::npos) {
    throw std::logic_error("bad option name: " + name);
  }
  // The name is copied into the map, not moved, because the message below still needs it.
  if (!options_.emplace(name, std::move(option)).second) {
    throw std::logic_error(name_ + " option redefined: " + name);
  }
}

void OptionParser::boolVar(bool* target, std::string name, bool def, std::string usage) {
  *target = def;
  define(std::move(name), std::make_unique<Option>(Option{Option::Kind::kBool, target, std::move(usage), std::nullopt, false}));
}

void OptionParser::intVar(int64_t* target, std::string name, int64_t def, std::string usage) {
  *target = def;
  define(std::move(name), std::make_unique<Option>(Option{Option::Kind::kInt, target, std::move(usage), std::nullopt, false}));
}

void OptionParser::stringVar(std::string* target, std::string name, std::string def, std::string usage) {
  *target = std::move(def);
  define(std::move(name), std::make_unique<Option>(Option{Option::Kind::kText, target, std::move(usage), std::nullopt, false}));
}

// The option must be defined before this call. An occurrence parsed earlier already counts, since
// seen is set whether or not repeats are refused.
void OptionParser::refuseRepeats(std::string_view name, std::string why) {
  auto it = options_.find(name);
  if (it == options_.end()) throw std::logic_error("undefined option refuses repeats: " + std::string(name));
  it->second->onlyOnce = std::move(why);
}

bool OptionParser::defined(std::string_view name) const { return options_.find(name) != options_.end(); }

std::string OptionParser::usage(std::string_view name) const {
  auto it = options_.find(name);
  return it == options_.end() ? std::string() : it->second->usage;
}

// The old positional list is cleared first, so it is empty after a failure too.
assist::Status OptionParser::parse(std::span<const std::string> args) {
  positional_.clear();
  size_t i = 0;
  while (i < args.size()) {
    bool stop = false;
    if (auto st = parseOne(args, i, stop); !st) return st;
    if (stop) break;
  }
  // Here i is the first argument not consumed. With a truth-value option r, the arguments "-r",
  // "a", "-x" leave "a", "-x": options after a positional argument are not parsed.
  positional_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return {};
}

// On entry i must be a valid index. An argument that starts the positional list leaves i on it,
// while "--" moves i past itself; an option moves i past its name and any separate value.
assist::Status OptionParser::parseOne(std::span<const std::string> args, size_t& i, bool& stop) {
  const std::string& s = args[i];
  if (s.size() < 2 || s[0] != '-') {  // a positional argument, or a lone "-"
    stop = true;
    return {};
  }
  size_t dashes = 1;
  if (s[1] == '-') {
    dashes = 2;
    if (s.size() == 2) {  // "--" ends the options and is dropped
      ++i;
      stop = true;
      return {};
    }
  }
  std::string_view name = std::string_view(s).substr(dashes);
  // Refuses "---x", "-=x" and "--=x"; a lone "-" and "--" were handled above.
  if (name.empty() || name[0] == '-' || name[0] == '=') return assist::fail("bad flag syntax: " + s);
  ++i;

  bool hasValue = false;
  std::string_view value;
  // Only the first "=" splits: "-f=a=b" gives "a=b". "-f=" counts as having a value, the empty
  // text, so the next argument is not taken.
  if (size_t eq = name.find('='); eq != std::string_view::npos) {
    value = name.substr(eq + 1);
    name = name.substr(0, eq);
    hasValue = true;
  }
  auto it = options_.find(name);
  if (it == options_.end()) {
    // Reached only after the lookup failed, so a defined "help" or "h" option takes precedence.
    if (name == "help" || name == "h") return assist::fail(HelpRequestedError);
    return assist::fail("flag provided but not defined: -" + std::string(name));
  }
  Option& opt = *it->second;
  if (opt.onlyOnce && opt.seen) {
    return assist::fail("flag provided more than once: -" + std::string(name) + ", " + *opt.onlyOnce);
  }
  // Set before the value is checked, so an occurrence whose value is refused counts as well.
  opt.seen = true;

  // The next argument is not looked at: "-r false" sets r to true and leaves "false" to start the
  // positional list. Turning it off takes "-r=false".
  if (opt.kind == Option::Kind::kBool && !hasValue) {  // a truth value alone means true
    *static_cast<bool*>(opt.target) = true;
    return {};
  }
  if (!hasValue) {
    if (i >= args.size()) return assist::fail("flag needs an argument: -" + std::string(name));
    value = args[i++];  // taken whatever it is, even when it begins with a dash
  }

  // Reached by truth values with "=" and by numbers and texts. Success returns inside the switch,
  // so the code after it handles only refused values and the target keeps what it had.
  std::string_view refused;
  switch (opt.kind) {
    case Option::Kind::kText:
      *static_cast<std::string*>(opt.target) = std::string(value);
      return {};
    case Option::Kind::kBool:
      if (auto v = parseBool(value)) {
        *static_cast<bool*>(opt.target) = *v;
        return {};
      } else {
        refused = v.error();
      }
      break;
    case Option::Kind::kInt:
      if (auto v = parseInt(value)) {
        *static_cast<int64_t*>(opt.target) = *v;
        return {};
      } else {
        refused = v.error();
      }
      break;
  }
  bool isBool = opt.kind == Option::Kind::kBool;
  // A whole-number option p given "abc" fails with: invalid value "abc" for flag -p: parse error.
  return assist::fail(std::string(isBool ? "invalid boolean value " : "invalid value ") + quote(value) +
                      (isBool ? " for -" : " for flag -") + std::string(name) + ": " + std::string(refused));
}

assist::Result<std::string> findPositionalValue(std::span<const std::string> positional, std::string_view name,
                                                std::string_view prefix, std::string_view label) {
  for (size_t i = 0; i < positional.size(); ++i) {
    std::string_view arg = assist::TrimSpace(positional[i]);
    if (arg == name) {
      // A following argument that begins with a dash is taken for another option, unlike in
      // parseOne: "-i", "-k" fails here, while "-i", "" gives an empty value.
      if (i + 1 < positional.size() && (positional[i + 1].empty() || positional[i + 1][0] != '-')) {
        return positional[i + 1];
      }
      return assist::fail("The config " + std::string(label) + " is not set correctly!");
    }
    // With prefix "-i=", the argument "-i=abc" gives "abc". The earliest match in either form
    // wins, and later ones are not examined.
    if (arg.starts_with(prefix)) return std::string(arg.substr(prefix.size()));
  }
  return std::string();
}

assist::Status findCommonOptionsInPositional(std::span<const std::string> positional, CommonOptionValues& values) {
  struct Search {
    std::string* field;
    std::string_view name, prefix, label;
  };
  const Search searches[] = {
      {&values.configUrl, "-config", "-config=", "url"},
      {&values.ak, "-i", "-i=", "Access key"},
      {&values.sk, "-k", "-k=", "Secrete key"},
      {&values.token, "-t", "-t=", "Secrete token"},
      {&values.endpoint, "-e", "-e=", "Endpoint"},
  };
  for (const Search& s : searches) {
    // A value already present wins over one among the positional arguments, and its option is then
    // not checked for a missing value. Fields filled before a failure keep their values.
    if (!s.field->empty()) continue;
    auto v = findPositionalValue(positional, s.name, s.prefix, s.label);
    if (!v) return assist::fail(v.error());
    *s.field = std::move(*v);
  }
  return {};
}

}  // namespace command
