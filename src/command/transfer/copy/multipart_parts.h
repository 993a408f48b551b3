#pragma once
// The parts of a multipart copy: one part's task (an inclusive byte range of the source; the
// server-side copy sends it as a CopyPart, the cross-region copy as a ranged GET streamed into an
// UploadPart), the seam by which the two copies make their parts (CopyPartMaker, a PartMaker of
// the shared driver, multipart_driver.h, which runs and books them) and the progress a
// server-side run adds.
//
// Threads: up to `parallel` workers make one part each (runParts, multipart_driver.h). They
// share the runner's abort flag and first-error slot; the progress is counted with atomic
// additions.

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
#include "command/transfer/copy/checks.h"
#include "command/transfer/multipart_driver.h"

namespace command {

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
  std::atomic<bool>* unpinnable = nullptr;  // shared by the parts: the server cannot test the pin
  ::command::ObjectInfo objectInfo;       // the plan's view of the source; its ETag is the pin
  const TransferContext* context = nullptr;  // the copy's: clients, payer, settings

  // The source as this part copies it, pinned to the plan's ETag.
  PinnedSource pinnedSource() const { return {srcBucket, srcKey, srcVersionId, objectInfo.ETag}; }
  // Names this part of the destination's upload, with the payer, in the request that makes it.
  template <class Input>
  void namePart(Input& input) const {
    input.Bucket = dstBucket;
    input.Key = dstKey;
    input.UploadId = uploadId;
    input.PartNumber = partNumber;
    input.RequestPayer = context->payer();
  }

  // Copies the part: AbortError at once when the copy is aborted; else one CopyPart that names
  // its range (a one-byte part too) and is pinned to the plan's ETag (sendPinnedCopy), then the
  // source-change test. A listed 4xx status, or a source changed or gone, sets the abort flag.
  // No retry beyond the storage client's own.
  assist::Result<PartEtag> Run() const;
};

// One part of a cross-region multipart copy: the part of copyPartTask, with the bar and the
// limiter its stream goes through; its MD5 is checked with the context's -verifyMd5.
class crrPartTask : public copyPartTask {
 public:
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

// Sets task to copy the record's part, sharing the copy's abort flag and x.
void fillPartTask(copyPartTask& task, const TransferContext& x, const CopyObjectCheckpoint& record,
                  const CopyPart& part, std::atomic<int32_t>* abort);

// What the parts of one multipart copy have added to its bar (when it has one) and to the
// process-wide counters: in bytes mode ("showBytesForCopy") their lengths, else one per part,
// and with the copy's own bar one finished item per part. An attempt given up for a fresh one
// takes it all back, so every part counts once.
class CopyProgress {
 public:
  // bar may be null; ownBar tells that it is the copy's own; bytes that it counts bytes.
  CopyProgress(std::shared_ptr<progress::SingleBarChan> bar, bool ownBar, bool bytes);
  // A part the checkpoint marks completed.
  void completedPart(const CopyPart& part);
  // A part job that ran, whatever its outcome.
  void ranPart(const copyPartTask& task);
  // Takes back everything added so far.
  void takeBack();

 private:
  void send(int64_t n);
  void finishedStream(int64_t n);
  void finishedCount(int64_t n);

  std::shared_ptr<progress::SingleBarChan> bar_;
  bool ownBar_;
  bool bytes_;
  std::atomic<int64_t> sent_{0};
  std::atomic<int64_t> effective_{0};
  std::atomic<int64_t> finished_{0};
  std::atomic<int64_t> count_{0};
};

// How one multipart copy makes its parts, the one thing in which the server-side copy (a
// CopyPart pinned with copy-source-if-match) and the cross-region copy (a ranged GET with
// If-Match streamed into an UploadPart) differ, and what each counts and checks around them. The
// plan, the checkpoint, the run of the parts, the completion and the restart are the driver's
// (runMultipart, multipart_driver.h, through copyObjectInParts), the same for both.
class CopyPartMaker : public PartMaker<CopyObjectCheckpoint, CopyPart, copyPartTask> {
 public:
  explicit CopyPartMaker(const TransferContext& x) : x_(x) {}
  // The client the destination's attributes are read from at the plan.
  virtual assist::Result<const fyr::FyrClient*> sourceClient() const = 0;
  // The record's part through fillPartTask.
  copyPartTask taskOf(const CopyObjectCheckpoint& record, const CopyPart& part,
                      std::atomic<int32_t>* abort) const override;

 protected:
  const TransferContext& x_;
};

}  // namespace command
