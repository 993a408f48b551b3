#pragma once
// Local path helpers: absolute clean paths, symbolic-link resolution, nesting tests and the
// folders of a tree.

#include <sys/stat.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "assist/error.h"

namespace assist {

// True when text begins with "oss://" (case matters).
bool IsFyrFilePath(std::string_view text);
// True when one of the "/"-separated segments of path is "." or "..": a path that a file
// system would resolve to somewhere other than where it seems to lie.
bool HasDotSegment(std::string_view path);
// The absolute, lexically clean form of path (relative to the working folder); path unchanged
// when the working folder cannot be read.
std::string NormalizeFilePath(std::string_view path);
// NormalizeFilePath, but a relative path whose working folder cannot be read (it was removed
// after the program started in it) fails with "Cannot find the local path [%s], the current
// folder cannot be read (it may have been removed): %s" and the system's reason.
Result<std::string> AbsoluteFilePath(std::string_view path);

// A path with its symbolic links followed, and the status of what it names.
struct RealPath {
  std::string path;
  struct stat info {};
};
// Follows the links of path to their end (relative link texts against the link's folder);
// collapses runs of "/" and drops a final one (the root stays "/"). A path that is no link
// comes back as given. A loop fails with "No such file or directory".
Result<RealPath> GetRealPath(const std::string& path);
// Fails with "The path [inner] is nested with path [outer]" for the first pair of the list
// where one path lies inside (or equals) another, compared as given.
Status PathListNested(const std::vector<std::string>& paths);
// Calls visit for root and, below a folder, for every entry depth first in name order, with
// its own status (links are not followed). An error of the walk or of visit ends it and is returned.
Status WalkTree(const std::string& root, const std::function<Status(const std::string&, const struct stat&)>& visit);
// Every folder of the tree at path (itself first, then depth first in name order) and every
// link in it that resolves to a folder (not walked into); empty for a non-folder. A walk error
// ends the list silently.
Result<std::vector<std::string>> FindDirsToDelete(const std::string& path);

}  // namespace assist
