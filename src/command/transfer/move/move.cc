#include "command/transfer/move/move.h"

#include "command/core/account.h"
#include "command/core/client.h"
#include "command/core/console.h"
#include "command/core/log.h"
#include "command/i18n/format.h"
#include "command/task/cloud_url.h"
#include "command/task/listing.h"
#include "command/transfer/checkpoint.h"
#include "command/transfer/checkpoint_helpers.h"
#include "command/transfer/copy/copy.h"
#include "command/transfer/copy/big.h"
#include "command/transfer/copy/parts.h"
#include "fyr/client.h"
#include "fyr/error.h"

namespace command {

namespace {

std::string unquoted(std::string_view etag) {
  if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"') etag = etag.substr(1, etag.size() - 2);
  return std::string(etag);
}

std::string md5chksumOf(const MetaContext& m) {
  auto it = m.Metadata.find("md5chksum");
  return it == m.Metadata.end() ? std::string() : it->second;
}

// What every line of one move names.
struct MoveNames {
  const MoveRequestInput& r;
  const TransferItem& item;

  // "%s, %s%s --> %s, warn message [%s]": the warning report's line of this move.
  std::string warnLine(const std::string& text) const {
    return i18n::format("%s, %s, warn message [%s]", {item.names().sizeText, item.names().consolePath, text});
  }
  void warn(transferCommand& c, const std::string& text) const { recordWarnMessage(c, text, warnLine(text)); }
};

// The update test: -1 (kGoOn) when the object is to be moved, else the item's final result.
// An unchanged destination lets the source go only when it holds the source's content.
ItemResult checkCloudUrlIfChange(transferCommand& c, const MoveRequestInput& r, const assist::Error* metaError,
                                 progress::SingleBarChan* bar, const MoveNames& names);

// Deletes the source after its copy (or after an update test found the destination current),
// only while it is the version the move read (sourceToKeep). A failed deletion is a warning; the
// copy is then removed again only when the source is still there as it was copied, since a
// deletion answered with an error may have happened.
ItemOutcome cleanSource(transferCommand& c, const MoveRequestInput& r, const MoveNames& names, bool copied);

// The source as the move read it: the ETag of the attributes it started from.
PinnedSource pinnedSourceOf(const MoveRequestInput& r) {
  return {r.src.bucket, r.src.key, r.src.versionId, r.src.metaContext ? r.src.metaContext->ETag : std::string()};
}

// True when a HEAD finds the source with the ETag of the attributes the move started from.
bool sourceStillAsCopied(const transferCommand& c, const MoveRequestInput& r) {
  if (!r.src.metaContext || unquoted(r.src.metaContext->ETag).empty()) return false;
  auto client = storageClient();
  if (!client) return false;
  auto state = headPinnedSource(pinnedSourceOf(r), **client, c.payer);
  return state && *state == PinState::kSame;
}

// Before the source is deleted a HEAD must find it with the ETag the move read: nullopt when it
// may go; else the move's outcome. A source gone meanwhile leaves nothing to delete; one that
// changed is kept, as it holds the only copy of its new content, and fails the move, as does a
// source that cannot be read. Without a known ETag nothing can be compared, and it goes.
std::optional<ItemOutcome> sourceToKeep(const transferCommand& c, const MoveRequestInput& r) {
  if (!r.src.metaContext || unquoted(r.src.metaContext->ETag).empty()) return std::nullopt;
  auto client = storageClient();
  if (!client) return ItemOutcome::failure(client.error());
  auto state = headPinnedSource(pinnedSourceOf(r), **client, c.payer);
  if (!state) return ItemOutcome::failure(state.error());
  if (*state == PinState::kSame) return std::nullopt;
  if (*state == PinState::kGone) {
    doLog(assist::Level::INFO,
          i18n::format("Source key [%s] in the bucket [%s] is gone already, nothing to delete", {r.src.key, r.src.bucket}));
    return ItemOutcome{};
  }
  return ItemOutcome::failure(assist::Error::message(i18n::format(
      "Source object [%s] in your bucket changed during the move, so it is kept", {ChangePrefixFromUser(r.src.key)})));
}

std::string failureText(const char* which, const std::string& key, const assist::Error& err) {
  ErrorInfo info = getErrorInfo(err);
  return i18n::format(
      std::string("Delete ") + which +
          " key [%s] in the bucket failed - status [%d] - error code [%s] - error message [%s] - request id [%s]",
      {ChangePrefixFromUser(key), info.status, info.code, info.message, info.requestId});
}

ItemOutcome cleanSource(transferCommand& c, const MoveRequestInput& r, const MoveNames& names, bool copied) {
  if (std::optional<ItemOutcome> kept = sourceToKeep(c, r)) return *kept;
  auto deleted = deleteObject(c, r.src.bucket, r.src.key, r.src.versionId);
  if (deleted) {
    doLog(assist::Level::INFO, i18n::format("Delete source key [%s] in the bucket [%s] successfully - request id [%s]",
                                            {r.src.key, r.src.bucket, *deleted}));
    return {};
  }
  const ErrorInfo info = getErrorInfo(deleted.error());
  names.warn(c, failureText("source", r.src.key, deleted.error()));
  if (copied && info.status > 299) {
    if (sourceStillAsCopied(c, r)) {
      auto undone = deleteObject(c, r.dst.bucket, r.dst.key, "");
      if (undone) {
        doLog(assist::Level::INFO, i18n::format("Delete destination key [%s] in the bucket [%s] successfully - request id [%s]",
                                                {r.dst.key, r.dst.bucket, *undone}));
      } else {
        names.warn(c, failureText("destination", r.dst.key, undone.error()));
      }
    } else {
      names.warn(c, i18n::format("Keep destination key [%s] in the bucket since the source key [%s] is no longer there "
                                 "as it was copied",
                                 {ChangePrefixFromUser(r.dst.key), ChangePrefixFromUser(r.src.key)}));
    }
  }
  ItemOutcome out;
  out.status = info.status;
  out.requestId = info.requestId;
  out.error = deleted.error();
  return out;
}

ItemResult checkCloudUrlIfChange(transferCommand& c, const MoveRequestInput& r, const assist::Error* metaError,
                                 progress::SingleBarChan* bar, const MoveNames& names) {
  const MetaContext* source = r.src.metaContext ? &*r.src.metaContext : nullptr;
  UpdateDecision d = ensureKeyForCopy(c, source, metaError, r.dst.bucket, r.dst.key);
  if (d.needed) return ItemResult::kGoOn;
  if (!d.error) return names.item.skipUnknown(false);
  const bool folderOnFs = r.isPosix && r.src.key.ends_with('/');
  if (!folderOnFs && !c.dryRun && source != nullptr) {
    // The test above looks at size and time only; the source goes only when the destination
    // is known to hold its content.
    auto client = storageClient();
    std::optional<MetaContext> current;
    if (client) {
      if (auto dst = getObjectMetadataByClient(r.dst.bucket, r.dst.key, "", **client, c.payer)) current = *dst;
    }
    if (current && sameContent(*source, *current)) {
      ItemOutcome out = cleanSource(c, r, names, false);
      if (out.error) {
        const std::string text = out.error->text();
        names.item.recordFailed(text);
        names.item.print(i18n::format("%s, %s", {names.item.names().consolePath, text}));
        return ItemResult::kFailed;
      }
    } else {
      names.warn(c, i18n::format("Keep source key [%s] in the bucket since the destination key [%s] does not hold the "
                                 "same content",
                                 {ChangePrefixFromUser(r.src.key), ChangePrefixFromUser(r.dst.key)}));
    }
  }
  if (bar != nullptr) bar->Send64(r.src.count);
  return names.item.skipUnchanged();
}

// RenameFile; on a 404 for a new key with a folder, the folder up to the key's first "/" below
// the user's root is created and the rename sent once more.
ItemOutcome doRename(const transferCommand& c, const MoveRequestInput& r, progress::SingleBarChan* bar) {
  auto client = storageClient();
  if (!client) return ItemOutcome::failure(client.error());
  fyr::RenameFileInput input;
  input.Bucket = r.src.bucket;
  input.Key = r.src.key;
  input.NewObjectKey = r.dst.key;
  input.RequestPayer = c.payer;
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
  size_t slash = r.dst.key.find('/');
  while (slash != std::string::npos && !isBelowUserRoot(std::string_view(r.dst.key).substr(0, slash + 1))) {
    slash = r.dst.key.find('/', slash + 1);
  }
  if (slash != std::string::npos && fe != nullptr && fe->StatusCode == 404) {
    fyr::NewFolderInput folder;
    folder.Bucket = r.dst.bucket;
    folder.Key = r.dst.key.substr(0, slash + 1);
    folder.RequestPayer = c.payer;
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
ItemOutcome doMove(transferCommand& c, const MoveRequestInput& r, const std::shared_ptr<progress::SingleBarChan>& bar,
                   const MoveNames& names) {
  if (!r.src.metaContext) return ItemOutcome::failure(assist::Error::message("no source attributes"));
  const MetaContext& source = *r.src.metaContext;
  CopyRequest copy{r.src.bucket, r.src.key, r.src.versionId, r.dst.bucket, r.dst.key,
                   r.dst.metadata, r.dst.aclType, r.dst.storageClassType};
  ItemOutcome copied = source.Size < c.bigfileThreshold && source.Size < kMaxPartSize
                           ? copySmallObject(c, copy, source, bar.get())
                           : copyBigObject(c, copy, source, bar);
  if (copied.error) return copied;
  if (r.isPosix && r.src.key.ends_with('/')) return copied;
  ItemOutcome cleaned = cleanSource(c, r, names, true);
  if (cleaned.error) return cleaned;
  return copied;
}

}  // namespace

bool sameContent(const MetaContext& src, const MetaContext& dst) {
  const std::string etag = unquoted(src.ETag);
  if (!etag.empty() && etag == unquoted(dst.ETag)) return true;
  const std::string md5 = md5chksumOf(src);
  return !md5.empty() && md5 == md5chksumOf(dst);
}

ItemResult moveObjectWithMetaContext(transferCommand& c, const MoveRequestInput& r, const assist::Error* metaError,
                                     std::shared_ptr<progress::SingleBarChan> bar, PrintMode mode,
                                     const assist::Error* fastFailed) {
  const std::string versionSuffix = r.src.versionId.empty() ? "" : "?versionId=" + r.src.versionId;
  TransferItemNames itemNames;
  itemNames.verb = "Move";
  itemNames.successWord = "move succeed";
  itemNames.sizeText = r.src.metaContext ? normalizeBytes(r.src.metaContext->Size) : "n/a";
  itemNames.recordPath =
      "fyr://" + r.src.bucket + "/" + r.src.key + versionSuffix + " --> fyr://" + r.dst.bucket + "/" + r.dst.key;
  itemNames.consolePath = ChangePrefixFromUser("oss://" + r.src.bucket + "/" + r.src.key) + versionSuffix + " --> " +
                          ChangePrefixFromUser("oss://" + r.dst.bucket + "/" + r.dst.key);
  itemNames.md5Column = false;
  const TransferItem item(c, mode, std::move(itemNames), kAbortStatusesDefault);
  const MoveNames names{r, item};

  if (fastFailed != nullptr) return item.failBeforeRun(fastFailed->text());
  if (item.abortedInBatch()) return ItemResult::kFailed;
  if (c.update) {
    if (ItemResult decided = checkCloudUrlIfChange(c, r, metaError, bar.get(), names); decided != ItemResult::kGoOn) {
      return decided;
    }
  }
  if (c.dryRun) {
    if (metaError != nullptr) return item.dryRunFailed(*metaError, "dry run done");
    if (bar) bar->Send64(r.src.count);
    return item.dryRunDone(
        i18n::format("\nMove dry run successfully, %s, %s", {item.names().sizeText, item.names().consolePath}));
  }
  return item.run([&]() -> ItemOutcome {
    if (metaError != nullptr) return ItemOutcome::failure(*metaError);
    if (r.canRename && !r.src.key.ends_with('/')) return doRename(c, r, bar.get());
    return doMove(c, r, bar, names);
  });
}

ItemResult moveObject(transferCommand& c, MoveRequestInput r, std::shared_ptr<progress::SingleBarChan> bar,
                      PrintMode mode, const assist::Error* fastFailed) {
  auto client = storageClient();
  assist::Result<MetaContext> source =
      client ? getObjectMetadataByClient(r.src.bucket, r.src.key, r.src.versionId, **client, c.payer)
             : assist::Result<MetaContext>(assist::fail(client.error()));
  if (source) {
    r.src.count = caculateCount(source->Size, c.bigfileThreshold, c.partSize);
    r.src.metaContext = std::move(*source);
  } else {
    r.src.count = 1;
    r.src.metaContext.reset();
  }
  return moveObjectWithMetaContext(c, r, source ? nullptr : &source.error(), std::move(bar), mode, fastFailed);
}

}  // namespace command
