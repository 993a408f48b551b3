/*
 * Decides whether a copy is needed and whether its source stayed the same while it ran. Before a
 * copy, sizes and times from a HEAD or a listing are compared. Around the copy requests, a source
 * is pinned by its ETag: a fresh HEAD is reduced to a PinState, and a changed or vanished source
 * becomes an error carrying a private payload type. Callers recognise that error by its type, so
 * its text can vary freely.
 */
#include "command/transfer/copy/checks.h"

#include <chrono>

#include "command/core/account.h"
#include "command/core/console.h"
#include "command/core/log.h"
#include "command/core/misc.h"
#include "command/i18n/format.h"
#include "command/task/cloud_url.h"
#include "command/transfer/checkpoint_helpers.h"
#include "command/transfer/shared.h"
#include "command/transfer/source_check.h"
#include "fyr/error.h"

namespace command {

// The first field of the result says whether to copy. A source that could not be read is settled
// first, by updateDecisionOfFailedHead. After that every doubt favours copying: no client, or a
// destination HEAD that fails for whatever reason, gives true.
UpdateDecision ensureKeyForCopy(const TransferContext& x, const assist::Result<MetaContext>& source,
                                const std::string& dstBucket, const std::string& dstKey) {
  if (!source) return updateDecisionOfFailedHead(source.error());
  auto client = x.storage();
  if (!client) return {true, {}};
  auto dst = getObjectMetadataByClient(dstBucket, dstKey, "", **client, x.payer());
  if (!dst) return {true, {}};
  // Differing sizes settle it without a look at the times, so even a newer destination is
  // overwritten.
  if (dst->Size != source->Size) return {true, {}};
  // A listing names times to the millisecond, a HEAD only to the second: compare whole seconds,
  // or a copy made in its source's second would count as older than the source.
  using std::chrono::floor;
  using std::chrono::seconds;
  // Equal seconds count as up to date: a source listed at 12:00:05.700 and a destination at
  // 12:00:05 both floor to 12:00:05, so nothing is copied. A source at 12:00:06.000 would be.
  return {floor<seconds>(source->LastModified) > floor<seconds>(dst->LastModified), {}};
}

namespace {

// A source that changed or vanished while it was copied; the abort flag of a multipart copy
// stops the other parts on it.
struct sourceChangedError final : assist::ErrorPayload {
  std::string msg;
  std::string text() const override { return msg; }
};

// The failure to report for a pinned source a HEAD found changed or gone; none when it is the same.
assist::Status failureOfPinState(const PinnedSource& source, PinState state, const std::string& requestId) {
  if (state == PinState::kGone) {
    return assist::fail(copySourceChanged(sourceGoneText(source.key), requestId));
  }
  if (state == PinState::kChanged) return assist::fail(sourceChangedDuringCopy(source.key, requestId));
  return {};
}

}  // namespace

// A 404 is an answer here (kGone), not an error; any other failed HEAD is returned as an error,
// because it says nothing about the source's state.
assist::Result<PinState> headPinnedSource(const PinnedSource& source, const fyr::FyrClient& client,
                                          const std::string& payer) {
  auto head = getObjectMetadataByClient(source.bucket, source.key, source.versionId, client, payer);
  if (!head) {
    const auto* fe = head.error().find<fyr::FyrError>();
    if (fe != nullptr && fe->StatusCode == 404) return PinState::kGone;
    return assist::fail(head.error());
  }
  // Quotes are stripped from both sides, so "abc" with quotes and abc without them count as the
  // same ETag.
  return unquotedEtag(head->ETag) == unquotedEtag(source.etag) ? PinState::kSame : PinState::kChanged;
}

// The payload goes inside the wrapper that carries the request id, and isSourceChanged looks for
// it just there.
assist::Error copySourceChanged(std::string message, const std::string& requestId) {
  auto changed = std::make_shared<sourceChangedError>();
  changed->msg = std::move(message);
  const assist::Error err = assist::Error::payload(changed);
  return wrapWithRequestId(&err, requestId);
}

assist::Error sourceChangedDuringCopy(const std::string& key, const std::string& requestId) {
  return copySourceChanged(
      i18n::format("Source object [%s] in your bucket changed during the copy", {ChangePrefixFromUser(key)}), requestId);
}

std::string sourceGoneText(const std::string& key) {
  return i18n::format("Source object [%s] in your bucket doesnot exist", {ChangePrefixFromUser(key)});
}

// Needs both layers: an errorWrapper, and a sourceChangedError within the error it holds. A bare
// payload without the wrapper gives false.
bool isSourceChanged(const assist::Error& err) {
  const auto* wrapped = err.find<errorWrapper>();
  return wrapped != nullptr && wrapped->err != nullptr && wrapped->err->find<sourceChangedError>() != nullptr;
}

bool isPreconditionFailed(const assist::Error& err) {
  const auto* fe = err.find<fyr::FyrError>();
  return fe != nullptr && fe->StatusCode == 412;
}

// Tells a real change from a server that refuses the condition although the ETag still matches.
// Success means the source is the same and the copy may be repeated without the condition; a
// failure is the changed or gone error, or the error of the HEAD itself. The request id reported
// is that of the refused copy, not of the HEAD.
assist::Status unchangedAfterRefusedPin(const PinnedSource& source, const fyr::FyrClient& client,
                                        const std::string& payer, const assist::Error& refused,
                                        std::atomic<bool>* unpinnable) {
  const std::string requestId = getErrorInfo(refused).requestId;
  auto state = headPinnedSource(source, client, payer);
  if (!state) return assist::fail(state.error());
  if (auto failed = failureOfPinState(source, *state, requestId); !failed) return failed;
  // exchange lets just the first of the parts sharing the flag log the warning, even when several
  // are refused at once. It is reached only after the source proved unchanged, so a real change
  // never sets the flag. With a null flag each call logs.
  if (unpinnable == nullptr || !unpinnable->exchange(true)) {
    doLog(assist::Level::WARN,
          i18n::format("The copy of key [%s] in the bucket [%s] was refused with status [412], request id [%s], although "
                       "the source still has the ETag [%s]: copy it without the condition and check the source after "
                       "each request",
                       {source.key, source.bucket, requestId, source.etag}));
  }
  return {};
}

// The check that follows a copy sent without the condition. A HEAD that fails is a failure too,
// since the copied bytes can't then be tied to the pinned ETag; it carries the copy's request id.
assist::Status stillPinnedAfterCopy(const PinnedSource& source, const fyr::FyrClient& client, const std::string& payer,
                                    const std::string& requestId) {
  auto state = headPinnedSource(source, client, payer);
  if (!state) return assist::fail(wrapWithRequestId(&state.error(), requestId));
  return failureOfPinState(source, *state, requestId);
}

// Judges by lastModified and leaves source.etag unread, unlike the pin checks above. The HEAD and
// the message are handed over as callbacks to checkSourceUnchanged.
assist::Status checkSourceChangedForCopyByClient(const TransferContext& x, const fyr::FyrClient& client,
                                                 const PinnedSource& source, int64_t lastModified,
                                                 std::atomic<int32_t>* abort) {
  return checkSourceUnchanged(
      x.settings,
      [&] { return getObjectMetadataByClient(source.bucket, source.key, source.versionId, client, x.payer()); },
      lastModified, abort, [&](SourceChange change) {
        if (change == SourceChange::kGone) return sourceGoneText(source.key);
        return i18n::format("Source object [%s] in the bucket [%s] changed",
                            {ChangePrefixFromUser(source.key), source.bucket});
      });
}

assist::Result<MetaContext> headOfSource(const TransferContext& x, const std::string& bucket, const std::string& key,
                                         const std::string& versionId) {
  auto client = x.storage();
  if (!client) return assist::fail(client.error());
  return getObjectMetadataByClient(bucket, key, versionId, **client, x.payer(), MissingObject::kFailure);
}

MetaContext listedSource(const fyr::Content& entry) {
  MetaContext meta;
  meta.Size = entry.Size;
  meta.ETag = entry.ETag;
  // An entry without a time gets the clock's epoch, so ensureKeyForCopy sees it as older than a
  // present-day destination and skips it when the sizes match.
  meta.LastModified = entry.LastModified.value_or(TimePoint{});
  return meta;
}

}  // namespace command
