#pragma once
// The resumable multipart copy of one object: a multipart upload on the destination whose parts
// are server-side copies of inclusive byte ranges of the source (CopyPart), up to `parallel` at
// once, recorded in a CopyObjectCheckpoint under the checkpoint folder's "copy" place so that an
// interrupted or failed copy resumes with the same upload id and only the parts still missing.
//
// A record that cannot be read, no longer matches the source or destination, or names an
// upload the service has forgotten is dropped (its upload aborted first) and the copy starts
// afresh. A listed 4xx status on a part or on the completion ends the copy and drops record and
// upload; any other failure keeps both for the next run. Once the service confirms the
// completion, the record is removed and the destination's size is compared with the source's.
//
// Threads: the caller plans, queues the unfinished parts on the parts runner (parts_runner.h)
// and waits; up to `parallel` workers send one CopyPart each. They share the runner's abort
// flag and first-error slot and the record, marked and saved only under the runner's lock.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "assist/error.h"
#include "command/task/helpers.h"
#include "command/task/item_step.h"
#include "command/transfer/transfer.h"
#include "command/transfer/transfer_checkpoint.h"
#include "command/transfer/transfer_copy.h"
#include "fyr/client.h"
#include "progress/single_bar_chan.h"

namespace command {

// The waiting hint of a copy's own bar while the service joins the parts.
inline constexpr const char* kCopyCompletionHint = "Waiting for the copied key to be completed on server side";

// One part of a multipart copy.
class copyPartTask {
 public:
  std::string dstBucket;
  std::string dstKey;
  std::string srcBucket;
  std::string srcKey;
  std::string srcVersionId;
  std::string uploadId;
  int partNumber = 0;
  int64_t rangeStart = 0;  // inclusive
  int64_t rangeEnd = 0;    // inclusive
  std::atomic<int32_t>* abort = nullptr;  // the copy's abort flag, shared by its parts
  ::command::ObjectInfo objectInfo;       // the plan's view of the source
  std::string payer;

  // Copies the part: AbortError at once when the copy is aborted; else one CopyPart that names
  // its range (a one-byte part too), then the source-change test. A listed 4xx status, or a
  // source changed or gone, sets the abort flag. No retry beyond the storage client's own.
  assist::Result<PartEtag> Run() const;
};

// Plans a new copy into record: the destination's attributes (the -meta pairs merged with the
// source's metadata, its content type, storage class and redirect location, since a multipart
// upload takes over nothing), the multipart upload started on client, the source's identity and
// the part ranges. A source too large for 10000 parts of at most 5 GiB fails with "The source
// key [%s] in your bucket is too large" before any upload is started.
assist::Status prepareCopyObjectCheckpointByClient(const transferCommand& c, const CopyRequest& request,
                                                   const MetaContext& source, CopyObjectCheckpoint& record,
                                                   const fyr::FyrClient& client);

// What the run of the parts left: the copy's abort flag (0 or 1), the first part error, and
// whether a part was told that the service no longer knows the upload.
struct CopyRunOutcome {
  int32_t abort = 0;
  std::optional<assist::Error> error;
  bool uploadGone = false;
};
// Copies every part the record does not mark completed on a pool of c.parallel workers (queue
// 10000); completed parts only advance the progress. After each finished part the record is
// marked and saved at checkpointFile. barChFlag tells that bar is the copy's own (started once
// every part is queued, and counting finished parts). No part is queued once the abort flag is set.
CopyRunOutcome copyBigObjectConcurrent(const transferCommand& c, CopyObjectCheckpoint& record,
                                       const std::string& checkpointFile, bool barChFlag,
                                       std::shared_ptr<progress::SingleBarChan> bar);

// Books one part's result: a PartEtag marks its part completed with its ETag and saves the
// record under lock (the save's error is returned); AbortError is no error; any other error is
// returned.
assist::Status handleCopyPartResult(CopyObjectCheckpoint& record, const std::string& checkpointFile,
                                    const assist::Result<PartEtag>& result, std::mutex& lock);

// With "checkSourceChange" exactly "true", a HEAD of the source on client: "Source object [%s]
// in your bucket doesnot exist" for a 404, "Source object [%s] in the bucket [%s] changed" when
// its last-modified second is not lastModified; either sets abort (when given). Any other HEAD
// failure counts as unchanged. Without the setting no request and no error.
assist::Status checkSourceChangedForCopyByClient(const std::string& bucket, const std::string& key,
                                                 const std::string& versionId, int64_t lastModified,
                                                 std::atomic<int32_t>* abort, const fyr::FyrClient& client,
                                                 const std::string& payer);

// Completes the record's upload with every part in part-number order; the service's reply or
// its error.
assist::Result<fyr::CompleteMultipartUploadOutput> completeMultipartUploadForCopyObject(const transferCommand& c,
                                                                                       const CopyObjectCheckpoint& record);

// The multipart copy of one object (an empty source goes through copySmallObject): resumes a
// valid checkpoint, else drops a stale one and plans anew; copies the missing parts, completes,
// removes the checkpoint and checks the destination's size. bar may be null (the copy then draws
// its own, and shows the waiting hint while the service completes).
ItemOutcome copyBigObject(const transferCommand& c, const CopyRequest& request, const MetaContext& source,
                          std::shared_ptr<progress::SingleBarChan> bar);

}  // namespace command
