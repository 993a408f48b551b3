/*
 * Turns raw reads into lines. FdReader supplies bytes from a descriptor, BufferedReader cuts them
 * at line feeds and keeps the rest for the next call, and ReadContentLineByFileUrl runs that loop
 * over a whole file. One BufferedReader must serve all reads of a source, since bytes it has
 * buffered are lost to others.
 */
#include "assist/line_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "assist/file_util.h"
#include "assist/strings.h"
#include "assist/sys_error.h"

namespace assist {

const Sentinel EofError{"EOF"};

Result<size_t> FdReader::read(std::span<char> buf) {
  while (true) {
    ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n >= 0) return static_cast<size_t>(n);
    // A signal that interrupts the read is no error; the read is repeated.
    if (errno != EINTR) return fail(sysError("read", "fd " + std::to_string(fd_), errno));
  }
}

Result<std::string> BufferedReader::readLine() {
  std::string line;
  line.reserve(4096);
  bool any = false;
  while (true) {
    // Unread bytes lie in [begin_, end_); the source is read only once they are used up.
    if (begin_ == end_) {
      if (eof_) break;
      auto n = source_.read(std::span<char>(buf_.data(), buf_.size()));
      if (!n) return fail(n.error());
      begin_ = 0;
      end_ = *n;
      if (*n == 0) {
        // Remembered so that later calls do not read the source again after its end.
        eof_ = true;
        break;
      }
    }
    const char* start = buf_.data() + begin_;
    const void* nl = std::memchr(start, '\n', end_ - begin_);
    any = true;
    if (nl == nullptr) {
      line.append(start, end_ - begin_);
      // The line continues beyond the buffer: keep this piece and refill.
      begin_ = end_;
      continue;
    }
    size_t len = static_cast<size_t>(static_cast<const char*>(nl) - start);
    line.append(start, len);
    begin_ += len + 1;
    // Tested on the assembled line, so "\r\n" is recognised even when a refill separates the two
    // characters.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  // An empty line also sets any, so only a call that found no bytes reports EofError.
  if (!any) return fail(EofError);
  return line;
}

Result<std::string> ReadLine(BufferedReader& reader) { return reader.readLine(); }

Result<std::vector<std::string>> ReadContentLineByFileUrl(const std::string& path) {
  auto file = OpenFile(path, O_RDONLY, 0);
  if (!file) return fail(file.error());
  BufferedReader reader(*file, 4096);
  std::vector<std::string> lines;
  while (true) {
    auto line = reader.readLine();
    if (!line) break;
    std::string_view trimmed = TrimSpace(*line);
    if (!trimmed.empty()) lines.emplace_back(trimmed);
  }
  return lines;
}

}  // namespace assist
