#pragma once
// A buffered reader over a borrowed source: small reads are served from one buffer filled by a
// single source read; reads at least as large as the buffer go straight to the source.

#include <cstddef>
#include <span>
#include <vector>

#include "assist/io.h"

namespace repeatable {

class BufferedReader final : public assist::Reader {
 public:
  // The smallest buffer a BufferedReader gets.
  static constexpr size_t kMinSize = 16;

  // A reader over source (which must outlive it) with a buffer of max(size, kMinSize) bytes.
  BufferedReader(assist::Reader& source, size_t size);
  // Reads up to buf.size() bytes: buffered bytes first, else one source read.
  assist::Result<size_t> read(std::span<char> buf) override;
  // The buffer's size in bytes.
  size_t size() const { return buf_.size(); }
  // Bytes buffered and not read yet.
  size_t buffered() const { return end_ - begin_; }

 private:
  assist::Reader* source_;
  std::vector<char> buf_;
  size_t begin_ = 0;
  size_t end_ = 0;
};

}  // namespace repeatable
