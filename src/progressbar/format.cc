/*
 * Fills a format from a list of typed arguments. formatText scans the text, collects flags, an
 * optional index, width and precision for each verb, and leaves the conversion to one, which hands
 * snprintf a rebuilt verb matching the argument's real type. Bad formats show up as marks in the
 * text, not as errors.
 */
#include "progressbar/format.h"

#include <charconv>
#include <cstdio>

namespace progressbar {
namespace {

std::string plain(const FormatArg& a) {
  if (auto* s = std::get_if<std::string>(&a)) return *s;
  if (auto* i = std::get_if<int64_t>(&a)) return std::to_string(*i);
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, std::get<double>(a));
  return std::string(buf, r.ptr);
}

// One verb with its printf flags, width and precision ("-08.2" and the like).
std::string one(char verb, const std::string& flags, const FormatArg& a) {
  char buf[512];
  std::string f = "%" + flags;
  // The length and verb given to snprintf must fit the type passed. A verb that does not suit its
  // argument, such as d with a double, falls through to the text form.
  if (verb == 'd' && std::holds_alternative<int64_t>(a)) {
    std::snprintf(buf, sizeof buf, (f + "lld").c_str(), static_cast<long long>(std::get<int64_t>(a)));
  } else if (verb == 'f' && !std::holds_alternative<std::string>(a)) {
    double v = std::holds_alternative<double>(a) ? std::get<double>(a) : static_cast<double>(std::get<int64_t>(a));
    std::snprintf(buf, sizeof buf, (f + "f").c_str(), v);
  } else {
    std::snprintf(buf, sizeof buf, (f + "s").c_str(), plain(a).c_str());
  }
  return buf;
}

}  // namespace

std::string formatText(std::string_view format, const std::vector<FormatArg>& args) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '%') {
      out.push_back('%');
      ++i;
      continue;
    }
    size_t j = i + 1;
    std::string flags;
    while (j < format.size() && std::string_view("-+ #0").find(format[j]) != std::string_view::npos) flags += format[j++];
    if (j < format.size() && format[j] == '[') {
      size_t close = format.find(']', j);
      if (close != std::string_view::npos) {
        int index = 0;
        std::from_chars(format.data() + j + 1, format.data() + close, index);
        // Verbs without an index carry on from here: after "%[1]s" a plain "%s" takes the second
        // argument. An index below 1 is ignored.
        if (index >= 1) next = static_cast<size_t>(index - 1);
        j = close + 1;
      }
    }
    while (j < format.size() && ((format[j] >= '0' && format[j] <= '9') || format[j] == '.')) flags += format[j++];
    // A format that ends inside a verb, such as "50%", gives "50%!(NOVERB)".
    if (j >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    char verb = format[j];
    if (next >= args.size()) {
      out += std::string("%!") + verb + "(MISSING)";
    } else {
      out += one(verb, flags, args[next++]);
    }
    // Leaves i on the verb, and the loop's own step moves past it.
    i = j;
  }
  return out;
}

}  // namespace progressbar
