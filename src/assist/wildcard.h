#pragma once
// Wildcard patterns ("*" any text, "?" one character, "\*" and "\?" literal) as regular expressions.

#include <re2/re2.h>

#include <memory>
#include <string>
#include <string_view>

#include "assist/error.h"

namespace assist {

// text with each of \ ^ $ . + { } ( ) [ ] | preceded by a backslash ("?" and "*" untouched).
std::string SanitizeInput(std::string_view text);
// The anchored expression text of a wildcard pattern: "^...$" with "?" as "." and "*" as ".*?".
std::string AdaptWildcards(std::string_view pattern);
// AdaptWildcards(pattern) compiled (case-sensitive, "." does not match a line feed).
Result<std::unique_ptr<RE2>> CompileWildcardInput(std::string_view pattern);

}  // namespace assist
