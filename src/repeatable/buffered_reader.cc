/*
 * Keeps the unread bytes as the range from begin_ to end_ and asks the source only when that range
 * is empty, so one read never joins buffered and fresh bytes.
 */
#include "repeatable/buffered_reader.h"

#include <algorithm>
#include <cstring>

namespace repeatable {

BufferedReader::BufferedReader(assist::Reader& source, size_t size)
    : source_(&source), buf_(std::max(size, kMinSize)) {}

assist::Result<size_t> BufferedReader::read(std::span<char> buf) {
  if (buf.empty()) return 0;
  if (begin_ == end_) {
    // A large read gains nothing from a copy through the buffer.
    if (buf.size() >= buf_.size()) return source_->read(buf);
    auto n = source_->read(std::span<char>(buf_));
    // The range is still empty after a failed fill, so the next read tries the source again.
    if (!n) return n;
    begin_ = 0;
    end_ = *n;
    if (end_ == 0) return 0;
  }
  size_t n = std::min(buf.size(), end_ - begin_);
  std::memcpy(buf.data(), buf_.data() + begin_, n);
  begin_ += n;
  return n;
}

}  // namespace repeatable
