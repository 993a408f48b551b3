#pragma once
// The filters of a batch: the -include/-exclude wildcards and the -timeRange window that a scan
// applies to every object or file it meets, and the shell-style name-pattern lists that the copy
// command builds its upload file-type filter from (applied to the last element of a path).
//
// The option fields are filled by the option parser and compiled by prepareOptions on the main
// thread before any scan starts; scans on many threads only read them afterwards.

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

namespace command {

class OptionParser;

// The -include, -exclude, -timeRange and -at options of a batch and what they compile to.
struct NameTimeFilter {
  std::string include;    // -include: wildcard of the names to take
  std::string exclude;    // -exclude: wildcard of the names to leave out
  std::string timeRange;  // -timeRange: time1-time2
  bool at = false;        // -at: local files are tested by their last access time
  std::shared_ptr<const RE2> includeRegex;
  std::shared_ptr<const RE2> excludeRegex;
  int64_t gt = 0;  // lower bound of the time range, seconds since 1970 (UTC)
  int64_t lt = 0;  // upper bound, same unit

  // Registers -include and -exclude on fs, each refused when given twice: it holds one pattern,
  // and a second would replace the first without a word.
  void defineNamePatterns(OptionParser& fs);
  // Forgets the compiled patterns and time bounds; the option texts stay.
  void resetFilters();
  // Compiles include; true when it is empty or compiles (the error is printed otherwise).
  bool checkInclude();
  // Compiles exclude; true when it is empty or compiles (the error is printed otherwise).
  bool checkExclude();
  // Reads timeRange into gt and lt; true when it is empty or well-formed (else prints why).
  bool checkTimeRange();

  // True when there is no include pattern or the whole text matches it.
  bool matchInclude(std::string_view text) const;
  // True when there is an exclude pattern and the whole text matches it.
  bool matchExclude(std::string_view text) const;
  // True when timeRange is empty or gt <= the time in whole seconds <= lt.
  bool matchLastModifiedTime(std::chrono::system_clock::time_point t) const;
  // The same test for a last access time.
  bool matchLastAccessTime(std::chrono::system_clock::time_point t) const;
  // The time test of a local file: its access time with -at, else its modification time.
  bool matchUploadTimeRange(const struct stat& info) const;
  // Whether a listed key passes the name and time filters: an object key always meets them, a
  // folder key (ending in "/") only when matchFolder (-mf). The patterns see the key as the user
  // writes it after "oss://": without hiddenBase (the account's base path) in front.
  bool passesListing(std::string_view key, std::chrono::system_clock::time_point modified,
                     std::string_view hiddenBase, bool matchFolder) const;
};

// One entry of a name-pattern list: kind "--include" or "--exclude" and the prepared pattern.
struct filterOptionType {
  std::string name;
  std::string pattern;
};
using FilterList = std::vector<filterOptionType>;

// The list made of the non-empty patterns in order, all of one kind ("--include" when include);
// nullopt when addFilter refuses any of them.
std::optional<FilterList> getFilterFromStrs(const std::vector<std::string>& patterns, bool include);
// Prepares one pattern ("[!" becomes "[^", lower-cased); refused (false) when it holds "/".
std::optional<filterOptionType> addFilter(std::string_view kind, std::string_view pattern);
// Shell-style match of pattern against the text after the last "/" of text: the match for an
// include filter, its negation for an exclude filter. A malformed pattern matches nothing.
bool filterSingleStr(std::string_view text, std::string_view pattern, bool include);
// Whether text passes the list: the first filter decides the start, each later include that
// matches turns it true, each later exclude that matches turns it false. No filters: true.
bool matchFiltersForStr(std::string_view text, const FilterList& filters);
// The texts that pass the list, in order.
std::vector<std::string> matchFiltersForStrs(const std::vector<std::string>& texts, const FilterList& filters);
// Whether one text passes the list (no filters: true).
bool doesSingleFileMatchPatterns(std::string_view text, const FilterList& filters);

// Shell-style name matching: "*" any run of characters other than "/", "?" one such character,
// "[...]" a non-empty class of characters and ranges, "^" first for negation, "\" takes the next
// character literally; characters are UTF-8 code points. A malformed pattern matches nothing.
// A "*" is not widened again once a later "*" is reached, so a "/" that a class or a literal
// could take only after a wider earlier "*" is not matched; the names matched here are last
// path elements, which hold no "/". steps, when given, grows by the pattern items tried: at
// most about the pattern's length times the name's.
bool shellNameMatch(std::string_view pattern, std::string_view name, size_t* steps = nullptr);

}  // namespace command
