#include "assist/find_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "assist/file_util.h"
#include "assist/line_reader.h"
#include "assist/strings.h"
#include "assist/sys_error.h"

namespace assist {
namespace {

Status walkFiles(const std::string& path, const struct stat& st, const RE2& expression, std::vector<std::string>& out) {
  if (!S_ISDIR(st.st_mode)) {
    if (RE2::PartialMatch(path, expression)) out.push_back(path);
    return {};
  }
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) return fail(sysError("open", path, errno));
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    std::string child = path == "/" ? "/" + name : path + "/" + name;
    auto cst = Lstat(child);
    if (!cst) return fail(cst.error());
    if (auto s = walkFiles(child, *cst, expression, out); !s) return s;
  }
  return {};
}

}  // namespace

Result<std::vector<std::string>> FindFilesV2(const std::string& folder, const RE2& expression) {
  auto st = Lstat(folder);
  if (!st) return fail(st.error());
  std::vector<std::string> out;
  if (auto s = walkFiles(folder, *st, expression, out); !s) return fail(s.error());
  return out;
}

Status FindMatches(const std::string& path, const RE2& expression,
                   const std::function<void(const std::vector<std::string>&)>& callback, const std::atomic<int>& stop) {
  auto file = OpenFile(path, O_RDONLY, 0);
  if (!file) return fail(file.error());
  BufferedReader reader(*file, 4096);
  const int groups = expression.NumberOfCapturingGroups();
  std::vector<re2::StringPiece> parts(static_cast<size_t>(groups) + 1);
  while (stop.load() != 1) {
    auto line = reader.readLine();
    if (!line) break;
    std::string_view text = TrimSpace(*line);
    if (text.empty()) continue;
    if (!expression.Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), RE2::UNANCHORED, parts.data(),
                          groups + 1)) {
      continue;
    }
    std::vector<std::string> found;
    found.reserve(parts.size());
    for (auto p : parts) found.emplace_back(p.data() != nullptr ? std::string(p.data(), p.size()) : std::string());
    callback(found);
  }
  return {};
}

}  // namespace assist
