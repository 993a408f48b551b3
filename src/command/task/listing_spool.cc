/*
 * Stores lines in order, first in a memory buffer and then, each time the buffer reaches its
 * bound, at the end of a temporary file. The file therefore holds the older lines and the buffer
 * the newer ones, and replay reads them in that order. A failure to make or write the file is
 * final: later lines just make the buffer grow.
 */
#include "command/task/listing_spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "assist/sys_error.h"
#include "command/core/log.h"
#include "command/i18n/format.h"

namespace command {

namespace {

constexpr size_t kReadChunk = 64 * 1024;

// An unnamed file for the spool, readable by this process alone: O_TMPFILE where the file
// system has it, else a file made and removed at once.
assist::Result<assist::File> openUnnamedFile() {
  const char* env = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  std::string dir = env != nullptr && *env != '\0' ? env : "/tmp";
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return assist::File(fd, dir);
  std::string path = dir + "/lumiraq-spool-XXXXXX";
  // mkostemp writes the chosen name over the X's in path, so the unlink below removes the real
  // file. The descriptor keeps working without the name.
  fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return assist::fail(assist::sysError("create", path, errno));
  ::unlink(path.c_str());
  return assist::File(fd, path);
}

}  // namespace

void LineSpool::add(std::string_view line) {
  held_.append(line);
  held_ += '\n';
  ++lines_;
  // Tested after the line is in, so the buffer can pass the bound by up to one line. With a bound
  // of 0, every line is spilled at once.
  if (held_.size() >= memoryBytes_ && !fileFailed_) spill();
}

void LineSpool::spill() {
  if (!file_.isOpen()) {
    auto made = openUnnamedFile();
    if (!made) {
      fileFailed_ = true;
      doLog(assist::Level::WARN,
            i18n::format("No temporary file for the listing, keeping it in memory, %s", {made.error().text()}));
      return;
    }
    file_ = std::move(*made);
  }
  if (auto st = file_.writeAt(std::span<const char>(held_.data(), held_.size()), fileBytes_); !st) {
    // What reached the file past fileBytes_ is never read; the lines stay here instead.
    fileFailed_ = true;
    doLog(assist::Level::WARN,
          i18n::format("Writing the listing's temporary file failed, keeping the rest in memory, %s",
                       {st.error().text()}));
    return;
  }
  // Moves on only after a full write, so it marks the end of the last whole line in the file.
  fileBytes_ += static_cast<int64_t>(held_.size());
  held_.clear();
}

assist::Status LineSpool::replay(const std::function<void(std::string_view)>& each) {
  // Carries a line cut by a chunk's edge over to the next call. The chunks "ab\ncd" and "ef\n"
  // give "ab", then keep "cd" in partial, then give "cdef". The text handed to each is valid just
  // during that call, since the buffers are reused.
  auto handLines = [&each](std::string_view text, std::string& partial) {
    size_t start = 0;
    for (size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n', start)) {
      if (partial.empty()) {
        each(text.substr(start, end - start));
      } else {
        partial.append(text.substr(start, end - start));
        each(partial);
        partial.clear();
      }
      start = end + 1;
    }
    partial.append(text.substr(start));
  };
  std::string partial;
  if (fileBytes_ > 0) {
    std::vector<char> chunk(kReadChunk);
    for (int64_t at = 0; at < fileBytes_;) {
      // Stops at fileBytes_, not at the file's end. For 100000 bytes, full reads take 65536 and
      // then 34464.
      size_t want = static_cast<size_t>(std::min<int64_t>(fileBytes_ - at, static_cast<int64_t>(chunk.size())));
      auto got = file_.readAt(std::span<char>(chunk.data(), want), at);
      if (!got) return assist::fail(got.error());
      // Without this, a read of nothing would leave at unchanged and the loop would not end.
      if (*got == 0) return assist::fail("the listing's temporary file ended early");
      handLines(std::string_view(chunk.data(), *got), partial);
      at += static_cast<int64_t>(*got);
    }
  }
  // Spilled text ends with a line feed, so partial is empty here and the buffer starts a new line.
  handLines(held_, partial);
  return {};
}

}  // namespace command
