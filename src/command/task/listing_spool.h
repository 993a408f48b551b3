#pragma once
// The lines of one part of a listing's output, kept in order until the listing has ended: a
// listing prints its folders before its objects, and a folder may still come on the last page,
// so no line can go out before then. The first lines stay in memory; past a bound they go on to
// an unnamed temporary file (in TMPDIR, else /tmp), so a listing of millions of keys holds no
// more memory than one of a few thousand. The file has no name, so nothing is left behind
// however the program ends. When no such file can be made or written, the lines stay in memory.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "assist/error.h"
#include "assist/file_util.h"

namespace command {

// The bytes of lines a spool holds in memory before it writes them to its file.
inline constexpr size_t kSpoolMemoryBytes = 256 * 1024;

class LineSpool {
 public:
  explicit LineSpool(size_t memoryBytes = kSpoolMemoryBytes) : memoryBytes_(memoryBytes) {}

  // Keeps line (a line feed inside it comes back as a line break).
  void add(std::string_view line);
  // The number of lines added.
  int64_t lines() const { return lines_; }
  // Hands every line kept, in the order added, to each; the error of reading the file back
  // (the lines before the failure were handed out).
  assist::Status replay(const std::function<void(std::string_view)>& each);

 private:
  void spill();

  size_t memoryBytes_;
  int64_t lines_ = 0;
  std::string held_;       // the lines not in the file, each ending with a line feed
  assist::File file_;      // the temporary file, once made
  int64_t fileBytes_ = 0;  // the bytes of whole lines written to it
  bool fileFailed_ = false;
};

}  // namespace command
