#include "command/task/filters.h"

#include <limits>

#include "assist/file_util.h"
#include "assist/strings.h"
#include "assist/time_util.h"
#include "assist/wildcard.h"
#include "command/core/console.h"
#include "command/core/option_parser.h"

namespace command {

namespace {

int64_t unixSeconds(std::chrono::system_clock::time_point t) {
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

// Compiles a wildcard option into target; prints the option's error line on failure.
bool compileOption(const std::string& text, std::shared_ptr<const RE2>& target, const char* which) {
  if (text.empty()) return true;
  auto re = assist::CompileWildcardInput(text);
  if (!re) {
    printLine(std::string("Error: The ") + which + " pattern [%s] is not well-formed, %s", text, re.error().text());
    return false;
  }
  target = std::shared_ptr<const RE2>(std::move(*re));
  return true;
}

}  // namespace

void NameTimeFilter::defineNamePatterns(OptionParser& fs) {
  fs.stringVar(&include, "include", "", "");
  fs.stringVar(&exclude, "exclude", "", "");
  for (const char* name : {"include", "exclude"}) fs.refuseRepeats(name, "only one pattern is kept");
}

void NameTimeFilter::resetFilters() {
  includeRegex.reset();
  excludeRegex.reset();
  gt = 0;
  lt = 0;
}

bool NameTimeFilter::checkInclude() { return compileOption(include, includeRegex, "include"); }

bool NameTimeFilter::checkExclude() { return compileOption(exclude, excludeRegex, "exclude"); }

bool NameTimeFilter::checkTimeRange() {
  if (timeRange.empty()) return true;
  std::vector<std::string_view> parts;
  std::string_view rest(timeRange);
  for (size_t at; (at = rest.find('-')) != std::string_view::npos; rest.remove_prefix(at + 1)) {
    parts.push_back(rest.substr(0, at));
  }
  parts.push_back(rest);
  if (parts.size() != 2) {
    printLine("Error: The timeRange pattern [%s] is not well-formed, must be time1-time2", timeRange);
    return false;
  }
  auto low = assist::Str2Timestamp(parts[0], 0);
  auto high = low ? assist::Str2Timestamp(parts[1], std::numeric_limits<int64_t>::max()) : low;
  if (!low || !high) {
    printLine("Error: The timeRange pattern [%s] is not well-formed, %s", timeRange,
           (!low ? low.error() : high.error()).text());
    return false;
  }
  if (*high < *low) {
    printLine("Error: The timeRange pattern [%s] is not well-formed, start time greater than end time.", timeRange);
    return false;
  }
  gt = *low;
  lt = *high;
  return true;
}

bool NameTimeFilter::matchInclude(std::string_view text) const {
  return includeRegex == nullptr || RE2::FullMatch(text, *includeRegex);
}

bool NameTimeFilter::matchExclude(std::string_view text) const {
  return excludeRegex != nullptr && RE2::FullMatch(text, *excludeRegex);
}

bool NameTimeFilter::matchLastModifiedTime(std::chrono::system_clock::time_point t) const {
  if (timeRange.empty()) return true;
  int64_t s = unixSeconds(t);
  return gt <= s && s <= lt;
}

bool NameTimeFilter::passesListing(std::string_view key, std::chrono::system_clock::time_point modified,
                                   std::string_view hiddenBase, bool matchFolder) const {
  if (key.ends_with('/') && !matchFolder) return true;
  std::string_view shown = key;
  if (shown.starts_with(hiddenBase)) shown.remove_prefix(hiddenBase.size());
  return !matchExclude(shown) && matchInclude(shown) && matchLastModifiedTime(modified);
}

bool NameTimeFilter::matchLastAccessTime(std::chrono::system_clock::time_point t) const {
  return matchLastModifiedTime(t);
}

bool NameTimeFilter::matchUploadTimeRange(const struct stat& info) const {
  if (at) return matchLastAccessTime(assist::GetFileAccessTime(&info));
  auto mtime = std::chrono::system_clock::time_point(std::chrono::seconds(info.st_mtim.tv_sec));
  return matchLastModifiedTime(mtime);
}

std::optional<FilterList> getFilterFromStrs(const std::vector<std::string>& patterns, bool include) {
  FilterList out;
  for (const auto& p : patterns) {
    if (p.empty()) continue;
    auto f = addFilter(include ? "--include" : "--exclude", p);
    if (!f) return std::nullopt;
    out.push_back(std::move(*f));
  }
  return out;
}

std::optional<filterOptionType> addFilter(std::string_view kind, std::string_view pattern) {
  std::string prepared = assist::ReplaceAll(pattern, "[!", "[^");
  if (prepared.find('/') != std::string::npos) return std::nullopt;
  return filterOptionType{std::string(kind), assist::ToLowerAscii(prepared)};
}

bool filterSingleStr(std::string_view text, std::string_view pattern, bool include) {
  size_t slash = text.rfind('/');
  std::string_view name = slash == std::string_view::npos ? text : text.substr(slash + 1);
  bool matched = shellNameMatch(pattern, name);
  return include ? matched : !matched;
}

bool matchFiltersForStr(std::string_view text, const FilterList& filters) {
  if (filters.empty()) return true;
  bool result = filterSingleStr(text, filters[0].pattern, filters[0].name == "--include");
  for (size_t i = 1; i < filters.size(); ++i) {
    if (filters[i].name == "--include") {
      if (filterSingleStr(text, filters[i].pattern, true)) result = true;
    } else if (!filterSingleStr(text, filters[i].pattern, false)) {
      result = false;
    }
  }
  return result;
}

std::vector<std::string> matchFiltersForStrs(const std::vector<std::string>& texts, const FilterList& filters) {
  std::vector<std::string> out;
  for (const auto& t : texts) {
    if (matchFiltersForStr(t, filters)) out.push_back(t);
  }
  return out;
}

bool doesSingleFileMatchPatterns(std::string_view text, const FilterList& filters) {
  return filters.empty() || matchFiltersForStr(text, filters);
}

// --- shell-style name matching -------------------------------------------------------------

namespace {

// One code point of s at i (an invalid byte stands for itself); advances i.
char32_t nextRune(std::string_view s, size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len <= 1 || i + static_cast<size_t>(len) > s.size()) {
    ++i;
    return b;
  }
  char32_t cp = b & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
    if ((c & 0xC0) != 0x80) {
      ++i;
      return b;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  i += static_cast<size_t>(len);
  return cp;
}

// One class member character at p[i] ("\" escapes the next); false when there is none.
bool classChar(std::string_view p, size_t& i, char32_t& out) {
  if (i >= p.size() || p[i] == '-' || p[i] == ']') return false;
  if (p[i] == '\\') {
    ++i;
    if (i >= p.size()) return false;
  }
  out = nextRune(p, i);
  return true;
}

// Matches the class starting after "[" at p[i] against c; i ends after "]". False on a malformed
// class (reported through ok).
bool matchClass(std::string_view p, size_t& i, char32_t c, bool& ok) {
  bool negated = i < p.size() && p[i] == '^';
  if (negated) ++i;
  bool matched = false;
  int members = 0;
  while (true) {
    if (i < p.size() && p[i] == ']' && members > 0) {
      ++i;
      break;
    }
    char32_t lo = 0;
    if (!classChar(p, i, lo)) {
      ok = false;
      return false;
    }
    char32_t hi = lo;
    if (i < p.size() && p[i] == '-') {
      ++i;
      if (!classChar(p, i, hi)) {
        ok = false;
        return false;
      }
    }
    if (lo <= c && c <= hi) matched = true;
    ++members;
  }
  return matched != negated;
}

// True when the whole pattern is well-formed.
bool validPattern(std::string_view p) {
  for (size_t i = 0; i < p.size();) {
    if (p[i] == '\\') {
      if (i + 1 >= p.size()) return false;
      ++i;
      nextRune(p, i);
    } else if (p[i] == '[') {
      ++i;
      bool ok = true;
      matchClass(p, i, 0, ok);
      if (!ok) return false;
    } else {
      nextRune(p, i);
    }
  }
  return true;
}

// Matches one item of a well-formed pattern (anything but "*") at p[pi] against the character
// at s[si]; on a match both move past what they matched.
bool matchOne(std::string_view p, size_t& pi, std::string_view s, size_t& si) {
  if (si >= s.size()) return false;
  char pc = p[pi];
  if (pc == '?') {
    if (s[si] == '/') return false;
    ++pi;
    nextRune(s, si);
    return true;
  }
  if (pc == '[') {
    ++pi;
    bool ok = true;
    return matchClass(p, pi, nextRune(s, si), ok);
  }
  if (pc == '\\') ++pi;
  return nextRune(p, pi) == nextRune(s, si);
}

// Matches a well-formed pattern against the whole of s, greedily with one back-up point: the
// last "*" seen. When the items after it fail, that "*" takes one more character and they are
// tried again; an earlier "*" is never revisited, since in a name without "/" the last one can
// take whatever an earlier one would have. The work is bounded by the pattern's length times
// the name's.
bool matchWhole(std::string_view p, std::string_view s, size_t& steps) {
  size_t pi = 0;
  size_t si = 0;
  size_t backP = std::string_view::npos;  // the pattern after the last run of "*"
  size_t backS = 0;                       // where the name part taken by that "*" ends
  while (true) {
    ++steps;
    if (pi < p.size() && p[pi] == '*') {
      while (pi < p.size() && p[pi] == '*') ++pi;
      backP = pi;
      backS = si;
      continue;
    }
    if (pi == p.size() && si == s.size()) return true;
    size_t pj = pi;
    size_t sj = si;
    if (pi < p.size() && matchOne(p, pj, s, sj)) {
      pi = pj;
      si = sj;
      continue;
    }
    if (backP == std::string_view::npos || backS >= s.size() || s[backS] == '/') return false;
    nextRune(s, backS);
    pi = backP;
    si = backS;
  }
}

}  // namespace

bool shellNameMatch(std::string_view pattern, std::string_view name, size_t* steps) {
  size_t counted = 0;
  bool matched = validPattern(pattern) && matchWhole(pattern, name, counted);
  if (steps != nullptr) *steps += counted;
  return matched;
}

}  // namespace command
