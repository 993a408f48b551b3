#include "command/transfer/copy/cross_region_big.h"

#include <sys/stat.h>

#include "assist/time_util.h"
#include "command/core/account.h"
#include "command/core/client.h"
#include "command/core/config.h"
#include "command/core/console.h"
#include "command/core/log.h"
#include "command/core/misc.h"
#include "command/i18n/format.h"
#include "command/task/cloud_url.h"
#include "command/task/listing.h"
#include "command/transfer/parts_runner.h"
#include "command/transfer/checkpoint_helpers.h"
#include "command/transfer/copy/big.h"
#include "command/transfer/copy/parts.h"
#include "command/transfer/copy/cross_region_stream.h"
#include "command/transfer/shared.h"
#include "progress/counters.h"

namespace command {

namespace {

// The parts of the record, run; how they ended.
struct CrrRun {
  int32_t abort = 0;
  std::optional<assist::Error> error;
  bool uploadGone = false;
  std::optional<std::map<std::string, std::string>> metadata;  // of the first part that finished
  int64_t counted = 0;  // bytes the bar and the counters received for finished parts
};

CrrRun copyPartsCrr(const transferCommand& c, CopyObjectCheckpoint& record, const std::string& checkpointFile,
                    std::shared_ptr<progress::SingleBarChan> bar, bool ownBar,
                    std::shared_ptr<ratelimit::RateLimiter> limiter) {
  PartsRunner run(c.parallel);
  std::atomic<bool> uploadGone{false};
  SetOnce<std::map<std::string, std::string>> firstMetadata;
  std::atomic<int64_t> counted{0};
  for (const CopyPart& part : record.CopyParts) {
    if (run.aborted()) break;
    const int64_t length = part.RangeEnd - part.RangeStart + 1;
    if (part.IsCompleted) {
      if (bar) bar->Send64(length);
      progress::AddFinishedStream(length);
      counted.fetch_add(length);
      continue;
    }
    crrPartTask task;
    fillPartTask(task, c, record, part, run.abortFlag());
    task.verifyMd5 = c.verifyMd5;
    task.bar = bar;
    task.limiter = limiter;
    run.submit([task = std::move(task), &record, &checkpointFile, &run, &uploadGone, &firstMetadata, &counted, length] {
      auto copied = task.Run();
      if (copied) counted.fetch_add(length);
      if (!copied && isNoSuchUpload(copied.error())) uploadGone.store(true);
      assist::Result<PartEtag> etag =
          copied ? assist::Result<PartEtag>(copied->etag) : assist::Result<PartEtag>(std::unexpected(copied.error()));
      if (copied) firstMetadata.set(copied->metadata);
      return handleCopyPartResult(record, checkpointFile, etag, run.recordLock());
    });
  }
  if (ownBar && bar) bar->Start();
  run.wait();
  return {run.aborted() ? 1 : 0, run.firstError(), uploadGone.load(), firstMetadata.value(), counted.load()};
}

// Plans a new copy of the source (attributes through fyrClientCrr, upload on fyrClient) and
// writes its first checkpoint; a checkpoint that cannot be written aborts the new upload.
assist::Status planCopyCrr(const transferCommand& c, const std::string& checkpointFile, const CopyRequest& r,
                           const MetaContext& source, CopyObjectCheckpoint& record) {
  auto client = storageClient();
  if (!client) return assist::fail(client.error());
  const fyr::FyrClient* sourceClient = fyrClientCrr();
  if (sourceClient == nullptr) return assist::fail("The storage client of the source region is not ready");
  if (auto planned = prepareCopyObjectCheckpointByClient(c, r, source, record, *sourceClient, *client); !planned) {
    return planned;
  }
  if (auto written = recordCheckpointFile(checkpointFile, record); !written) {
    AbortOutcome aborted = abortMultipartUpload(c, record.DestinationBucket, record.DestinationKey, record.UploadId);
    if (!aborted.mayDrop) return assist::fail(*aborted.error);
    return written;
  }
  return {};
}

// One attempt at the record's missing parts and the completion.
struct CrrAttemptOfParts {
  ItemOutcome reply;
  bool uploadGone = false;
};

CrrAttemptOfParts copyAndCompleteCrr(transferCommand& c, const CopyRequest& r, CopyObjectCheckpoint& record,
                                     const std::string& checkpointFile, std::shared_ptr<progress::SingleBarChan> bar,
                                     bool ownBar, std::shared_ptr<ratelimit::RateLimiter> limiter, bool resumed,
                                     const std::string& sizeText) {
  auto failure = [](const assist::Error& err) {
    CrrAttemptOfParts out;
    out.reply.error = err;
    return out;
  };
  CrrRun run = copyPartsCrr(c, record, checkpointFile, bar, ownBar, limiter);
  if (ownBar) bar->WaitToFinished();
  if (resumed && run.uploadGone) {
    // Everything is copied again under a new upload: what this attempt counted goes back.
    takeBackBytes(bar.get(), run.counted);
    return CrrAttemptOfParts{{}, true};
  }
  if (run.abort == 1) {
    if (auto dropped = discardCheckpoint(c, checkpointFile, record); !dropped) return failure(dropped.error());
  }
  if (run.error) return failure(*run.error);
  if (run.abort == 1) return failure(assist::Error(AbortError));

  std::string md5;
  if (c.verifyMd5) {
    if (run.metadata) {
      auto it = run.metadata->find("md5chksum");
      if (it != run.metadata->end()) md5 = it->second;
    }
    if (md5.empty()) {
      recordCrrWarning(c, r, sizeText,
                       i18n::format("Cannot get the valid md5 value of key [%s] in bucket [%s] to check",
                                    {r.srcKey, r.srcBucket}));
    }
  }
  WaitingHint hint(ownBar, kCrrCompletionHint);
  auto completed = completeMultipartUploadForCopyObject(c, record);
  if (!completed) {
    if (resumed && isNoSuchUpload(completed.error())) {
      takeBackBytes(bar.get(), run.counted);
      return CrrAttemptOfParts{{}, true};
    }
    if (c.settings.isAbortStatusForResumableTasks(completed.error())) {
      if (auto dropped = discardCheckpoint(c, checkpointFile, record); !dropped) return failure(dropped.error());
    }
    return failure(completed.error());
  }
  removeFinishedCopyCheckpoint(checkpointFile, record);
  CrrAttemptOfParts done;
  done.reply.status = completed->StatusCode;
  done.reply.requestId = completed->RequestId;
  done.reply.md5 = md5;
  return done;
}

}  // namespace

assist::Result<crrPartTask::Copied> crrPartTask::copyPartCrr(bool& final, int64_t& counted) const {
  final = false;
  counted = 0;
  const fyr::FyrClient* sourceClient = fyrClientCrr();
  auto client = storageClient();
  if (sourceClient == nullptr || !client) return assist::fail("The storage clients are not ready");
  auto got = getSourceCrr(srcBucket, srcKey, srcVersionId, rangeStart, rangeEnd, objectInfo, payer);
  if (!got) {
    // A range of another version would make a mixed object: no part may follow.
    if (settings.isAbortStatusForResumableTasks(got.error()) || isSourceChanged(got.error())) {
      setFlagOnce(abort);
      final = true;
    }
    return assist::fail(got.error());
  }
  const int64_t length = rangeEnd - rangeStart + 1;
  if (got->ContentLength != length) {
    // A reply of another length would put other bytes into the part.
    std::string requestId = got->RequestId;
    if (got->Body) got->Body->close();
    return assist::fail(objectSizeChanged(length, got->ContentLength, requestId));
  }
  std::map<std::string, std::string> metadata = got->Metadata;
  CrrStream stream(std::move(*got), length, settings.readBufferIoSize, verifyMd5, bar, limiter);
  fyr::UploadPartInput input;
  input.Bucket = dstBucket;
  input.Key = dstKey;
  input.UploadId = uploadId;
  input.PartNumber = partNumber;
  input.PartSize = length;
  input.Body = stream.reader();
  input.RequestPayer = payer;
  auto out = (*client)->UploadPart(&input);
  counted = stream.counted();
  if (!out) {
    if (settings.isAbortStatusForResumableTasks(out.error())) {
      setFlagOnce(abort);
      final = true;
    }
    return assist::fail(out.error());
  }
  if (auto changed =
          checkSourceChangedForCopyByClient(settings, srcBucket, srcKey, srcVersionId, objectInfo.LastModified, abort, *sourceClient, payer);
      !changed) {
    final = true;
    return assist::fail(wrapWithRequestId(&changed.error(), out->RequestId));
  }
  if (verifyMd5) {
    const std::string md5 = stream.hexMd5();
    if (out->ETag != "\"" + md5 + "\"") {
      const assist::Error mismatch = md5Mismatch(i18n::format(
          "Verify md5 failed after copying part [%d] of key [%s] in the bucket [%s], source md5 [%s] destination md5 [%s]",
          {partNumber, srcKey, srcBucket, md5, out->ETag}));
      return assist::fail(wrapWithRequestId(&mismatch, out->RequestId));
    }
  }
  return Copied{PartEtag{partNumber, out->ETag}, std::move(metadata)};
}

assist::Result<crrPartTask::Copied> crrPartTask::Run() const {
  struct PartAttempt : RetriedAttempt {
    std::optional<Copied> copied;
  };
  PartAttempt last = retryAttempts(settings.maxRetryCount, "Failed to copy part crr", bar.get(), [this] {
    PartAttempt tried;
    if (abort != nullptr && abort->load() == 1) {
      tried.error = assist::Error(AbortError);
      tried.noRetry = true;
      return tried;
    }
    auto copied = copyPartCrr(tried.noRetry, tried.bytes);
    if (copied) {
      tried.copied = std::move(*copied);
    } else {
      tried.error = copied.error();
    }
    return tried;
  });
  if (last.copied) return std::move(*last.copied);
  // The bytes of the last failed attempt never arrived either.
  takeBackBytes(bar.get(), last.bytes);
  if (!last.error->is(AbortError)) {
    doLogError(&*last.error, assist::Level::ERROR,
               i18n::format("SrcBucket [%s], SrcKey [%s], DstBucket [%s], DstKey [%s], UploadId [%s], PartNumber [%d]",
                            {srcBucket, srcKey, dstBucket, dstKey, uploadId, partNumber}));
  }
  return assist::fail(*last.error);
}

ItemOutcome copyBigObjectCrr(transferCommand& c, const CopyRequest& r, const MetaContext& source,
                             std::shared_ptr<progress::SingleBarChan> bar, std::shared_ptr<ratelimit::RateLimiter> limiter) {
  if (source.Size == 0) return copySmallObjectCrrWithRetry(c, r, source, bar, limiter);
  const std::string checkpointFile = getCheckpointFile(c.checkpointDir, r.dstBucket, r.dstKey, r.versionId, kCopyCheckpoint);
  struct stat entry {};
  if (::stat(checkpointFile.c_str(), &entry) == 0 && S_ISDIR(entry.st_mode)) {
    return ItemOutcome::failure(assist::Error::message(
        i18n::format("Checkpoint file for copying [%s]-[%s] is a folder", {r.dstBucket, r.dstKey})));
  }
  // Another run copying to this destination works from this checkpoint and its upload: neither is touched.
  auto lock = CheckpointLock::acquire(checkpointFile);
  if (!lock) return ItemOutcome::failure(lock.error());
  CopyObjectCheckpoint record;
  auto loaded = loadCopyCheckpoint(c, checkpointFile, r, source, record);
  if (!loaded) return ItemOutcome::failure(loaded.error());
  bool resumed = *loaded;
  if (!resumed) {
    if (auto planned = planCopyCrr(c, checkpointFile, r, source, record); !planned) {
      return ItemOutcome::failure(planned.error());
    }
  }
  if (!limiter) limiter = c.createRateLimiter();
  const std::string sizeText = normalizeBytes(source.Size);
  try {
    const bool ownBar = !bar;
    if (ownBar) bar = newSingleFileBar(c.settings, record.ObjectInfo.Size);
    CrrAttemptOfParts attempt = copyAndCompleteCrr(c, r, record, checkpointFile, bar, ownBar, limiter, resumed, sizeText);
    if (attempt.uploadGone) {
      if (auto st = restartCopyAfresh(checkpointFile, r, record,
                                      [&] { return planCopyCrr(c, checkpointFile, r, source, record); });
          !st) {
        return ItemOutcome::failure(st.error());
      }
      if (ownBar) bar = newSingleFileBar(c.settings, record.ObjectInfo.Size);
      attempt = copyAndCompleteCrr(c, r, record, checkpointFile, bar, ownBar, limiter, false, sizeText);
    }
    return attempt.reply;
  } catch (...) {
    // An unexpected failure must not leave the upload open on the service.
    if (!record.UploadId.empty()) {
      abortMultipartUpload(c, record.DestinationBucket, record.DestinationKey, record.UploadId);
    }
    throw;
  }
}

}  // namespace command
