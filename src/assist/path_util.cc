/*
 * Cleans, resolves and walks local paths. Cleaning works on the text alone, with the working
 * folder put before a relative path, while link resolution and the walk ask the file system
 * through Lstat. GetRealPath normalizes each link target before looking at it, and
 * FindDirsToDelete runs WalkTree from a normalized root, using GetRealPath to tell which links
 * lead to folders. No state is kept between calls, but a relative path depends on the working
 * folder at the time of the call.
 */
#include "assist/path_util.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <functional>
#include <vector>

#include "assist/file_util.h"
#include "assist/strings.h"
#include "assist/sys_error.h"

namespace assist {
namespace {

// The first ten links are followed unchecked, so a two-link loop goes round several times and ends
// at the eleventh link.
constexpr int kLinksBeforeLoopCheck = 10;

// Lexical clean of an absolute path: no ".", "..", repeated or final slash.
std::string cleanAbsolute(std::string_view path) {
  // The parts are views into path and act as a stack: "/a/./b//../c" pushes a and b, pops b,
  // pushes c and gives "/a/c".
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (part == "..") {
      // At the root there is nothing to pop, so "/../x" becomes "/x".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (auto p : parts) out.append("/").append(p);
  return out.empty() ? "/" : out;
}

// The folder of a path as given ("." when it has no slash).
std::string folderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  // Backing over the whole run of slashes makes "a//b" give "a"; for "/x" nothing is left, which
  // stands for the root.
  size_t end = slash;
  while (end > 0 && path[end - 1] == '/') --end;
  return end == 0 ? "/" : path.substr(0, end);
}

// Unlike cleanAbsolute, this keeps "." and ".." segments and leaves a relative path relative.
std::string collapseSlashes(const std::string& path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out.push_back(c);
  }
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// substr stops at the end of text, so a text shorter than prefix simply compares unequal.
bool hasPrefix(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

bool IsFyrFilePath(std::string_view text) { return hasPrefix(text, "oss://"); }

bool HasDotSegment(std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(start, end - start);
    if (segment == "." || segment == "..") return true;
    start = end + 1;
  }
  return false;
}

std::string NormalizeFilePath(std::string_view path) {
  if (!path.empty() && path.front() == '/') return cleanAbsolute(path);
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return std::string(path);
  return cleanAbsolute(std::string(cwd) + "/" + std::string(path));
}

Result<std::string> AbsoluteFilePath(std::string_view path) {
  if (!path.empty() && path.front() == '/') return cleanAbsolute(path);
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) {
    return fail("Cannot find the local path [" + std::string(path) +
                "], the current folder cannot be read (it may have been removed): " + sysError("", "", errno).text());
  }
  // The joined temporary lives until cleanAbsolute returns, and the result owns its characters, so
  // no view is left dangling.
  return cleanAbsolute(std::string(cwd) + "/" + std::string(path));
}

Result<RealPath> GetRealPath(const std::string& path) {
  auto st = Lstat(path);
  if (!st) return fail(st.error());
  std::string current = path;
  std::vector<std::string> seen{path};
  int links = 0;
  while (S_ISLNK(st->st_mode)) {
    std::string buf(PATH_MAX, '\0');
    ssize_t n = ::readlink(current.c_str(), buf.data(), buf.size());
    if (n < 0) return fail(sysError("readlink", current, errno));
    // readlink writes no terminating zero and returns the length, so the buffer is cut to that
    // length.
    buf.resize(static_cast<size_t>(n));
    std::string text(TrimSpace(buf));
    // A relative link text counts from the folder holding the link, not from the working folder:
    // "../c" in the link "/a/b/l" gives "/a/b/../c", then "/a/c".
    std::string target = (text.empty() || text.front() != '/') ? folderOf(current) + "/" + text : text;
    target = NormalizeFilePath(target);
    // A chain may be long; only a path met twice after many links is a loop.
    if (++links > kLinksBeforeLoopCheck && std::find(seen.begin(), seen.end(), target) != seen.end()) {
      // A loop carries the same errno as a missing path, so isNotExist is true for both; the empty
      // op and path leave just the system's reason as text.
      return fail(sysError("", "", ENOENT));
    }
    seen.push_back(target);
    st = Lstat(target);
    if (!st) return fail(st.error());
    current = target;
  }
  return RealPath{collapseSlashes(current), *st};
}

Status PathListNested(const std::vector<std::string>& paths) {
  for (size_t i = 1; i < paths.size(); ++i) {
    // The added slash makes the comparison stop at segment borders: "/a/b/" is no prefix of
    // "/a/bc/", while equal paths still match.
    std::string later = paths[i] + "/";
    for (size_t j = 0; j < i; ++j) {
      std::string earlier = paths[j] + "/";
      if (hasPrefix(later, earlier)) {
        return fail("The path [" + paths[i] + "] is nested with path [" + paths[j] + "]");
      }
      if (hasPrefix(earlier, later)) {
        return fail("The path [" + paths[j] + "] is nested with path [" + paths[i] + "]");
      }
    }
  }
  return {};
}

namespace {

// The sorted names of the folder at path, or the error of opening it.
Result<std::vector<std::string>> sortedNamesOf(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) return fail(sysError("open", path, errno));
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(d);
  // readdir promises no order; sorting makes the walk repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

Status WalkTree(const std::string& root, const std::function<Status(const std::string&, const struct stat&)>& visit) {
  // The open folders are kept here, not on the thread's stack, whatever the tree's depth.
  struct OpenFolder {
    std::string path;
    std::vector<std::string> names;
    size_t next = 0;
  };
  // This stack replaces recursion. For a root "/t" holding a folder "a" with a file "x", and a
  // file "b", the visits are "/t", "/t/a", "/t/a/x", "/t/b".
  std::vector<OpenFolder> open;
  std::string path = root;
  for (;;) {
    auto st = Lstat(path);
    if (!st) return fail(st.error());
    // The visit comes before the folder is listed, so entries that visit adds or removes there are
    // reflected in the listing.
    if (auto s = visit(path, *st); !s) return s;
    if (S_ISDIR(st->st_mode)) {
      auto names = sortedNamesOf(path);
      if (!names) return fail(names.error());
      open.push_back(OpenFolder{path, std::move(*names), 0});
    }
    while (!open.empty() && open.back().next == open.back().names.size()) open.pop_back();
    // Folders whose names are used up have been popped by now; an empty stack means the walk is
    // complete, at once when root is no folder.
    if (open.empty()) return {};
    OpenFolder& folder = open.back();
    // next moves on before the entry is visited, so the walk resumes with the following name once
    // that entry's subtree is done.
    path = (folder.path == "/" ? "/" : folder.path + "/") + folder.names[folder.next++];
  }
}

Result<std::vector<std::string>> FindDirsToDelete(const std::string& path) {
  std::string root = NormalizeFilePath(path);
  auto st = Lstat(root);
  if (!st) return fail(st.error());
  std::vector<std::string> out;
  if (!S_ISDIR(st->st_mode)) return out;
  // A walk error ends the list where it stopped.
  (void)WalkTree(root, [&out](const std::string& p, const struct stat& info) -> Status {
    if (S_ISDIR(info.st_mode)) {
      out.push_back(p);
    } else if (S_ISLNK(info.st_mode)) {
      // A link that cannot be resolved, such as a dangling one, is left out without ending the
      // walk.
      auto real = GetRealPath(p);
      if (real && S_ISDIR(real->info.st_mode)) out.push_back(p);
    }
    return {};
  });
  return out;
}

}  // namespace assist
