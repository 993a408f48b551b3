/*
 * Passes each read on to the source and copies the bytes to the extra writers before returning
 * them; Wrap leaves this layer out when there are no writers.
 */
#include "progress/multi_writers_reader.h"

#include <memory>

namespace progress {

assist::Result<size_t> MultiWritersReader::read(std::span<char> buf) {
  auto n = reader_->read(buf);
  if (n && *n > 0) {
    // A short read fills only the front of buf, so the rest must not reach the writers.
    std::span<const char> got(buf.data(), *n);
    for (assist::Writer* w : writers_) {
      if (w != nullptr) (void)w->write(got);  // a failing copy never stops the body
    }
  }
  return n;
}

WrappedReader Wrap(assist::Reader& source, std::vector<assist::Writer*> writers) {
  WrappedReader wrapped;
  wrapped.source_ = &source;
  if (!writers.empty()) wrapped.multi_ = std::make_unique<MultiWritersReader>(source, std::move(writers));
  return wrapped;
}

}  // namespace progress
