#pragma once
// The cross-region copy: copies between two cloud paths whose source is reached through the
// second storage client (fyrClientCrr, the configuration keys ending in "Crr", the context's
// sourceClient) and whose destination is the ordinary one. No server-side copy is used: the
// data streams through the program, a GET of the source feeding a PutObject (below the big-file
// threshold and below 5 GiB, copy/small.h), or ranged GETs feeding the UploadPart requests of a
// multipart upload recorded in a copy checkpoint as the server-side multipart copy records it
// (copy/multipart.h), so an interrupted copy resumes with the parts still missing. Every GET
// carries "If-Match" with the source's ETag read at the start (a resumed copy: its record's), so a
// source overwritten meanwhile ends the copy instead of mixing two versions. Failed attempts are
// retried by the engine ("maxRetryCount"); a retried attempt first takes back the bytes it
// counted, so progress and totals count every byte once.
//
// Progress is always counted in bytes, while the data streams.

#include <string>

#include "assist/error.h"
#include "command/task/helpers.h"
#include "command/task/item_step.h"
#include "command/transfer/context.h"
#include "command/transfer/copy/copy.h"

namespace command {

// The bar template of a cross-region batch (and of a recovery that copies across regions).
inline constexpr const char* kCrrBatchBarTemplate =
    "{{bar . | speedBarColor}} {{percent . }} {{tps .}} {{cspeed . | speedColor}} {{counter . }} {{counter . \"stream\"}} "
    "{{crtime . \"stream\" }}";

// Prepares fyrClientCrr from "endpointCrr", "akCrr", "skCrr" and "tokenCrr" and makes it x's
// source client (main thread, before any worker): false, with the warning printed, while a value
// is still its placeholder or endpointCrr is empty; false, with the error printed, when the
// client cannot be made. Empty keys are allowed (anonymous).
bool createFyrClientCrr(TransferContext& x);

// The context's source client, or "The storage client of the source region is not ready".
assist::Result<const fyr::FyrClient*> sourceRegionClient(const TransferContext& x);

// HEADs the source through the source region's client, then copyObjectCrrWithMetaContext.
ItemResult copyObjectCrr(const TransferContext& x, const CopyRequest& request, const ItemChannel& channel);

// Copies one object across regions as one item in channel's mode: task abort, update test (-u),
// dry run, then the streamed copy, the MD5 or length check, the records and lines. source holds
// the source's attributes, or the failure of their HEAD. channel's bar and limiter may be null.
// kDone, kSkipped or kFailed.
ItemResult copyObjectCrrWithMetaContext(const TransferContext& x, const CopyRequest& request,
                                        const assist::Result<MetaContext>& source, const ItemChannel& channel);

// "?versionId=" and the version id, or empty.
std::string crrVersionSuffix(const std::string& versionId);
// A warning of one copied object: logged, counted, kept as the first, and in the warning report.
void recordCrrWarning(const TransferContext& x, const CopyRequest& request, const std::string& sizeText,
                      const std::string& message);
// Deletes a destination that failed its check (INFO on success, a warning on failure).
void deleteCopiedKey(const TransferContext& x, const CopyRequest& request, const std::string& sizeText);
// A verifyMd5Error with message.
assist::Error md5Mismatch(std::string message);

}  // namespace command
