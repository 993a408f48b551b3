#pragma once
// The checks of a copy: the update test (-u); the pin of every copy request to the ETag the copy
// started from (from its HEAD, its listing entry, or the checkpoint it resumes), so that no part
// of another version is copied; and, with the settings' "checkSourceChange", the test that the
// source did not change while it was copied. Safe on the parts' worker threads.

#include <atomic>
#include <cstdint>
#include <string>

#include "assist/error.h"
#include "command/task/helpers.h"
#include "command/transfer/context.h"
#include "command/transfer/update_decision.h"
#include "fyr/client.h"

namespace command {

// The update test (-u) of a copy: a source that could not be read is copied when the refusal
// (300-499 but 408) says it is missing, else left alone as unknown (both with the source's
// error); otherwise the copy is needed when the destination cannot be read (on the context's
// client), has another size, or is older than the source.
UpdateDecision ensureKeyForCopy(const TransferContext& x, const assist::Result<MetaContext>& source,
                                const std::string& dstBucket, const std::string& dstKey);

// The source attributes of a copy or a move read with a HEAD on the context's storage client,
// or why they could not be (a missing source's failure with the service's reason).
assist::Result<MetaContext> headOfSource(const TransferContext& x, const std::string& bucket, const std::string& key,
                                         const std::string& versionId);
// The source attributes a listing entry gives a copy or a move: its size, ETag and time.
MetaContext listedSource(const fyr::Content& entry);

// The source of a copy as the copy pinned it.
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

// checkSourceUnchanged (source_check.h) with a HEAD of the source (its bucket, key and version)
// on client with the context's payer: "Source object [%s] in your bucket doesnot exist" for a
// 404, "Source object [%s] in the bucket [%s] changed" when its last-modified second is not
// lastModified; either sets abort (when given).
assist::Status checkSourceChangedForCopyByClient(const TransferContext& x, const fyr::FyrClient& client,
                                                 const PinnedSource& source, int64_t lastModified,
                                                 std::atomic<int32_t>* abort);

}  // namespace command
