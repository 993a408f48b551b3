#pragma once
// A reader that copies every chunk it reads to extra writers (a digest of the upload, say).

#include <memory>
#include <span>
#include <vector>

#include "assist/io.h"

namespace progress {

class MultiWritersReader final : public assist::Reader {
 public:
  // A reader over source (borrowed) copying to writers (borrowed; null entries are skipped).
  MultiWritersReader(assist::Reader& source, std::vector<assist::Writer*> writers)
      : reader_(&source), writers_(std::move(writers)) {}
  // Reads from the source and writes exactly the bytes returned to every writer, in order,
  // ignoring the writers' failures.
  assist::Result<size_t> read(std::span<char> buf) override;

 private:
  assist::Reader* reader_;
  std::vector<assist::Writer*> writers_;
};

// The reader Wrap gives: the source itself without writers, else a MultiWritersReader it owns.
class WrappedReader {
 public:
  // The reader to read from.
  assist::Reader& get() { return multi_ ? *multi_ : *source_; }

 private:
  friend WrappedReader Wrap(assist::Reader& source, std::vector<assist::Writer*> writers);
  assist::Reader* source_ = nullptr;
  std::unique_ptr<MultiWritersReader> multi_;
};

// source itself when writers is empty, otherwise a MultiWritersReader over it.
WrappedReader Wrap(assist::Reader& source, std::vector<assist::Writer*> writers);

}  // namespace progress
