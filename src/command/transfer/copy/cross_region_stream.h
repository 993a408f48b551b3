#pragma once
// The data path of a cross-region copy: a GET of the source through the source region's client read through a
// buffer, counted into the bar and the progress counters (and digested when asked), and limited
// in rate, as the body of a PutObject or UploadPart on the destination. An attempt that fails
// takes back exactly the bytes it counted, so a retry never counts them twice.

#include <cstdint>
#include <memory>
#include <string>

#include "assist/error.h"
#include "command/transfer/context.h"
#include "command/transfer/copy/checks.h"
#include "fyr/client.h"
#include "progress/progress_reader.h"
#include "progress/single_bar_chan.h"
#include "ratelimit/rate_limit_reader.h"
#include "ratelimit/rate_limiter.h"
#include "repeatable/buffered_reader.h"

namespace command {

// The body chain of one attempt over an open GET reply of length bytes (owned; closed when the
// chain goes).
class CrrStream {
 public:
  CrrStream(fyr::GetObjectOutput reply, int64_t length, int64_t readBufferIoSize, bool md5,
            std::shared_ptr<progress::SingleBarChan> bar, std::shared_ptr<ratelimit::RateLimiter> limiter);
  ~CrrStream();
  CrrStream(const CrrStream&) = delete;
  CrrStream& operator=(const CrrStream&) = delete;

  // The outermost reader, which the request sends.
  assist::Reader* reader() const { return outer_; }
  // The hex MD5 of what was read (empty without MD5).
  std::string hexMd5() { return progress_->HexMd5(); }
  // The bytes this attempt counted so far.
  int64_t counted() const { return progress_->ReadedCount; }
  const fyr::GetObjectOutput& reply() const { return reply_; }

 private:
  fyr::GetObjectOutput reply_;
  std::unique_ptr<repeatable::BufferedReader> buffered_;
  std::unique_ptr<progress::SingleProgressReader> progress_;
  std::unique_ptr<ratelimit::RateLimitReader> limited_;
  assist::Reader* outer_ = nullptr;
};

// "Object size changed, expect [%d], actual [%d], get object request id [%s]".
std::string objectSizeChanged(int64_t expected, int64_t actual, const std::string& requestId);

// The GET of the source (a range when rangeEnd >= rangeStart >= 0) through the source region's
// client (sourceRegionClient), pinned with "If-Match" to source's ETag, the source's when the
// copy started (no condition when it has none), pinnedSize bytes long then. A source
// overwritten since gives no bytes of another version but the failure of copySourceChanged:
// "Object size changed, expect [%d], actual [%d], get object request id [%s]" when a HEAD finds
// another size, that of a vanished source on a 404, else sourceChangedDuringCopy.
assist::Result<fyr::GetObjectOutput> getSourceCrr(const TransferContext& x, const PinnedSource& source,
                                                  int64_t pinnedSize, int64_t rangeStart, int64_t rangeEnd);

}  // namespace command
