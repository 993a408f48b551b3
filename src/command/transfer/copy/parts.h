#pragma once
// The parts of a multipart copy: one part's task (an inclusive byte range of the source; the
// server-side copy sends it as a CopyPart), the seam by which the two copies make their parts
// (CopyPartMaker), the parallel run of the parts a record does not mark completed, the booking
// of a finished part in the record, the progress a server-side run adds, and the test that the
// source did not change meanwhile.
//
// Threads: the caller queues the unfinished parts on the parts runner (parts_runner.h) and
// waits; up to `parallel` workers make one part each. They share the runner's abort flag and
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
#include "command/transfer/checkpoint.h"
#include "fyr/client.h"
#include "progress/single_bar_chan.h"

namespace command {

// The source of a copy as the copy pinned it: the ETag read when the copy started (from its
// HEAD, its listing entry, or the checkpoint the copy resumes).
struct PinnedSource {
  std::string bucket;
  std::string key;
  std::string versionId;
  std::string etag;  // empty: nothing is pinned
};

// What a HEAD finds of a pinned source.
enum class PinState { kSame, kChanged, kGone };
// HEADs the source on client: kSame while it has the pinned ETag (quotes aside), kChanged when
// it has another, kGone on a 404; any other failure of the HEAD is returned.
assist::Result<PinState> headPinnedSource(const PinnedSource& source, const fyr::FyrClient& client,
                                          const std::string& payer);

// The failure of a copy whose source changed while it was copied: "Source object [%s] in your
// bucket changed during the copy" (key in the user's form), with the request id of the reply
// that told.
assist::Error sourceChangedDuringCopy(const std::string& key, const std::string& requestId);
// A failure of that kind with its own message (such as what changed).
assist::Error copySourceChanged(std::string message, const std::string& requestId);
// "Source object [%s] in your bucket doesnot exist" (key in the user's form): the text of a
// source that vanished during a copy.
std::string sourceGoneText(const std::string& key);
// True for the failures of sourceChangedDuringCopy and copySourceChanged, and for a source that
// vanished meanwhile.
bool isSourceChanged(const assist::Error& err);
// True for a 412 of the service.
bool isPreconditionFailed(const assist::Error& err);

// After a copy request pinned to source was refused with 412 (refused): the failure to report
// when a HEAD finds the source changed or gone, or that HEAD's own failure; none when the source
// still has the pinned ETag, so the server only cannot test it (Swift compares the copy
// conditions of an object joined from parts with its own manifest's ETag). unpinnable (may be
// null) is then set, and the caller copies without the condition.
assist::Status unchangedAfterRefusedPin(const PinnedSource& source, const fyr::FyrClient& client,
                                        const std::string& payer, const assist::Error& refused,
                                        std::atomic<bool>* unpinnable);
// After a copy request sent without the condition: none when a HEAD still finds the pinned
// ETag, else the failure to report (requestId: the copy's reply).
assist::Status stillPinnedAfterCopy(const PinnedSource& source, const fyr::FyrClient& client, const std::string& payer,
                                    const std::string& requestId);

// Sends one copy request (CopyObject or CopyPart) pinned to the source's ETag, so that it copies
// nothing of another version: send(ifMatch) sends it with "x-amz-copy-source-if-match" ifMatch
// (none when empty). A 412 is sourceChangedDuringCopy when the source did change; when it did not,
// the request goes again without the condition and must find the pinned source afterwards.
// unpinnable (may be null) is shared by the parts of one copy: once set, the parts skip the
// condition the server cannot test.
template <class Reply, class Send>
assist::Result<Reply> sendPinnedCopy(const PinnedSource& source, const fyr::FyrClient& client, const std::string& payer,
                                     std::atomic<bool>* unpinnable, const Send& send) {
  if (source.etag.empty()) return send(std::string());
  if (unpinnable == nullptr || !unpinnable->load()) {
    assist::Result<Reply> pinned = send(source.etag);
    if (pinned || !isPreconditionFailed(pinned.error())) return pinned;
    if (auto unchanged = unchangedAfterRefusedPin(source, client, payer, pinned.error(), unpinnable); !unchanged) {
      return assist::fail(unchanged.error());
    }
  }
  assist::Result<Reply> sent = send(std::string());
  if (!sent) return sent;
  if (auto still = stillPinnedAfterCopy(source, client, payer, sent->RequestId); !still) {
    return assist::fail(still.error());
  }
  return sent;
}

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
  std::string payer;
  TransferSettings settings;              // the command's

