/*
 * Keeps the fixed archive-name patterns and the include filter built from them as function-local
 * statics, made on first use with the initialisation C++ guarantees to be thread-safe.
 */
#include "command/transfer/upload/filter.h"

#include <stdexcept>

namespace command {

const std::vector<std::string>& uploadFilePatterns() {
  static const std::vector<std::string> patterns = {"*.zip", "*.gzip", "*.rar",    "*.7z",      "*.gz",
                                                    "*.xz",  "*.bz",   "*.bz2",    "*.Z",       "*.tar",
                                                    "*.tar.gz", "*.tar.xz", "*.tar.bz", "*.tar.bz2", "*.tar.Z"};
  return patterns;
}

const FilterList& uploadFileTypeFilter() {
  // A throw leaves the static uninitialised, so the next call would try the build again.
  static const FilterList filter = [] {
    auto built = getFilterFromStrs(uploadFilePatterns(), true);
    // The fixed list holds no "/", so the builder cannot refuse it.
    if (!built) throw std::logic_error("the upload file-type patterns cannot be built");
    return *built;
  }();
  return filter;
}

}  // namespace command
