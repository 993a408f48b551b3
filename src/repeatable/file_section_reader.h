#pragma once
// The body of one upload part: `length` bytes of a local file from `offset`, read with pread on
// a descriptor of its own (so parts of one file never share a file position). Reset returns to
// the section's first byte; nothing is buffered.

#include <cstdint>
#include <span>
#include <string>

#include "assist/error.h"
#include "assist/file_util.h"
#include "assist/io.h"

namespace repeatable {

class FileSectionReader final : public assist::ReadCloser, public assist::IRepeatable {
 public:
  // Opens path read-only for the section [offset, offset + length); offset and length >= 0.
  static assist::Result<FileSectionReader> Open(const std::string& path, int64_t offset, int64_t length);

  // Reads the next bytes of the section; 0 once length bytes were read. A file that ends
  // before the section does is an error (it changed under the transfer).
  assist::Result<size_t> read(std::span<char> buf) override;
  // Starts the section again from its first byte.
  assist::Status Reset() override;
  // Closes the descriptor; reads afterwards fail.
  void close() override;

  int64_t offset() const { return offset_; }
  int64_t length() const { return length_; }
  // Bytes of the section read since the start or the last Reset.
  int64_t position() const { return position_; }

 private:
  FileSectionReader(assist::File file, int64_t offset, int64_t length)
      : file_(std::move(file)), offset_(offset), length_(length) {}

  assist::File file_;
  int64_t offset_;
  int64_t length_;
  int64_t position_ = 0;
};

}  // namespace repeatable
