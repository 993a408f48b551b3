#pragma once
// Searches used by the recovery of copy tasks: files of a tree whose path matches an
// expression, and the matching lines of a text file.

#include <re2/re2.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "assist/error.h"

namespace assist {

// Every path under folder (the folder itself included, depth first in name order, links not
// followed) that is no folder and in which expression finds a match; a walk error is returned.
Result<std::vector<std::string>> FindFilesV2(const std::string& folder, const RE2& expression);
// For each trimmed, non-empty line of the file at path that expression matches, calls callback
// with the whole match and then each group, until the end of the file or until stop holds 1.
// Failing to open the file is an error; a read error ends the search silently.
Status FindMatches(const std::string& path, const RE2& expression,
                   const std::function<void(const std::vector<std::string>&)>& callback, const std::atomic<int>& stop);

}  // namespace assist
