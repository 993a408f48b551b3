#pragma once
// printf-style formatting of texts that come from the catalog or from callers at run time. Widths
// count characters (Unicode code points), not bytes, so Chinese descriptions line up in columns.
// Verbs: %s and %v (the value's text), %d (a whole number), %q (a double-quoted text), %% (a
// percent sign); flags "-" (left-align) and a decimal width. A verb without its argument prints
// "%!<verb>(MISSING)".

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

namespace i18n {

// One formatting argument: a text or a whole number.
class FormatArg {
 public:
  FormatArg(std::string_view s) : text_(s) {}  // NOLINT: implicit by design
  FormatArg(const std::string& s) : text_(s) {}  // NOLINT
  FormatArg(const char* s) : text_(s ? s : "") {}  // NOLINT
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
  FormatArg(T n) : isNumber_(true), number_(static_cast<std::int64_t>(n)) {}  // NOLINT
  FormatArg(bool b) : text_(b ? "true" : "false") {}  // NOLINT

  // The argument as %s/%v shows it.
  std::string text() const;
  bool isNumber() const { return isNumber_; }
  std::int64_t number() const { return number_; }

 private:
  std::string text_;
  bool isNumber_ = false;
  std::int64_t number_ = 0;
};

// The format filled with the arguments.
std::string format(std::string_view fmt, std::initializer_list<FormatArg> args);

// Number of characters (UTF-8 code points) in a text.
std::size_t charCount(std::string_view s);

}  // namespace i18n