  // The source as this part copies it, pinned to the plan's ETag.
  PinnedSource pinnedSource() const { return {srcBucket, srcKey, srcVersionId, objectInfo.ETag}; }
  // Names this part of the destination's upload, with the payer, in the request that makes it.
  template <class Input>
  void namePart(Input& input) const {
    input.Bucket = dstBucket;
    input.Key = dstKey;
    input.UploadId = uploadId;
    input.PartNumber = partNumber;
    input.RequestPayer = payer;
  }

  // Copies the part: AbortError at once when the copy is aborted; else one CopyPart that names
  // its range (a one-byte part too) and is pinned to the plan's ETag (sendPinnedCopy), then the
  // source-change test. A listed 4xx status, or a source changed or gone, sets the abort flag.
  // No retry beyond the storage client's own.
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
// (copyObjectInParts, copy/big.h), the same for both. makePart and ranPart run on the parts'
// worker threads; the rest on the copy's own.
class CopyPartMaker {
 public:
  virtual ~CopyPartMaker() = default;
  // The client the destination's attributes are read from at the plan; null: the destination's.
  virtual assist::Result<const fyr::FyrClient*> sourceClient() const = 0;
  // The copy's own bar, drawn when its caller gave none.
  virtual std::shared_ptr<progress::SingleBarChan> newBar(const CopyObjectCheckpoint& record) const = 0;
  // Starts an attempt at the parts that counts into bar (may be null; ownBar: the copy's own).
  virtual void begin(std::shared_ptr<progress::SingleBarChan> bar, bool ownBar) = 0;
  // A part the record marks completed, so not made again.
  virtual void completedPart(const CopyPart& part) = 0;
  // Makes the part task names (its range, the pin, the copy's abort flag); AbortError at once
  // when the copy is aborted.
  virtual assist::Result<PartEtag> makePart(const copyPartTask& task) = 0;
  // The part task names was booked in the record; made: it was made.
  virtual void ranPart(const copyPartTask& task, bool made) = 0;
  // Takes back all that the attempt counted: the copy starts afresh.
  virtual void takeBack() = 0;
  // Every part is made, the completion comes next: the MD5 to report with the copy (empty: none).
  virtual std::string beforeCompletion() { return {}; }
  // The waiting hint of the copy's own bar while the service joins the parts.
  virtual const char* completionHint() const = 0;
  // Whether a HEAD checks that the completed object holds the source's bytes.
  virtual bool checksCompletedSize() const = 0;
};

// What the run of the parts left: the copy's abort flag (0 or 1), the first part error, and
// whether a part was told that the service no longer knows the upload.
struct CopyRunOutcome {
  int32_t abort = 0;
  std::optional<assist::Error> error;
  bool uploadGone = false;
};
// Makes every part the record does not mark completed through maker on a pool of c.parallel
// workers (queue 10000); completed parts only go to maker's count. After each finished part the
// record is marked and saved at checkpointFile. With ownBar the bar (when given) is started
// once every part is queued. No part is queued once the abort flag is set.
CopyRunOutcome copyBigObjectConcurrent(const transferCommand& c, CopyObjectCheckpoint& record,
                                       const std::string& checkpointFile, progress::SingleBarChan* bar, bool ownBar,
                                       CopyPartMaker& maker);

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
