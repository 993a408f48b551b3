#pragma once
// The cross-region copy: copies between two cloud paths whose source is reached through the
// second storage client (fyrClientCrr, the configuration keys ending in "Crr") and whose
// destination is the ordinary one. No server-side copy is used: the data streams through the
// program, a GET of the source feeding a PutObject (below the big-file threshold and below
// 5 GiB), or ranged GETs feeding the UploadPart requests of a multipart upload recorded in a
// copy checkpoint as the server-side multipart copy records it, so an interrupted copy resumes
// with the parts still missing. Every GET carries "If-Match" with the source's ETag read at the
// start (a resumed copy: its record's), so a source overwritten meanwhile ends the copy instead of
// mixing two versions. Failed attempts are retried here ("maxRetryCount"), since a
// streamed body cannot be sent again by the storage client; a retried attempt first takes back
// the bytes it counted, so progress and totals count every byte once.
//
// Progress is always counted in bytes, while the data streams.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "assist/error.h"
#include "command/task/helpers.h"
#include "command/task/item_step.h"
#include "command/transfer/transfer.h"
#include "command/transfer/copy/copy.h"
#include "progress/single_bar_chan.h"
#include "ratelimit/rate_limiter.h"

namespace command {

// The bar template of a cross-region batch (and of a recovery that copies across regions).
inline constexpr const char* kCrrBatchBarTemplate =
    "{{bar . | speedBarColor}} {{percent . }} {{tps .}} {{cspeed . | speedColor}} {{counter . }} {{counter . \"stream\"}} "
    "{{crtime . \"stream\" }}";

// Prepares fyrClientCrr from "endpointCrr", "akCrr", "skCrr" and "tokenCrr": false, with the
// warning printed, while a value is still its placeholder or endpointCrr is empty; false, with
// the error printed, when the client cannot be made. Empty keys are allowed (anonymous).
bool createFyrClientCrr();

// The source bucket's check through fyrClientCrr (none when akCrr and skCrr are both empty).
assist::Status ensureBucketCrr(const transferCommand& c, const std::string& bucket);
// Checks the source bucket (ensureBucketCrr) and the destination bucket (on fyrClient, unless
// anonymous); a failure is printed, logged and gives CheckBucketStatusError. Then the task's
// reports around action (ensureOuputAndStartLogger).
assist::Status ensureBucketsAndStartActionCrr(transferCommand& c, const std::string& srcBucket,
                                              const std::string& dstBucket, const Action& action, bool recordEnd);

// HEADs the source through fyrClientCrr, then copyObjectCrrWithMetaContext.
ItemResult copyObjectCrr(transferCommand& c, const CopyRequest& request, std::shared_ptr<progress::SingleBarChan> bar,
                         std::shared_ptr<ratelimit::RateLimiter> limiter, PrintMode mode, const assist::Error* fastFailed);

// Copies one object across regions as one item in mode: fast-fail, task abort, update test
// (-u), dry run, then the streamed copy, the MD5 or length check, the records and lines. source
// holds the source's attributes (null when its HEAD failed with sourceError). bar and limiter
// may be null. kDone, kSkipped or kFailed.
ItemResult copyObjectCrrWithMetaContext(transferCommand& c, const CopyRequest& request, const MetaContext* source,
                                        const assist::Error* sourceError, std::shared_ptr<progress::SingleBarChan> bar,
                                        std::shared_ptr<ratelimit::RateLimiter> limiter, PrintMode mode,
                                        const assist::Error* fastFailed);

}  // namespace command
