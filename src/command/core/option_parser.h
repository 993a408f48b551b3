#pragma once
// The command-line option parser every command uses: named truth-value, whole-number and text
// options bound to caller-owned variables. Its rules are the ones users of this program know:
// "-name" or "--name"; "-name=value" or "-name value" for numbers and texts; "-name" alone or
// "-name=value" for truth values; parsing stops at the first argument that is not an option,
// at a lone "-", or after "--" (dropped). Everything from there on is the positional list.
// The same parser can parse a later slice of the command line again: bound values stay unless
// the new slice sets them, and the positional list is replaced.

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assist/error.h"

namespace command {

// The failure of "-h" or "-help" when no such option is defined; its text is the message.
extern const assist::Sentinel HelpRequestedError;

class OptionParser {
 public:
  // A parser whose name is `name` (the program name; kept for the caller's usage lines).
  explicit OptionParser(std::string name);
  ~OptionParser();
  OptionParser(const OptionParser&) = delete;
  OptionParser& operator=(const OptionParser&) = delete;

  // Defines the truth-value option `name` bound to *target, which is set to `def` now.
  void boolVar(bool* target, std::string name, bool def, std::string usage);
  // Defines the whole-number option `name` bound to *target, which is set to `def` now.
  void intVar(int64_t* target, std::string name, int64_t def, std::string usage);
  // Defines the text option `name` bound to *target, which is set to `def` now.
  void stringVar(std::string* target, std::string name, std::string def, std::string usage);

  // Refuses a second occurrence of the defined option `name` in the parses of this parser (one
  // command line, read in slices): its field holds one value, and a later one would replace the
  // first without a word. The failure says so, with `why` (such as "only one pattern is kept").
  void refuseRepeats(std::string_view name, std::string why);

  // Parses `args` (no program name or command key in front); the first failure is returned
  // with the text users see, and the options read before it keep their new values.
  assist::Status parse(std::span<const std::string> args);
  // The positional list of the last parse (empty before any).
  const std::vector<std::string>& args() const { return positional_; }
  // The parser's name.
  const std::string& name() const { return name_; }
  // True when an option of this name is defined.
  bool defined(std::string_view name) const;
  // The usage text given for `name` (empty when the option is not defined).
  std::string usage(std::string_view name) const;

 private:
  struct Option;
  void define(std::string name, std::unique_ptr<Option> option);
  // Parses the option at args[i]; sets `stop` when args[i] begins the positional list.
  assist::Status parseOne(std::span<const std::string> args, size_t& i, bool& stop);

  std::string name_;
  std::map<std::string, std::unique_ptr<Option>, std::less<>> options_;
  std::vector<std::string> positional_;
};

// Looks in a positional list for an option the parser did not reach: the first argument that,
// trimmed of blanks, equals `name` takes the next argument (untrimmed) as its value when that
// one is empty or does not begin with "-"; the first that begins with `prefix` gives the rest of
// the trimmed argument. No match gives an empty value. A `name` without a usable value fails
// with "The config <label> is not set correctly!".
assist::Result<std::string> findPositionalValue(std::span<const std::string> positional, std::string_view name,
                                                std::string_view prefix, std::string_view label);

// The configuration path and credential options as they were given on the command line.
struct CommonOptionValues {
  std::string configUrl;  // -config
  std::string ak;         // -i
  std::string sk;         // -k
  std::string token;      // -t
  std::string endpoint;   // -e
};

// Fills each still-empty field of `values` from options written among the positional
// arguments: -config ("url"), -i ("Access key"), -k ("Secrete key"), -t ("Secrete token") and
// -e ("Endpoint"), in this order; the first value without a usable argument fails with the
// text of findPositionalValue and stops the search.
assist::Status findCommonOptionsInPositional(std::span<const std::string> positional, CommonOptionValues& values);

}  // namespace command
