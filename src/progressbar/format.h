#pragma once
// The small printf of element format arguments: verbs s, d, f and v with flags, width,
// precision and an explicit argument index ("%[1]s"), and "%%". A verb without its argument
// prints "%!<verb>(MISSING)".

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace progressbar {

using FormatArg = std::variant<std::string, int64_t, double>;

// format filled with args.
std::string formatText(std::string_view format, const std::vector<FormatArg>& args);

}  // namespace progressbar
