#include "command/transfer/copy/cross_region_stream.h"

#include "command/core/client.h"
#include "command/core/console.h"
#include "command/i18n/format.h"
#include "command/task/helpers.h"
#include "command/transfer/copy/parts.h"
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
  if (limiter) {
    limited_ = std::make_unique<ratelimit::RateLimitReader>(*progress_, std::move(limiter));
    outer_ = limited_.get();
  }
}

CrrStream::~CrrStream() {
  if (reply_.Body) reply_.Body->close();
}

std::string objectSizeChanged(int64_t expected, int64_t actual, const std::string& requestId) {
  return i18n::format("Object size changed, expect [%d], actual [%d], get object request id [%s]",
                      {expected, actual, requestId});
}

assist::Result<fyr::GetObjectOutput> getSourceCrr(const std::string& bucket, const std::string& key,
                                                  const std::string& versionId, int64_t rangeStart, int64_t rangeEnd,
                                                  const ObjectInfo& pinned, const std::string& payer) {
  const fyr::FyrClient* source = fyrClientCrr();
  if (source == nullptr) return assist::fail("The storage client of the source region is not ready");
  fyr::GetObjectInput input;
  input.Bucket = bucket;
  input.Key = key;
  input.VersionId = versionId;
  input.RequestPayer = payer;
  input.IfMatch = pinned.ETag;
  if (rangeStart >= 0 && rangeEnd >= rangeStart) {
    input.RangeSet = true;
    input.RangeStart = rangeStart;
    input.RangeEnd = rangeEnd;
  }
  auto got = source->GetObject(&input);
  if (got || pinned.ETag.empty() || !isPreconditionFailed(got.error())) return got;
  // Name what changed, as far as a look at the source tells.
  const std::string requestId = getErrorInfo(got.error()).requestId;
  auto now = getObjectMetadataByClient(bucket, key, versionId, *source, payer);
  if (now && now->Size != pinned.Size) {
    return assist::fail(copySourceChanged(objectSizeChanged(pinned.Size, now->Size, requestId), requestId));
  }
  const auto* fe = now ? nullptr : now.error().find<fyr::FyrError>();
  if (fe != nullptr && fe->StatusCode == 404) return assist::fail(copySourceChanged(sourceGoneText(key), requestId));
  return assist::fail(sourceChangedDuringCopy(key, requestId));
}

}  // namespace command
