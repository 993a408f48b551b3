#pragma once
// The resumable multipart upload of one local file: the plan of a new upload, the part task,
// the parallel run of the unfinished parts with the file's abort flag and first error, the
// rewrite of the checkpoint after every finished part, the completion, and the test that the
// source did not change. The driver (uploadBigFile, upload/upload.h) decides when a
// checkpoint is loaded, resumed, discarded or removed.
//
// Threads: the caller plans, queues the unfinished parts on the parts runner (parts_runner.h;
// each task gets a copy of its part), waits for it and completes; up to `parallel` workers send
// parts, each through its own file descriptor. The workers share the runner's abort flag and
// first-error slot and the record, which is changed and saved only under the runner's lock.

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "assist/error.h"
#include "command/transfer/checkpoint.h"
#include "command/transfer/context.h"
#include "command/transfer/upload/upload.h"
#include "fyr/trait_multipart.h"
#include "progress/single_bar_chan.h"
#include "ratelimit/rate_limiter.h"

namespace command {

// One part of a multipart upload.
class uploadPartTask {
 public:
  std::string bucket;
  std::string key;
  std::string fileUrl;
  std::string uploadId;
  int partNumber = 0;
  int64_t offset = 0;
  int64_t partSize = 0;
  std::atomic<int32_t>* abort = nullptr;   // the file's abort flag, shared by its parts
  std::shared_ptr<progress::SingleBarChan> barCh;
  std::shared_ptr<ratelimit::RateLimiter> limiter;  // may be null
  ::command::FileInfo fileInfo;            // the plan's view of the file
  const fyr::FyrClient* client = nullptr;  // the context's storage client
  std::string payer;
  TransferSettings settings;               // the context's

  // Sends the part: AbortError at once when the file is aborted; else one UploadPart of exactly
  // partSize bytes from offset, then the source-change test. A listed 4xx status or a changed
  // source sets the abort flag.
  assist::Result<PartEtag> Run() const;
};

// Plans a new upload of the request's file: its record (bucket, key, path, upload id, the
// file's size and modification second, the parts). A file too large for 10000 parts of at most
// 5 GiB fails with "The source file [%s] is too large" before any upload is started; otherwise
// the initiation's error is returned unchanged.
assist::Result<UploadFileCheckpoint> prepareUploadFileCheckpoint(const TransferContext& x, const UploadRequest& request);

// What the run of the parts left: the file's abort flag (0 or 1), the first part error, and
// whether any part was told that the service no longer knows the upload.
struct UploadRunOutcome {
  int32_t abort = 0;
  std::optional<assist::Error> error;
  bool uploadGone = false;
};
// Sends every part the record does not mark completed on a pool of x.parts.parallel workers
// (queue 10000) through the channel's bar and limiter (either may be null); completed parts
// count into the bar and FinishedStream at once. After each finished part the record is marked
// and saved at checkpointFile. With startBar the bar is started once all parts are queued. No
// part is queued once the abort flag is set.
UploadRunOutcome uploadBigFileConcurrent(const TransferContext& x, UploadFileCheckpoint& record,
                                         const std::string& checkpointFile, bool startBar, const ItemChannel& channel);

// Books one part's result: a PartEtag marks its part completed and saves the record under lock
// (the save's error is returned); AbortError is no error; any other error is returned.
assist::Status handleUploadPartResult(UploadFileCheckpoint& record, const std::string& checkpointFile,
                                      const assist::Result<PartEtag>& result, std::mutex& lock);

// The reply of a completion, and the error of removing its checkpoint (none when removed).
struct CompleteOutcome {
  std::string requestId;
  int status = 0;
  std::optional<assist::Error> checkpointKept;
};
// Completes the upload with every part of the record in ascending order. Once the service has
// confirmed, the checkpoint at checkpointFile (when not empty) is removed before anything else,
// so no later failure or kill can leave a record of a finished upload behind.
assist::Result<CompleteOutcome> completeMultipartUploadForUploadFile(const TransferContext& x,
                                                                     const UploadFileCheckpoint& record,
                                                                     const std::string& checkpointFile);

// With the settings' "checkSourceChange": "Source file [%s] doesnot exist" when path cannot be
// examined, "Source file [%s] changed" when its size or modification second differ (a link is
// examined as the file it leads to, whose content was sent); either sets abort (when given).
// Otherwise no test.
assist::Status checkSourceChangedForUpload(const TransferSettings& settings, const std::string& path, int64_t size,
                                           int64_t lastModified, std::atomic<int32_t>* abort);

}  // namespace command
