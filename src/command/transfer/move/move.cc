#include "command/transfer/move/move.h"

#include "command/core/account.h"
#include "command/core/log.h"
#include "command/i18n/format.h"
#include "command/task/cloud_url.h"
#include "command/transfer/checkpoint_helpers.h"
#include "command/transfer/copy/checks.h"
#include "command/transfer/copy/copy.h"
#include "command/transfer/copy/multipart.h"
#include "command/transfer/copy/small.h"
#include "command/transfer/shared.h"
#include "command/transfer/part_limits.h"
#include "command/transfer/update_decision.h"
#include "fyr/client.h"
#include "fyr/error.h"
#include "progress/single_bar_chan.h"

namespace command {

namespace {

// One move under way: its request, the source's attributes as the move read them, and its item.
struct MoveItem {
  const TransferContext& x;
  const MoveRequest& r;
  const assist::Result<MetaContext>& source;
  const TransferItem& item;

  // "%s, %s%s --> %s, warn message [%s]": the warning report's line of this move.
  std::string warnLine(const std::string& text) const {
    return i18n::format("%s, %s, warn message [%s]", {item.names().sizeText, item.names().consolePath, text});
  }
  void warn(const std::string& text) const { recordWarnMessage(x, text, warnLine(text)); }
  // The ETag of the attributes the move started from; empty when none is known.
  std::string etag() const { return source ? std::string(unquotedEtag(source->ETag)) : std::string(); }
  // The source as the move read it: the ETag of the attributes it started from.
  PinnedSource pinned() const { return {r.srcBucket, r.srcKey, r.versionId, source ? source->ETag : std::string()}; }
};

// The update test: -1 (kGoOn) when the object is to be moved, else the item's final result.
// An unchanged destination lets the source go only when it holds the source's content.
ItemResult checkCloudUrlIfChange(const MoveItem& m, progress::SingleBarChan* bar);

// Deletes the source after its copy (or after an update test found the destination current),
// only while it is the version the move read (sourceToKeep). A failed deletion is a warning; the
// copy is then removed again only when the source is still there as it was copied, since a
// deletion answered with an error may have happened.
ItemOutcome cleanSource(const MoveItem& m, bool copied);

// True when a HEAD finds the source with the ETag of the attributes the move started from.
bool sourceStillAsCopied(const MoveItem& m) {
  if (m.etag().empty()) return false;
  auto client = m.x.storage();
  if (!client) return false;
  auto state = headPinnedSource(m.pinned(), **client, m.x.payer());
  return state && *state == PinState::kSame;
}

// Before the source is deleted a HEAD must find it with the ETag the move read: nullopt when it
// may go; else the move's outcome. A source gone meanwhile leaves nothing to delete; one that
// changed is kept, as it holds the only copy of its new content, and fails the move, as does a
// source that cannot be read. Without a known ETag nothing can be compared, and it goes.
std::optional<ItemOutcome> sourceToKeep(const MoveItem& m) {
  if (m.etag().empty()) return std::nullopt;
  auto client = m.x.storage();
  if (!client) return ItemOutcome::failure(client.error());
  auto state = headPinnedSource(m.pinned(), **client, m.x.payer());
  if (!state) return ItemOutcome::failure(state.error());
  if (*state == PinState::kSame) return std::nullopt;
  if (*state == PinState::kGone) {
    doLog(assist::Level::INFO, i18n::format("Source key [%s] in the bucket [%s] is gone already, nothing to delete",
                                            {m.r.srcKey, m.r.srcBucket}));
    return ItemOutcome{};
  }
  return ItemOutcome::failure(assist::Error::message(i18n::format(
      "Source object [%s] in your bucket changed during the move, so it is kept", {ChangePrefixFromUser(m.r.srcKey)})));
}

std::string failureText(const char* which, const std::string& key, const assist::Error& err) {
  ErrorInfo info = getErrorInfo(err);
  return i18n::format(
      std::string("Delete ") + which +
          " key [%s] in the bucket failed - status [%d] - error code [%s] - error message [%s] - request id [%s]",
      {ChangePrefixFromUser(key), info.status, info.code, info.message, info.requestId});
}

ItemOutcome cleanSource(const MoveItem& m, bool copied) {
  const MoveRequest& r = m.r;
  if (std::optional<ItemOutcome> kept = sourceToKeep(m)) return *kept;
  auto deleted = deleteObject(m.x, r.srcBucket, r.srcKey, r.versionId);
  if (deleted) {
    doLog(assist::Level::INFO, i18n::format("Delete source key [%s] in the bucket [%s] successfully - request id [%s]",
                                            {r.srcKey, r.srcBucket, *deleted}));
    return {};
  }
  const ErrorInfo info = getErrorInfo(deleted.error());
  m.warn(failureText("source", r.srcKey, deleted.error()));
  if (copied && info.status > 299) {
    if (sourceStillAsCopied(m)) {
      auto undone = deleteObject(m.x, r.dstBucket, r.dstKey, "");
      if (undone) {
        doLog(assist::Level::INFO, i18n::format("Delete destination key [%s] in the bucket [%s] successfully - request id [%s]",
                                                {r.dstKey, r.dstBucket, *undone}));
      } else {
        m.warn(failureText("destination", r.dstKey, undone.error()));
      }
    } else {
      m.warn(i18n::format("Keep destination key [%s] in the bucket since the source key [%s] is no longer there "
                          "as it was copied",
                          {ChangePrefixFromUser(r.dstKey), ChangePrefixFromUser(r.srcKey)}));
    }
  }
  ItemOutcome out;
  out.status = info.status;
  out.requestId = info.requestId;
  out.error = deleted.error();
  return out;
}

ItemResult checkCloudUrlIfChange(const MoveItem& m, progress::SingleBarChan* bar) {
  const MoveRequest& r = m.r;
  UpdateDecision d = ensureKeyForCopy(m.x, m.source, r.dstBucket, r.dstKey);
  if (d.needed) return ItemResult::kGoOn;
  if (!d.error) return m.item.skipUnknown(false);
  const bool folderOnFs = r.isPosix && r.srcKey.ends_with('/');
  if (!folderOnFs && !m.x.switches.dryRun && m.source) {
    // The test above looks at size and time only; the source goes only when the destination
    // is known to hold its content.
    auto client = m.x.storage();
    std::optional<MetaContext> current;
    if (client) {
      if (auto dst = getObjectMetadataByClient(r.dstBucket, r.dstKey, "", **client, m.x.payer())) current = *dst;
    }
    if (current && sameContent(*m.source, *current)) {
      ItemOutcome out = cleanSource(m, false);
      if (out.error) {
        const std::string text = out.error->text();
        m.item.recordFailed(text);
        m.item.print(i18n::format("%s, %s", {m.item.names().consolePath, text}));
        return ItemResult::kFailed;
      }
    } else {
      m.warn(i18n::format("Keep source key [%s] in the bucket since the destination key [%s] does not hold the "
                          "same content",
                          {ChangePrefixFromUser(r.srcKey), ChangePrefixFromUser(r.dstKey)}));
    }
  }
  if (bar != nullptr) bar->Send64(copyRequestCount(m.x, m.source));
  return m.item.skipUnchanged();
}

// RenameFile; on a 404 for a new key with a folder, the folder up to the key's first "/" below
// the user's root is created and the rename sent once more.
ItemOutcome doRename(const TransferContext& x, const MoveRequest& r, progress::SingleBarChan* bar) {
  auto client = x.storage();
  if (!client) return ItemOutcome::failure(client.error());
  fyr::RenameFileInput input;
  input.Bucket = r.srcBucket;
  input.Key = r.srcKey;
  input.NewObjectKey = r.dstKey;
  input.RequestPayer = x.payer();
  auto done = [bar](const fyr::RenameFileOutput& out) {
    if (bar != nullptr) bar->Send(1);
    ItemOutcome o;
    o.status = out.StatusCode;
    o.requestId = out.RequestId;
    return o;
  };
  auto first = (*client)->RenameFile(&input);
  if (first) return done(*first);
  const auto* fe = first.error().find<fyr::FyrError>();
  // The user's root and its parents belong to the account service.
  size_t slash = r.dstKey.find('/');
  while (slash != std::string::npos && !isBelowUserRoot(std::string_view(r.dstKey).substr(0, slash + 1))) {
    slash = r.dstKey.find('/', slash + 1);
  }
  if (slash != std::string::npos && fe != nullptr && fe->StatusCode == 404) {
    fyr::NewFolderInput folder;
    folder.Bucket = r.dstBucket;
    folder.Key = r.dstKey.substr(0, slash + 1);
    folder.RequestPayer = x.payer();
    const std::string folderKey = folder.Key;
    if (auto made = (*client)->NewFolder(&folder); !made) {
      doLogError(&made.error(), assist::Level::DEBUG, i18n::format("Try to create new folder [%s] failed", {folderKey}));
    } else if (auto again = (*client)->RenameFile(&input)) {
      return done(*again);
    }
  }
  return ItemOutcome::failure(first.error());
}

// The copy (one request, or multipart through the copy engine), then the source's deletion;
// a folder key on a file-system bucket keeps its source folder.
ItemOutcome doMove(const MoveItem& m, const MetaContext& source, const std::shared_ptr<progress::SingleBarChan>& bar) {
  const TransferContext& x = m.x;
  ItemOutcome copied = source.Size < x.parts.bigfileThreshold && source.Size < kMaxPartSize
                           ? copySmallObject(x, m.r, source, bar.get())
                           : copyBigObject(x, m.r, source, bar);
  if (copied.error) return copied;
  if (m.r.isPosix && m.r.srcKey.ends_with('/')) return copied;
  ItemOutcome cleaned = cleanSource(m, true);
  if (cleaned.error) return cleaned;
  return copied;
}

}  // namespace

bool sameContent(const MetaContext& src, const MetaContext& dst) {
  const std::string_view etag = unquotedEtag(src.ETag);
  if (!etag.empty() && etag == unquotedEtag(dst.ETag)) return true;
  const std::string md5 = md5chksumOf(src.Metadata);
  return !md5.empty() && md5 == md5chksumOf(dst.Metadata);
}

ItemResult moveObjectWithMetaContext(const TransferContext& x, const MoveRequest& r,
                                     const assist::Result<MetaContext>& source, const ItemChannel& channel) {
  const TransferItem item(x.task.booking, channel.printMode, objectPairNames(x, r, source, "Move", "move succeed"),
                          kAbortStatusesDefault);
  const MoveItem m{x, r, source, item};
  progress::SingleBarChan* bar = channel.bar.get();

  if (item.abortedInBatch()) return ItemResult::kFailed;
  if (x.switches.update) {
    if (ItemResult decided = checkCloudUrlIfChange(m, bar); decided != ItemResult::kGoOn) return decided;
  }
  if (x.switches.dryRun) {
    if (!source) return item.dryRunFailed(source.error(), "dry run done");
    if (bar != nullptr) bar->Send64(copyRequestCount(x, source));
    return item.dryRunDone(
        i18n::format("\nMove dry run successfully, %s, %s", {item.names().sizeText, item.names().consolePath}));
  }
  return item.run([&]() -> ItemOutcome {
    if (!source) return ItemOutcome::failure(source.error());
    if (r.canRename && !r.srcKey.ends_with('/')) return doRename(x, r, bar);
    return doMove(m, *source, channel.bar);
  });
}

ItemResult moveObject(const TransferContext& x, const MoveRequest& r, const ItemChannel& channel) {
  return moveObjectWithMetaContext(x, r, headOfSource(x, r.srcBucket, r.srcKey, r.versionId), channel);
}

}  // namespace command
