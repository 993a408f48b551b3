/*
 * Builds an upload request's body as a stack of readers over one section of a file. A read enters
 * at outer_ and passes the optional rate limiter, the progress counter and the buffer before it
 * reaches the file.
 */
#include "command/transfer/upload/body.h"

#include <algorithm>


namespace command {

int uploadReadBufferSize(int64_t length, int64_t readBufferIoSize) {
  int64_t size = std::max<int64_t>(4096, readBufferIoSize);
  // Length 100 with a setting of 8192 gives 100, length 10000 gives 8192, and length 0 gives 0
  // here, which the clamp raises to 1.
  size = std::min(size, length);
  // A buffer of at least one byte, never beyond what an int holds.
  return static_cast<int>(std::clamp<int64_t>(size, 1, 1 << 30));
}

assist::Result<std::unique_ptr<UploadBody>> UploadBody::open(const std::string& path, int64_t offset, int64_t length,
                                                             std::shared_ptr<progress::SingleBarChan> bar,
                                                             std::shared_ptr<ratelimit::RateLimiter> limiter,
                                                             const TransferSettings& settings) {
  auto section = repeatable::FileSectionReader::Open(path, offset, length);
  if (!section) return assist::fail(section.error());
  // The body is on the heap before any layer is built, so the layers' references to section_ and
  // to each other stay valid when the pointer is returned.
  std::unique_ptr<UploadBody> body(new UploadBody(std::move(*section)));
  body->buffered_ = repeatable::NewReaderSize(body->section_, uploadReadBufferSize(length, settings.readBufferIoSize),
                                              offset, settings.faultTolerantMode);
  body->progress_ = progress::NewSingleProgressReaderV2(*body->buffered_, length, false, std::move(bar));
  body->outer_ = body->progress_.get();
  if (limiter) {
    body->limited_ = ratelimit::NewRateLimitReaderWithLimiterV2(*body->progress_, std::move(limiter), length);
    body->outer_ = body->limited_.get();
  }
  return body;
}

}  // namespace command
