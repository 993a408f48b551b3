/*
 * Searches with a regular expression, either over the paths of a tree or over the lines of one
 * file. The tree search returns its list only if the whole walk succeeded, while the line search
 * passes on each match as it is found.
 */
#include "assist/find_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "assist/file_util.h"
#include "assist/line_reader.h"
#include "assist/path_util.h"
#include "assist/strings.h"

namespace assist {

Result<std::vector<std::string>> FindFilesV2(const std::string& folder, const RE2& expression) {
  std::vector<std::string> out;
  auto walked = WalkTree(folder, [&](const std::string& path, const struct stat& st) -> Status {
    // The expression is tried on the whole path, so a folder's name can match too.
    if (!S_ISDIR(st.st_mode) && RE2::PartialMatch(path, expression)) out.push_back(path);
    return {};
  });
  if (!walked) return fail(walked.error());
  return out;
}

Status FindMatches(const std::string& path, const RE2& expression,
                   const std::function<void(const std::vector<std::string>&)>& callback, const std::atomic<int>& stop) {
  auto file = OpenFile(path, O_RDONLY, 0);
  if (!file) return fail(file.error());
  BufferedReader reader(*file, 4096);
  const int groups = expression.NumberOfCapturingGroups();
  // Slot 0 takes the whole match, so two groups need three slots.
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
    // A group that took no part has null data and becomes an empty string, keeping later groups at
    // their index.
    for (auto p : parts) found.emplace_back(p.data() != nullptr ? std::string(p.data(), p.size()) : std::string());
    callback(found);
  }
  return {};
}

}  // namespace assist
