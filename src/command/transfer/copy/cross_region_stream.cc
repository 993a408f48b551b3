/*
 * Opens a GET of a copy's source and stacks the readers through which an upload pulls its body.
 * getSourceCrr returns the open reply, which a CrrStream then takes over for one attempt. When a
 * pinned GET is refused, a HEAD of the source decides which change the error names.
 */
#include "command/transfer/copy/cross_region_stream.h"

#include "command/core/console.h"
#include "command/i18n/format.h"
#include "command/task/helpers.h"
#include "command/transfer/copy/checks.h"
#include "command/transfer/copy/cross_region.h"
#include "command/transfer/shared.h"
#include "fyr/error.h"

namespace command {

CrrStream::CrrStream(fyr::GetObjectOutput reply, int64_t length, int64_t readBufferIoSize, bool md5,
                     std::shared_ptr<progress::SingleBarChan> bar, std::shared_ptr<ratelimit::RateLimiter> limiter)
    : reply_(std::move(reply)) {
  assist::Reader* body = reply_.Body.get();
  buffered_ = std::make_unique<repeatable::BufferedReader>(*body, static_cast<size_t>(readBufferSize(length, readBufferIoSize)));
  // The limit is the length the request sends: the reader then counts what it passed, which a
  // failed attempt takes back.
  progress_ = std::make_unique<progress::SingleProgressReader>(*buffered_, length, md5, std::move(bar));
  outer_ = progress_.get();
  // Reads run from the limiter through the counter and the buffer to the body; without a limiter
  // the counter itself is outermost.
  if (limiter) {
    limited_ = std::make_unique<ratelimit::RateLimitReader>(*progress_, std::move(limiter));
    outer_ = limited_.get();
  }
}

// The body is closed while the readers over it still exist. Members then go in reverse order of
// declaration, so reply_ must stay declared before them.
CrrStream::~CrrStream() {
  if (reply_.Body) reply_.Body->close();
}

std::string objectSizeChanged(int64_t expected, int64_t actual, const std::string& requestId) {
  return i18n::format("Object size changed, expect [%d], actual [%d], get object request id [%s]",
                      {expected, actual, requestId});
}

assist::Result<fyr::GetObjectOutput> getSourceCrr(const TransferContext& x, const PinnedSource& source,
                                                  int64_t pinnedSize, int64_t rangeStart, int64_t rangeEnd) {
  auto client = sourceRegionClient(x);
  if (!client) return assist::fail(client.error());
  fyr::GetObjectInput input;
  input.Bucket = source.bucket;
  input.Key = source.key;
  input.VersionId = source.versionId;
  input.RequestPayer = x.payer();
  input.IfMatch = source.etag;
  // Both ends are inclusive: 0 to 0 asks for one byte, while an end below the start, such as 0 to
  // -1, asks for the whole object.
  if (rangeStart >= 0 && rangeEnd >= rangeStart) {
    input.RangeSet = true;
    input.RangeStart = rangeStart;
    input.RangeEnd = rangeEnd;
  }
  auto got = (*client)->GetObject(&input);
  if (got || source.etag.empty() || !isPreconditionFailed(got.error())) return got;
  // Name what changed, as far as a look at the source tells.
  const std::string requestId = getErrorInfo(got.error()).requestId;
  auto now = getObjectMetadataByClient(source.bucket, source.key, source.versionId, **client, x.payer());
  if (now && now->Size != pinnedSize) {
    return assist::fail(copySourceChanged(objectSizeChanged(pinnedSize, now->Size, requestId), requestId));
  }
  // A HEAD that finds the same size, or fails with something other than 404, leaves only the
  // general message below.
  const auto* fe = now ? nullptr : now.error().find<fyr::FyrError>();
  if (fe != nullptr && fe->StatusCode == 404) return assist::fail(copySourceChanged(sourceGoneText(source.key), requestId));
  return assist::fail(sourceChangedDuringCopy(source.key, requestId));
}

}  // namespace command
