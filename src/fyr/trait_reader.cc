/*
 * Implements the bodies that can be put back to their start before a resend. MemoryReader serves
 * bytes it owns, readerWrapper puts a byte limit over a borrowed reader, and fileReaderWrapper is
 * such a limiter over a file it opens and owns. A read through the limiter adds to its count, and
 * seek sets that count back to 0 together with the source, since a resend would otherwise stop
 * early.
 */
#include "fyr/trait_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "fyr/response.h"

namespace fyr {

namespace {

assist::Error sysError(const std::string& what, int err) { return assist::Error::message(what + ": " + std::strerror(err)); }

}  // namespace

assist::Result<size_t> MemoryReader::read(std::span<char> buf) {
  if (closed_) return assist::fail("read on a closed body");
  // The position stays between 0 and the data size, so the cast cannot wrap; at the end n is 0,
  // which signals end of stream.
  size_t n = std::min(buf.size(), static_cast<size_t>(remaining()));
  std::copy_n(data_.data() + pos_, n, buf.data());
  pos_ += static_cast<int64_t>(n);
  return n;
}

assist::Result<int64_t> MemoryReader::seek(int64_t offset, int whence) {
  int64_t base = 0;
  switch (whence) {
    case 0: base = 0; break;
    case 1: base = pos_; break;
    case 2: base = static_cast<int64_t>(data_.size()); break;
    default: return assist::fail("seek: invalid whence");
  }
  // The base is never negative, so adding a negative offset cannot overflow; for a positive one
  // the limit is tested by subtraction, before the sum is formed.
  if ((offset < 0 && base + offset < 0) || (offset > 0 && offset > INT64_MAX - base)) {
    return assist::fail("seek: negative position");
  }
  // The stored position is capped at the end: with 10 bytes, seek(15, 0) stores 10 and returns 15,
  // and the next read gives 0.
  pos_ = std::min(base + offset, static_cast<int64_t>(data_.size()));
  return base + offset;
}

std::unique_ptr<assist::ReadCloser> makeBytesBody(std::string bytes) { return std::make_unique<MemoryReader>(std::move(bytes)); }

assist::Result<size_t> readerWrapper::read(std::span<char> buf) {
  if (totalCount_ == 0) return size_t{0};
  if (totalCount_ > 0) {
    // With a limit of 10 and 7 bytes delivered, a buffer of 8 is cut to 3.
    int64_t remaining = totalCount_ - readedCount_;
    if (remaining <= 0) return size_t{0};
    // Never ask the source for more than the limit, so nothing past it is consumed.
    if (static_cast<int64_t>(buf.size()) > remaining) buf = buf.first(static_cast<size_t>(remaining));
  }
  auto n = reader_->read(buf);
  if (!n) return n;
  if (totalCount_ > 0) readedCount_ += static_cast<int64_t>(*n);
  return n;
}

assist::Result<int64_t> readerWrapper::seek(int64_t offset, int whence) {
  // Reset before the rewind is tried, so the count is 0 even when that fails.
  readedCount_ = 0;
  if (auto* s = dynamic_cast<Seekable*>(reader_)) return s->seek(offset, whence);
  if (auto* r = dynamic_cast<assist::IRepeatable*>(reader_)) {
    if (auto st = r->Reset(); !st) return assist::fail(st.error());
    return int64_t{-1};
  }
  return offset;
}

// An open local file read from its current position.
class fileReaderWrapper::File final : public assist::Reader {
 public:
  explicit File(int fd) : fd_(fd) {}
  // The object owns the descriptor; copying is deleted so that it is closed only once.
  ~File() override { ::close(fd_); }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  assist::Result<size_t> read(std::span<char> buf) override {
    for (;;) {
      ssize_t n = ::read(fd_, buf.data(), buf.size());
      if (n >= 0) return static_cast<size_t>(n);
      // A read interrupted by a signal is tried again rather than failing the body.
      if (errno != EINTR) return assist::fail(sysError("read part file", errno));
    }
  }
  assist::Result<int64_t> seekTo(int64_t offset) {
    off_t pos = ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET);
    if (pos < 0) return assist::fail(sysError("seek part file", errno));
    return static_cast<int64_t>(pos);
  }

 private:
  int fd_;
};

// The base is initialised before the members, so file.get() is taken while the parameter still
// owns the File; moving the pointer afterwards leaves the File at the same address.
fileReaderWrapper::fileReaderWrapper(std::unique_ptr<File> file, std::string filePath, int64_t mark, int64_t totalCount)
    : readerWrapper(file.get(), totalCount, mark), file_(std::move(file)), filePath_(std::move(filePath)) {}

// Defined here because File is an incomplete type in the header.
fileReaderWrapper::~fileReaderWrapper() = default;

assist::Result<std::unique_ptr<fileReaderWrapper>> fileReaderWrapper::open(const std::string& filePath, int64_t mark,
                                                                           int64_t totalCount) {
  if (mark < 0) return assist::fail("part offset is negative");
  int fd = ::open(filePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return assist::fail(sysError("open " + filePath, errno));
  // Owned from here on, so a failing seek below still closes the descriptor.
  auto file = std::make_unique<File>(fd);
  if (auto pos = file->seekTo(mark); !pos) return assist::fail(pos.error());
  return std::unique_ptr<fileReaderWrapper>(new fileReaderWrapper(std::move(file), filePath, mark, totalCount));
}

assist::Result<int64_t> fileReaderWrapper::seek(int64_t offset, int whence) {
  if (whence != 0 || offset < 0) return assist::fail("seek: only a position from the start of the part is allowed");
  readerWrapper::seek(0, 0);  // resets the count; File is neither Seekable nor repeatable
  // With mark 100, offset 20 goes to file position 120 and 20 is returned.
  auto pos = file_->seekTo(mark() + offset);
  if (!pos) return pos;
  return *pos - mark();
}

assist::Result<std::unique_ptr<fileReaderWrapper>> fileReaderWrapper::reopen() const {
  // The count starts again at 0 and this wrapper keeps its own descriptor, so the two read
  // independently.
  return open(filePath_, mark(), totalCount());
}

}  // namespace fyr
