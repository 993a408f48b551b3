#pragma once
// The resumable multipart copy of one object: a multipart upload on the destination whose parts
// are made from inclusive byte ranges of the source, up to `parallel` at once (server-side
// copies, CopyPart, or for the cross-region copy ranged GETs streamed into UploadPart), recorded
// in a CopyObjectCheckpoint under the checkpoint folder's "copy" place so that an interrupted or
// failed copy resumes with the same upload id and only the parts still missing.
//
// One run at a time works from a checkpoint: a copy holds its checkpoint's lock
// (CheckpointLock) from before the record is read until the copy ends, so a second copy to the
// same destination fails at once and touches neither record nor upload. Every part is pinned to
// the ETag the record names (the source's when the plan was made, which a resume checks against
// the source first): a source overwritten between two parts ends the copy, upload aborted and
// record removed, instead of joining parts of two versions.
//
// A record that cannot be read, no longer matches the source or destination, or names an
// upload the service has forgotten is dropped (its upload aborted first) and the copy starts
// afresh. A listed 4xx status on a part or on the completion ends the copy and drops record and
// upload; any other failure keeps both for the next run. Once the service confirms the
// completion, the record is removed and (for a server-side copy) the destination's size is
// compared with the source's. The parts themselves run as copy/multipart_parts.h says.

#include <memory>
#include <string>

#include "assist/error.h"
#include "command/task/helpers.h"
#include "command/task/item_step.h"
#include "command/transfer/checkpoint.h"
#include "command/transfer/context.h"
#include "command/transfer/copy/copy.h"
#include "command/transfer/copy/multipart_parts.h"
#include "fyr/client.h"

namespace command {

// The waiting hint of a copy's own bar while the service joins the parts.
inline constexpr const char* kCopyCompletionHint = "Waiting for the copied key to be completed on server side";
// The waiting hint of a cross-region copy's own bar while the service joins the parts.
inline constexpr const char* kCrrCompletionHint = "Waiting for the copied object to be completed on server side";

// Plans a new copy into record: the destination's attributes (the -meta pairs merged with the
// source's metadata, its content type, storage class and redirect location, since a multipart
// upload takes over nothing, read through client), the multipart upload started on uploadClient,
// the source's identity and the part ranges. A source too large for 10000 parts of at most
// 5 GiB fails with "The source key [%s] in your bucket is too large" before any upload is
// started.
assist::Status prepareCopyObjectCheckpointByClient(const TransferContext& x, const CopyRequest& request,
                                                   const MetaContext& source, CopyObjectCheckpoint& record,
                                                   const fyr::FyrClient& client, const fyr::FyrClient& uploadClient);

// Removes the record of a copy that completed; a failure is only logged, as the object is whole.
void removeFinishedCopyCheckpoint(const std::string& path, const CopyObjectCheckpoint& record);
// Reads the checkpoint at checkpointFile into record: true for a valid record of this copy to
// resume; false when there is none or it was dropped (its upload aborted). An error when the
// path is a folder or a dropped record must stay.
assist::Result<bool> loadCopyCheckpoint(const TransferContext& x, const std::string& checkpointFile,
                                        const CopyRequest& request, const MetaContext& source,
                                        CopyObjectCheckpoint& record);

// Completes the record's upload with every part in part-number order; the service's reply or
// its error.
assist::Result<fyr::CompleteMultipartUploadOutput> completeMultipartUploadForCopyObject(const TransferContext& x,
                                                                                       const CopyObjectCheckpoint& record);

// The resumable multipart copy of one object whose parts maker makes (CopyPartMaker,
// copy/multipart_parts.h), for the server-side and the cross-region copy alike: resumes a valid
// checkpoint, else drops a stale one and plans anew (the attributes read through maker's source
// client); makes the missing parts, completes, removes the checkpoint and, where maker asks,
// checks the destination's size. A resumed upload the service no longer knows is started afresh
// once, what the first attempt counted taken back. bar may be null (the copy then draws maker's
// own bar and shows maker's waiting hint while the service completes).
ItemOutcome copyObjectInParts(const TransferContext& x, const CopyRequest& request, const MetaContext& source,
                              std::shared_ptr<progress::SingleBarChan> bar, CopyPartMaker& maker);

// The server-side multipart copy of one object through copyObjectInParts, each part a CopyPart
// pinned with copy-source-if-match, counted in bytes or in parts ("showBytesForCopy"); an empty
// source goes through copySmallObject.
ItemOutcome copyBigObject(const TransferContext& x, const CopyRequest& request, const MetaContext& source,
                          std::shared_ptr<progress::SingleBarChan> bar);

// The multipart copy of one object across regions through copyObjectInParts, the attributes read
// through the source region's client and each part a ranged GET streamed into an UploadPart (an
// empty source goes in one request): channel's bar and limiter may be null (the copy then draws
// its own bar, in bytes, and makes its limiter).
ItemOutcome copyBigObjectCrr(const TransferContext& x, const CopyRequest& request, const MetaContext& source,
                             const ItemChannel& channel);

}  // namespace command
