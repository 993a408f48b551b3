/*
 * Reads a fixed range of a file by keeping its own position and passing absolute offsets to each
 * read. Rewinding is therefore just setting that position to 0, with no call on the descriptor.
 */
#include "repeatable/file_section_reader.h"

#include <fcntl.h>

#include <algorithm>

namespace repeatable {

assist::Result<FileSectionReader> FileSectionReader::Open(const std::string& path, int64_t offset, int64_t length) {
  if (offset < 0 || length < 0) {
    return assist::fail("invalid file section of " + path + ": offset " + std::to_string(offset) + ", length " +
                        std::to_string(length));
  }
  // The file's size is not compared with the section here; a file that is too short shows up in
  // read.
  auto file = assist::OpenFile(path, O_RDONLY | O_CLOEXEC, 0);
  if (!file) return assist::fail(file.error());
  return FileSectionReader(std::move(*file), offset, length);
}

assist::Result<size_t> FileSectionReader::read(std::span<char> buf) {
  int64_t left = length_ - position_;
  // Tested before the open check, so a section read to its end gives 0 even after close.
  if (left <= 0 || buf.empty()) return 0;
  if (!file_.isOpen()) return assist::fail("read " + file_.path() + ": file section is closed");
  // With offset 100, length 50, position 30 and a buffer of 64, this asks for 20 bytes at offset
  // 130.
  size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(buf.size())));
  auto n = file_.readAt(buf.first(want), offset_ + position_);
  if (!n) return n;
  if (*n == 0) {
    return assist::fail("read " + file_.path() + ": file ended at offset " + std::to_string(offset_ + position_) +
                        ", before the end of its section at " + std::to_string(offset_ + length_));
  }
  // Moves by what was really read, so a short read continues at the right byte.
  position_ += static_cast<int64_t>(*n);
  return n;
}

assist::Status FileSectionReader::Reset() {
  position_ = 0;
  return {};
}

void FileSectionReader::close() { file_.close(); }

}  // namespace repeatable
