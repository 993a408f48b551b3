#pragma once
// The resumable multipart upload of one local file: the plan of a new upload, the part task and
// the part maker the shared driver runs the unfinished parts through (runMultipart,
// multipart_driver.h, the same as the copies'), the completion, and the test that the source did
// not change. uploadBigFile (upload/upload.h) gives the driver the upload's checkpoint steps.
//
// Threads: the caller plans, queues the unfinished parts on the parts runner (parts_runner.h;
// each task gets a copy of its part), waits for it and completes; up to `parallel` workers send
// parts, each through its own file descriptor. The workers share the runner's abort flag and
// first-error slot and the record, in which they book their parts through its writer
// (checkpoint_writer.h), whose own thread saves it.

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
#include "command/transfer/multipart_driver.h"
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

// The parts of an upload for the driver (runMultipart, multipart_driver.h): each an UploadPart
// of its file range (uploadPartTask), its bytes counted into the bar while they are read.
class UploadPartMaker final : public PartMaker<UploadFileCheckpoint, UploadPart, uploadPartTask> {
 public:
  // limiter may be null.
  UploadPartMaker(const TransferContext& x, std::shared_ptr<ratelimit::RateLimiter> limiter);
  std::shared_ptr<progress::SingleBarChan> newBar(const UploadFileCheckpoint& record) const override;
  void begin(std::shared_ptr<progress::SingleBarChan> bar, bool ownBar) override;
  void completedPart(const UploadPart& part) override;
  uploadPartTask taskOf(const UploadFileCheckpoint& record, const UploadPart& part,
                        std::atomic<int32_t>* abort) const override;
  assist::Result<PartEtag> makePart(const uploadPartTask& task) override { return task.Run(); }
  void ranPart(const uploadPartTask& task, bool made) override;
  // The parts this attempt counted (those credited from the checkpoint and those sent) go back
  // out of the caller's bar (not the upload's own) and FinishedStream. Only what was counted:
  // after an abort the record can hold completed parts the attempt never reached.
  void takeBack(const UploadFileCheckpoint& record) override;
  const char* completionHint() const override;
  bool checksCompletedSize() const override { return true; }

 private:
  const TransferContext& x_;
  std::shared_ptr<ratelimit::RateLimiter> limiter_;
  std::shared_ptr<progress::SingleBarChan> bar_;
  std::shared_ptr<progress::SingleBarChan> callersBar_;  // null when bar_ is the upload's own
  std::atomic<int64_t> counted_{0};                       // bytes of the parts this attempt counted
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
