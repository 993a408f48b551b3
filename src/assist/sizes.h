#pragma once
// Size and count texts: reading "10MB"-style sizes, writing byte and item counts in short form.

#include <cstdint>
#include <string>
#include <string_view>

#include "assist/error.h"

namespace assist {

// Bytes of a size text: a whole number with an optional unit "B", "KB", "MB", "GB" or "TB"
// (steps of 1024, any case, blanks around allowed); a parse error or overflow is an error.
Result<int64_t> TranslateToInt64(std::string_view text);
// count in short form: below 1024 the number, else two decimals and "K", "M", "G" or "T"; then suffix.
std::string normalizeBytes(int64_t count, std::string_view suffix);
// normalizeBytes(count, "B").
std::string NormalizeBytes(int64_t count);
// count in short form: below 1000 the number, else two decimals and "K", "Mln" or "Bln"; then suffix.
std::string NormalizeCount(int64_t count, std::string_view suffix);

}  // namespace assist
