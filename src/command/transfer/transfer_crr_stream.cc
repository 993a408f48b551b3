/*
 * Fetches an object from the storage client of the source region and passes its reply body through
 * a chain of readers. getSourceCrr gives the kind of reply that CrrStream takes over; a read on
 * outer_ then pulls through the optional rate limiter, the progress counter and the buffer down to
 * the body. Each layer refers to the one beneath it, so the stream keeps them all until it closes
 * the body.
 */
#include "command/transfer/transfer_crr_stream.h"

#include "command/core/client.h"
#include "command/transfer/transfer_download_small.h"

namespace command {

CrrStream::CrrStream(fyr::GetObjectOutput reply, int64_t length, int64_t readBufferIoSize, bool md5,
                     std::shared_ptr<progress::SingleBarChan> bar, std::shared_ptr<ratelimit::RateLimiter> limiter)
    : reply_(std::move(reply)) {
  // The body is dereferenced at once, so the reply must carry one.
  assist::Reader* body = reply_.Body.get();
  buffered_ = std::make_unique<repeatable::BufferedReader>(*body, static_cast<size_t>(readBufferSize(length, readBufferIoSize)));
  // The limit is the length the request sends: the reader then counts what it passed, which a
  // failed attempt takes back.
  progress_ = std::make_unique<progress::SingleProgressReader>(*buffered_, length, md5, std::move(bar));
  outer_ = progress_.get();
  if (limiter) {
    limited_ = std::make_unique<ratelimit::RateLimitReader>(*progress_, std::move(limiter));
    outer_ = limited_.get();
  }
}

CrrStream::~CrrStream() {
  if (reply_.Body) reply_.Body->close();
}

assist::Result<fyr::GetObjectOutput> getSourceCrr(const std::string& bucket, const std::string& key,
                                                  const std::string& versionId, int64_t rangeStart, int64_t rangeEnd,
                                                  const std::string& payer) {
  const fyr::FyrClient* source = fyrClientCrr();
  if (source == nullptr) return assist::fail("The storage client of the source region is not ready");
  fyr::GetObjectInput input;
  input.Bucket = bucket;
  input.Key = key;
  input.VersionId = versionId;
  input.RequestPayer = payer;
  // Both ends are inclusive: 0 and 0 ask for one byte. A negative start, or an end before the
  // start, leaves the range unset and asks for the whole object.
  if (rangeStart >= 0 && rangeEnd >= rangeStart) {
    input.RangeSet = true;
    input.RangeStart = rangeStart;
    input.RangeEnd = rangeEnd;
  }
  return source->GetObject(&input);
}

}  // namespace command
