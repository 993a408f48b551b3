/*
 * Puts a buffer over a borrowed source and lets the pair be rewound. The constructor and a
 * successful Reset both end in rebuild, which chooses the object that reads go to. A second reader
 * type adds a guard that turns exceptions into error results.
 */
#include "repeatable/reader.h"

#include <unistd.h>

#include <exception>
#include <string>

#include "assist/file_util.h"

namespace repeatable {

Reader::Reader(assist::Reader& fd, int bufferSize, int64_t markOffset)
    : fd_(&fd), markOffset_(markOffset < 0 ? 0 : markOffset), bufferSize_(bufferSize) {
  rebuild();
}

void Reader::rebuild() {
  // The comparison is made in int, so a negative size becomes the minimum instead of wrapping to a
  // huge size_t.
  size_t want = bufferSize_ < static_cast<int>(BufferedReader::kMinSize) ? BufferedReader::kMinSize
                                                                         : static_cast<size_t>(bufferSize_);
  auto* buffered = dynamic_cast<BufferedReader*>(fd_);
  // Borrowing the caller's buffer avoids copying twice. Such a source is neither a file nor
  // repeatable, so Reset then answers UnsupportResetError.
  if (buffered != nullptr && buffered->size() >= want) {
    own_.reset();
    reader_ = buffered;
    return;
  }
  own_ = std::make_unique<BufferedReader>(*fd_, want);
  reader_ = own_.get();
}

assist::Result<size_t> Reader::read(std::span<char> buf) { return reader_->read(buf); }

assist::Status Reader::Reset() {
  assist::Status result;
  if (auto* file = dynamic_cast<assist::File*>(fd_)) {
    auto at = file->seek(markOffset_, SEEK_SET);
    if (!at) result = assist::fail(at.error());
  } else if (auto* again = dynamic_cast<assist::IRepeatable*>(fd_)) {
    result = again->Reset();
  } else {
    result = assist::fail(UnsupportResetError);
  }
  // The buffered bytes come from the old position and must not be served after the rewind; a fresh
  // buffer drops them.
  if (result) rebuild();
  return result;
}

assist::Result<size_t> ReaderV2::read(std::span<char> buf) {
  try {
    // The qualified name calls the base version; a plain read would call this override again
    // without end.
    return Reader::read(buf);
  } catch (const assist::Error& e) {
    return assist::fail(e);
  } catch (const std::exception& e) {
    return assist::fail(std::string("Unexpect error, please collect the logs and contact our support, ") + e.what());
  } catch (...) {
    // Takes thrown values that are no std::exception and so have no what() to add.
    return assist::fail("Unexpect error, please collect the logs and contact our support, unknown failure");
  }
}

std::unique_ptr<Reader> NewReaderSize(assist::Reader& source, int bufferSize, int64_t markOffset, bool recover) {
  if (recover) return std::make_unique<ReaderV2>(source, bufferSize, markOffset);
  return std::make_unique<Reader>(source, bufferSize, markOffset);
}

}  // namespace repeatable
