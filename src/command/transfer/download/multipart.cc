#include "command/transfer/download/multipart.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <functional>
#include <optional>

#include "assist/clock.h"
#include "assist/file_util.h"
#include "assist/hint.h"
#include "assist/sizes.h"
#include "assist/time_util.h"
#include "command/core/console.h"
#include "command/i18n/format.h"
#include "command/core/log.h"
#include "command/core/misc.h"
#include "command/task/report.h"
#include "command/transfer/checkpoint_helpers.h"
#include "command/transfer/multipart_driver.h"
#include "command/transfer/multipart_record.h"
#include "command/transfer/parts_runner.h"
#include "command/transfer/download/checks.h"
#include "command/transfer/shared.h"
#include "fyr/client.h"
#include "fyr/error.h"
#include "progress/counters.h"

namespace command {

namespace {

// True for a 412: the object no longer has the ETag a request was pinned to.
bool isPinRefused(const assist::Error& err) {
  const auto* fe = err.find<fyr::FyrError>();
  return fe != nullptr && fe->StatusCode == 412;
}

// Removes a temporary file a checkpoint names, but only one this run could have made: named as
// this program names them and in the folder this run puts them in.
void removeOwnTempFile(const std::string& path, const std::string& folder) {
  if (path.empty() || !isOwnTempFileIn(path, folder)) return;
  ::unlink(path.c_str());
}

}  // namespace

bool isValidDownloadCheckpoint(const DownloadFileCheckpoint& record, const DownloadRequest& r,
                               const std::string& tempFolder) {
  if (record.Bucket != r.bucket || record.Key != r.key || record.VersionId != r.versionId) return false;
  if (record.FileUrl != r.fileUrl) return false;
  const MetaContext& meta = *r.meta;
  if (record.ObjectInfo.Size != meta.Size || record.ObjectInfo.ETag != meta.ETag) return false;
  if (record.ObjectInfo.LastModified != unixSeconds(meta.LastModified)) return false;
  if (record.TempFileInfo.Size != record.ObjectInfo.Size) return false;
  if (!isOwnTempFileIn(record.TempFileInfo.TempFileUrl, tempFolder)) return false;
  struct stat st {};
  if (::stat(record.TempFileInfo.TempFileUrl.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (static_cast<int64_t>(st.st_size) != record.ObjectInfo.Size) return false;
  // A hand-edited plan would mark the wrong parts; such a record is planned anew.
  return downloadPartsCoverObject(record.DownloadParts, record.ObjectInfo.Size);
}

assist::Status prepareDownloadFileCheckpoint(const TransferContext& x, const DownloadRequest& r,
                                             DownloadFileCheckpoint& record, bool hint,
                                             const std::function<assist::Status()>& save) {
  const MetaContext& meta = *r.meta;
  const std::string& key = r.key;
  const int64_t size = meta.Size;
  const std::string temp = newTempFilePath(x.folders.tempFileDir, r.fileUrl);
  struct stat st {};
  bool exists = ::stat(temp.c_str(), &st) == 0;
  if (!exists) {
    doLog(assist::Level::WARN, i18n::format("Stat file failed, %s", {"stat " + temp + ": no such file or directory"}));
  } else if (S_ISDIR(st.st_mode)) {
    return assist::fail(i18n::format("tempFileUrl [%s] is a folder", {temp}));
  }
  record.Bucket = r.bucket;
  record.Key = key;
  record.VersionId = r.versionId;
  record.FileUrl = r.fileUrl;
  record.TempFileInfo = {temp, size};
  record.ObjectInfo = {unixSeconds(meta.LastModified), size, meta.ETag};
  record.DownloadParts = planDownloadParts(size, planPartSize(size, x.parts.partSize, true));
  // The record names the file before the file exists, so that whenever a run stops the next
  // one finds the file through it (and uses or removes it).
  if (auto saved = save(); !saved) return saved;

  std::optional<assist::HintV2> waiting;
  if (hint) {
    waiting.emplace();
    std::string message = i18n::format("Waiting to prepare the temp file [%d]", {size});
    waiting->MessageFunc = [message] { return message; };
    waiting->Start();
  }
  struct HintEnd {
    std::optional<assist::HintV2>& h;
    ~HintEnd() {
      if (h) h->End();
    }
  } endHint{waiting};

  if (auto made = assist::QuickCreateFile(temp, size); !made) {
    auto f = createFile(x.settings, key, temp, exists ? std::optional<struct stat>(st) : std::nullopt);
    assist::Status wrote = f ? (*f).writeAt(std::span<const char>("a", 1), size - 1) : assist::Status(assist::fail(f.error()));
    if (!wrote) {
      removeOwnTempFile(temp, tempFileFolder(x.folders.tempFileDir, r.fileUrl));
      return wrote;
    }
  }
  if (!r.bucket.empty()) {
    doLog(assist::Level::DEBUG, i18n::format("Create a temp file [%s] to download key [%s] in the bucket [%s] successfully",
                                             {temp, key, r.bucket}));
  } else {
    doLog(assist::Level::DEBUG, i18n::format("Create a temp file [%s] to download key [%s] successfully", {temp, key}));
  }
  return {};
}

std::string downloadPartTask::constructGetObjectUrl(const fyr::ParsedUrl& url, const std::string& objectKey) const {
  std::string joined;
  for (const auto& piece : constructCommonUrl(url, objectKey)) joined += piece;
  return joined;
}

downloadPartTask::Attempt downloadPartTask::downloadPart() const {
  Attempt a;
  auto client = context->storage();
  if (!client) {
    a.error = client.error();
    a.noRetry = true;
    return a;
  }
  assist::Result<fyr::GetObjectOutput> reply = assist::fail("no request");
  // Every part is pinned to the ETag the download began with (a resume: its record's), so that
  // no part comes from another version of the object.
  const std::string& pin = objectInfo.ETag;
  if (!requestUrl) {
    fyr::GetObjectInput input;
    input.Bucket = bucket;
    input.Key = key;
    input.VersionId = versionId;
    // Every part names its range, a one-byte part included.
    input.setRange(rangeStart, rangeEnd);
    input.IfMatch = pin;
    input.RequestPayer = context->payer();
    reply = (*client)->GetObject(&input);
  } else {
    fyr::HeaderMap headers;
    headers["Range"] = {i18n::format("bytes=%d-%d", {rangeStart, rangeEnd})};
    headers["Host"] = {requestUrl->hostPort()};
    // Not part of what the access URL signs, so it may ride along.
    if (!pin.empty()) headers["If-Match"] = {pin};
    reply = (*client)->GetObjectWithSignedUrl(constructGetObjectUrl(*requestUrl, key), headers);
  }
  if (!reply) {
    if (!pin.empty() && isPinRefused(reply.error())) {
      setFlagOnce(abort);
      a.noRetry = true;
      a.error = objectChangedDuringDownload(bucket, key, "", getErrorInfo(reply.error()).requestId);
      return a;
    }
    if (context->settings.isAbortStatusForResumableTasks(reply.error())) {
      setFlagOnce(abort);
      a.noRetry = true;
    }
    a.error = reply.error();
    return a;
  }
  BodyCloser closeBody(reply->Body.get());
  const std::string requestId = reply->RequestId;
  auto failWrapped = [&](const assist::Error& e, bool noRetry) {
    a.error = wrapWithRequestId(&e, requestId);
    a.noRetry = noRetry;
    return a;
  };
  if (auto fault = checkPartReply(*reply, {bucket, key, rangeStart, rangeEnd, objectInfo.Size, checkStatus})) {
    // A part of another version: no part of this download may follow.
    if (fault->changed) {
      setFlagOnce(abort);
      a.error = fault->error;
      a.noRetry = true;
      return a;
    }
    return failWrapped(fault->error, !fault->retry);
  }
  auto file = assist::OpenFile(tempFileUrl, O_WRONLY, 0);
  if (!file) return failWrapped(file.error(), true);
  if (auto pos = file->seek(rangeStart, SEEK_SET); !pos) return failWrapped(pos.error(), true);
  const int64_t length = rangeEnd - rangeStart + 1;
  if (!reply->Body) return failWrapped(assist::Error::message("the reply has no body"), false);
  CopyOutcome copied = copyBodyToFile(context->settings, *reply->Body, *file, length, barCh, limiter);
  a.bytes = copied.read;
  if (!copied.result) return failWrapped(copied.result.error(), copied.noRetry);
  if (auto st = file->closeChecked(); !st) return failWrapped(st.error(), true);
  // The check asks the bucket; a download through an access URL has none to ask.
  if (!bucket.empty()) {
    if (auto st = checkSourceChangedForDownload(*context, bucket, key, versionId, objectInfo.LastModified, abort); !st) {
      return failWrapped(st.error(), true);
    }
  }
  a.result.partNumber = partNumber;
  a.result.metadata = reply->Metadata;
  a.result.status = reply->StatusCode;
  a.result.requestId = requestId.empty() ? firstHeaderOf(reply->ResponseHeaders, "x-fyr-request-id") : requestId;
  return a;
}

assist::Result<downloadPartResult> downloadPartTask::Run() const {
  if (abort != nullptr && abort->load() == 1) return assist::fail(AbortError);
  Attempt last = retryAttempts(context->settings.maxRetryCount, "Failed to download part", barCh.get(),
                               [this] { return downloadPart(); });
  if (!last.error) return last.result;
  doLogError(&*last.error, assist::Level::ERROR,
             i18n::format("Bucket [%s], Key [%s], VersionId [%s], PartNumber [%d]", {bucket, key, versionId, partNumber}));
  return assist::fail(*last.error);
}

PartEtag bookedPart(const downloadPartResult& done) { return {done.partNumber, ""}; }

namespace {

// The parts of one ranged download on the shared part run: each a ranged GET into the temporary
// file; a part the record marks completed counts into the bar and FinishedStream as it is passed.
class DownloadPartRun final : public PartRun<DownloadFileCheckpoint, DownloadPart, downloadPartTask, downloadPartResult> {
 public:
  DownloadPartRun(const TransferContext& x, const RangedSource& source, const ItemChannel& ch, bool checkStatus)
      : x_(x), source_(source), ch_(ch), checkStatus_(checkStatus) {}

  void completedPart(const DownloadPart& part) override {
    const int64_t length = part.RangeEnd - part.RangeStart + 1;
    if (ch_.bar) ch_.bar->Send64(length);
    progress::AddFinishedStream(length);
  }
  downloadPartTask taskOf(const DownloadFileCheckpoint& record, const DownloadPart& part,
                          std::atomic<int32_t>* abort) const override {
    downloadPartTask task;
    task.bucket = record.Bucket;
    task.key = record.Key;
    task.versionId = record.VersionId;
    task.tempFileUrl = record.TempFileInfo.TempFileUrl;
    task.partNumber = part.PartNumber;
    task.rangeStart = part.RangeStart;
    task.rangeEnd = part.RangeEnd;
    task.abort = abort;
    task.barCh = ch_.bar;
    task.limiter = ch_.limiter;
    task.objectInfo = record.ObjectInfo;
    task.requestUrl = source_.requestUrl;
    task.checkStatus = checkStatus_;
    task.context = &x_;
    return task;
  }
  assist::Result<downloadPartResult> makePart(const downloadPartTask& task) override {
    auto made = task.Run();
    // The first part fetched names the reply's status, request id and user metadata.
    if (made) firstReply_.set(*made);
    return made;
  }
  void ranPart(const downloadPartTask&, bool) override {}

  // The first part fetched in this run (none when every part was already done); read after the run.
  const std::optional<downloadPartResult>& firstReply() const { return firstReply_.value(); }

 private:
  const TransferContext& x_;
  const RangedSource& source_;
  const ItemChannel& ch_;
  const bool checkStatus_;
  SetOnce<downloadPartResult> firstReply_;
};

}  // namespace

DownloadRunOutcome downloadBigFileConcurrent(const TransferContext& x, DownloadFileCheckpoint& record,
                                             const RangedSource& source, bool startBar, const ItemChannel& ch) {
  DownloadPartRun parts(x, source, ch, record.DownloadParts.size() > 1);
  PartsRunOutcome run =
      runParts(x.parts.parallel, record, source.checkpointFile, ch.bar.get(), startBar, parts);
  DownloadRunOutcome out;
  out.aborted = run.aborted;
  out.error = run.error;
  if (const auto& reply = parts.firstReply()) {
    out.metadata = reply->metadata;
    out.status = reply->status;
    out.requestId = reply->requestId;
  }
  return out;
}

namespace {

// The checkpoint steps of one ranged download of r: its record is resumed while it is r's object
// and target and its temporary file is whole and this run's to use (isValidDownloadCheckpoint in
// tempFolder); a record that is not is dropped with that file, one that cannot be read alone.
class DownloadRecord final : public RecordSteps<DownloadFileCheckpoint>, public RecordLoad<DownloadFileCheckpoint> {
 public:
  // hint: show the waiting hint while the temporary file is made.
  DownloadRecord(const TransferContext& x, const DownloadRequest& r, const RangedSource& source, bool hint)
      : x_(x), r_(r), source_(source), tempFolder_(tempFileFolder(x.folders.tempFileDir, r.fileUrl)), hint_(hint) {}

  const std::string& checkpointFile() const override { return source_.checkpointFile; }
  assist::Result<bool> load(DownloadFileCheckpoint& record) override {
    return loadRecord(source_.checkpointFile, record, *this);
  }
  assist::Status plan(DownloadFileCheckpoint& record) override {
    auto planned = prepareDownloadFileCheckpoint(
        x_, r_, record, hint_, [&] { return recordCheckpointFile(source_.checkpointFile, record); });
    // A record whose file could not be made names nothing this run leaves behind.
    if (!planned) (void)removeCheckpointFile(source_.checkpointFile);
    return planned;
  }

  std::string folderMessage() const override {
    return r_.bucket.empty() ? i18n::format("Checkpoint file for downloading [%s] is a folder", {r_.key})
                             : i18n::format("Checkpoint file for downloading [%s]-[%s] is a folder", {r_.bucket, r_.key});
  }
  bool isValid(const DownloadFileCheckpoint& record) const override {
    return isValidDownloadCheckpoint(record, r_, tempFolder_);
  }
  // What a cut record names is not trusted: only the checkpoint goes.
  assist::Status dropCut(const DownloadFileCheckpoint&, const assist::Error&) override { return removeRecordFile(); }
  // Removes the record's temporary file (when it is this run's to remove) and its checkpoint;
  // the error when the checkpoint stays.
  assist::Status drop(const DownloadFileCheckpoint& record) override {
    removeOwnTempFile(record.TempFileInfo.TempFileUrl, tempFolder_);
    return removeRecordFile();
  }

 private:
  assist::Status removeRecordFile() const {
    if (!removeCheckpointFile(source_.checkpointFile)) {
      return assist::fail("remove " + source_.checkpointFile + " failed");
    }
    return {};
  }

  const TransferContext& x_;
  const DownloadRequest& r_;
  const RangedSource& source_;
  const std::string tempFolder_;
  const bool hint_;
};

}  // namespace

RangedOutcome downloadRanges(const TransferContext& x, const DownloadRequest& r, const RangedSource& source,
                             const ItemChannel& ch) {
  RangedOutcome ranged;
  DownloadOutcome& result = ranged.outcome;
  const std::string& checkpointFile = source.checkpointFile;
  const std::string& fileUrl = r.fileUrl;
  DownloadRecord steps(x, r, source, !ch.bar);
  auto opened = openRecord<DownloadFileCheckpoint>(steps);
  if (!opened) {
    result.error = opened.error();
    return ranged;
  }
  DownloadFileCheckpoint& record = opened->record;
  ItemChannel parts = ch;
  const bool ownBar = !parts.bar;
  if (ownBar) parts.bar = newSingleFileBar(x.settings, record.ObjectInfo.Size);
  if (!parts.limiter) parts.limiter = x.createRateLimiter();
  DownloadRunOutcome run = downloadBigFileConcurrent(x, record, source, ownBar, parts);
  if (ownBar) parts.bar->WaitToFinished();
  result.requestId = run.requestId;
  result.status = run.status;
  ranged.metadata = run.metadata;
  if (run.aborted) {
    if (auto dropped = steps.drop(record); !dropped) {
      result.error = dropped.error();
      return ranged;
    }
  }
  if (run.error) {
    result.error = run.error;
    return ranged;
  }
  auto start = assist::clock().now();
  printItemLine(ch.printMode, "Waiting to rename temporary file...");
  if (auto st = assist::RenameFile(record.TempFileInfo.TempFileUrl, record.FileUrl,
                                   x.settings.forceOverwriteForDownload,
                                   static_cast<int>(x.settings.writeBufferIoSize), x.settings.fsyncForDownload);
      !st) {
    result.error = st.error();
    return ranged;
  }
  doLog(assist::Level::DEBUG, i18n::format("Rename temporary file [%s] to [%s] successfully, cost [%d]",
                                           {record.TempFileInfo.TempFileUrl, record.FileUrl,
                                            elapsedMillis(start, assist::clock().now())}));
  if (!removeCheckpointFile(checkpointFile)) {
    doLog(assist::Level::WARN,
          r.bucket.empty()
              ? i18n::format("Download big file [%s] from key [%s] successfully, but remove checkpoint file [%s] failed",
                             {fileUrl, r.key, checkpointFile})
              : i18n::format(
                    "Download big file [%s] from key [%s] in the bucket [%s] successfully, but remove checkpoint file [%s] failed",
                    {fileUrl, r.key, r.bucket, checkpointFile}));
  }
  return ranged;
}

DownloadOutcome downloadBigFile(const TransferContext& x, const DownloadRequest& r, const ItemChannel& ch) {
  if (r.meta->Size == 0) return downloadSmallFileWithRetry(x, r, ch);
  const RangedSource source{
      getCheckpointFile(x.folders.checkpointDir, r.bucket, r.key, r.versionId, kDownloadCheckpoint), std::nullopt};
  return downloadRanges(x, r, source, ch).outcome;
}

}  // namespace command
