#pragma once
// The parts of a multipart copy: one part's task (a CopyPart of an inclusive byte range of the
// source), the parallel run of the parts a record does not mark completed, the booking of a
// finished part in the record, the progress a run adds, and the test that the source did not
// change meanwhile.
//
// Threads: the caller queues the unfinished parts on the parts runner (parts_runner.h) and
// waits; up to `parallel` workers send one CopyPart each. They share the runner's abort flag and
// first-error slot and the record, marked and saved only under the runner's lock; the progress
// is counted with atomic additions.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "assist/error.h"
#include "command/transfer/transfer.h"
#include "command/transfer/transfer_checkpoint.h"
#include "fyr/client.h"
#include "progress/single_bar_chan.h"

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
  ::command::ObjectInfo objectInfo;       // the plan's view of the source
  std::string payer;
  TransferSettings settings;              // the command's

  // Copies the part: AbortError at once when the copy is aborted; else one CopyPart that names
  // its range (a one-byte part too), then the source-change test. A listed 4xx status, or a
  // source changed or gone, sets the abort flag. No retry beyond the storage client's own.
  assist::Result<PartEtag> Run() const;
};

// Sets task to copy the record's part, sharing the copy's abort flag and the command's payer
// and settings.
void fillPartTask(copyPartTask& task, const transferCommand& c, const CopyObjectCheckpoint& record,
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
  progress::SingleBarChan* bar() const { return bar_.get(); }
  bool ownBar() const { return ownBar_; }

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

// What the run of the parts left: the copy's abort flag (0 or 1), the first part error, and
// whether a part was told that the service no longer knows the upload.
struct CopyRunOutcome {
  int32_t abort = 0;
  std::optional<assist::Error> error;
  bool uploadGone = false;
};
// Copies every part the record does not mark completed on a pool of c.parallel workers (queue
// 10000); completed parts only advance the progress. After each finished part the record is
// marked and saved at checkpointFile. With barChFlag (the bar is the copy's own) the bar is
// started once every part is queued. No part is queued once the abort flag is set.
CopyRunOutcome copyBigObjectConcurrent(const transferCommand& c, CopyObjectCheckpoint& record,
                                       const std::string& checkpointFile, bool barChFlag, CopyProgress& counted);

// Books one part's result: a PartEtag marks its part completed with its ETag and saves the
// record under lock (the save's error is returned); AbortError is no error; any other error is
// returned.
assist::Status handleCopyPartResult(CopyObjectCheckpoint& record, const std::string& checkpointFile,
                                    const assist::Result<PartEtag>& result, std::mutex& lock);

// With the settings' "checkSourceChange", a HEAD of the source on client: "Source object [%s]
// in your bucket doesnot exist" for a 404, "Source object [%s] in the bucket [%s] changed" when
// its last-modified second is not lastModified; either sets abort (when given). Any other HEAD
// failure counts as unchanged. Without the setting no request and no error.
assist::Status checkSourceChangedForCopyByClient(const TransferSettings& settings, const std::string& bucket,
                                                 const std::string& key,
                                                 const std::string& versionId, int64_t lastModified,
                                                 std::atomic<int32_t>* abort, const fyr::FyrClient& client,
                                                 const std::string& payer);

}  // namespace command
