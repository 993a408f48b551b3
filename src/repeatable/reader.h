#pragma once
// Re-readable readers: a buffered reader over a source positioned at a mark, which Reset returns
// to (by seeking a file, or by resetting a source that is itself re-readable) so a request body
// can be sent again. Nothing is kept in memory beyond one buffer.

#include <cstdint>
#include <memory>
#include <span>

#include "assist/error.h"
#include "assist/io.h"
#include "repeatable/buffered_reader.h"

namespace repeatable {

// The error of a Reset on a source that can neither seek nor reset.
inline constexpr assist::Sentinel UnsupportResetError{"UnsupportResetError"};

class Reader : public assist::Reader, public assist::IRepeatable {
 public:
  // A reader over fd (borrowed; the caller has positioned it at markOffset); a negative mark
  // becomes 0; the buffer has bufferSize bytes (at least 16), unless fd is already a
  // BufferedReader at least that large, which is then read directly.
  Reader(assist::Reader& fd, int bufferSize, int64_t markOffset);
  // Reads through the buffer.
  assist::Result<size_t> read(std::span<char> buf) override;
  // Moves the source back to the mark (seek for a file, else its own Reset) and drops the
  // buffered bytes; UnsupportResetError when the source can do neither (the buffer then stays).
  assist::Status Reset() override;

  int64_t markOffset() const { return markOffset_; }
  int bufferSize() const { return bufferSize_; }

 protected:
  assist::Reader* fd_;

 private:
  void rebuild();

  std::unique_ptr<BufferedReader> own_;
  assist::Reader* reader_ = nullptr;
  int64_t markOffset_;
  int bufferSize_;
};

// A Reader whose reads turn an exception escaping the source into an error result.
class ReaderV2 final : public Reader {
 public:
  using Reader::Reader;
  // Reader::read, with a thrown Error returned as is and any other exception as
  // "Unexpect error, please collect the logs and contact our support, <what>".
  assist::Result<size_t> read(std::span<char> buf) override;
};

// A ReaderV2 when recover is set, else a Reader, over source (see Reader's constructor).
std::unique_ptr<Reader> NewReaderSize(assist::Reader& source, int bufferSize, int64_t markOffset, bool recover);

}  // namespace repeatable
