#pragma once
// The multipart half of the cross-region copy and what the cross-region files share. The
// multipart copy plans, records, resumes and completes through the driver of the server-side
// multipart copy (copyObjectInParts, copy/big.h), with the source's attributes read through
// fyrClientCrr and each part a ranged GET of the source streamed into an UploadPart on the
// destination, retried here.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "assist/error.h"
#include "command/task/item_step.h"
#include "command/transfer/transfer.h"
#include "command/transfer/checkpoint.h"
#include "command/transfer/copy/copy.h"
#include "command/transfer/copy/parts.h"
#include "command/transfer/settings.h"
#include "progress/single_bar_chan.h"
#include "ratelimit/rate_limiter.h"

namespace command {

// The waiting hint of a cross-region copy's own bar while the service joins the parts.
inline constexpr const char* kCrrCompletionHint = "Waiting for the copied object to be completed on server side";

// One part of a cross-region multipart copy: the part of copyPartTask, with the bar and the
// limiter its stream goes through and whether its MD5 is checked.
class crrPartTask : public copyPartTask {
 public:
  bool verifyMd5 = false;
  std::shared_ptr<progress::SingleBarChan> bar;
  std::shared_ptr<ratelimit::RateLimiter> limiter;

  // What one part gave: its PartEtag and the source's user metadata as its GET returned it.
  struct Copied {
    PartEtag etag;
    std::map<std::string, std::string> metadata;
  };
  // Copies the part with up to "maxRetryCount" further attempts; a listed 4xx status, a changed
  // or vanished source ends the attempts (and the copy, through the abort flag). A failed
  // attempt takes back the bytes it counted. AbortError at once when the copy is aborted.
  assist::Result<Copied> Run() const;
  // One attempt; final tells that no retry may follow, counted the bytes it counted.
  assist::Result<Copied> copyPartCrr(bool& final, int64_t& counted) const;
};

// The multipart copy of one object across regions (an empty source goes in one request): bar
// and limiter may be null (the copy then draws its own bar, in bytes, and makes its limiter).
ItemOutcome copyBigObjectCrr(transferCommand& c, const CopyRequest& request, const MetaContext& source,
                             std::shared_ptr<progress::SingleBarChan> bar, std::shared_ptr<ratelimit::RateLimiter> limiter);

// The single-request copy with its retries (see copy/cross_region.h).
ItemOutcome copySmallObjectCrrWithRetry(transferCommand& c, const CopyRequest& request, const MetaContext& source,
                                        std::shared_ptr<progress::SingleBarChan> bar,
                                        std::shared_ptr<ratelimit::RateLimiter> limiter);

// "?versionId=" and the version id, or empty.
std::string crrVersionSuffix(const std::string& versionId);
// A warning of one copied object: logged, counted, kept as the first, and in the warning report.
void recordCrrWarning(transferCommand& c, const CopyRequest& request, const std::string& sizeText,
                      const std::string& message);
// Deletes a destination that failed its check (INFO on success, a warning on failure).
void deleteCopiedKey(transferCommand& c, const CopyRequest& request, const std::string& sizeText);
// A verifyMd5Error with message.
assist::Error md5Mismatch(std::string message);

}  // namespace command
