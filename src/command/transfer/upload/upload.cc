#include "command/transfer/upload/upload.h"

#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "assist/clock.h"
#include "assist/hint.h"
#include "assist/sys_error.h"
#include "command/core/console.h"
#include "command/task/helpers.h"
#include "command/i18n/format.h"
#include "command/task/listing.h"
#include "command/core/log.h"
#include "command/core/misc.h"
#include "command/task/cloud_url.h"
#include "command/transfer/checkpoint.h"
#include "command/transfer/checkpoint_helpers.h"
#include "command/transfer/multipart_record.h"
#include "command/transfer/shared.h"
#include "command/transfer/upload/body.h"
#include "command/transfer/upload/checks.h"
#include "command/transfer/part_limits.h"
#include "command/transfer/upload/multipart.h"
#include "command/transfer/upload/small.h"
#include "fyr/client.h"
#include "fyr/trait_reader.h"
#include "progress/counters.h"

namespace command {

namespace {

// Reads the checkpoint at checkpointFile into record: true when it is a valid record of this
// file to resume; false when there is none or it was discarded (its upload aborted when it
// named one). An error when the path is a folder or a discarded record must stay.
assist::Result<bool> loadUploadCheckpoint(const TransferContext& x, const std::string& checkpointFile,
                                          const UploadRequest& request, UploadFileCheckpoint& record) {
  return loadRecordToResume(
      x, checkpointFile, request.bucket, request.key, record,
      [&](const UploadFileCheckpoint& r) { return r.isValid(request.bucket, request.key, request.filePath, request.info); },
      [&] { return i18n::format("Checkpoint file for uploading [%s]-[%s] is a folder", {request.bucket, request.key}); });
}

// Starts a new multipart upload into record and writes its first checkpoint; a checkpoint that
// cannot be written aborts the new upload.
assist::Status planUpload(const TransferContext& x, const std::string& checkpointFile, const UploadRequest& request,
                          UploadFileCheckpoint& record) {
  auto planned = prepareUploadFileCheckpoint(x, request);
  if (!planned) return assist::fail(planned.error());
  record = std::move(*planned);
  return saveFirstRecord(x, checkpointFile, record);
}

// A completion the service refused because the parts the record names are not the upload's:
// the record cannot be resumed, ever.
bool isWrongPartList(const assist::Error& err) {
  const auto* fe = err.find<fyr::FyrError>();
  return fe != nullptr && (fe->Code == "InvalidPart" || fe->Code == "InvalidPartOrder");
}

// The upload's record for the driver: its checkpoint under the "upload" place, plan,
// completion and messages.
class UploadEngine final : public MultipartEngine<UploadFileCheckpoint, UploadPart> {
 public:
  UploadEngine(const TransferContext& x, const UploadRequest& request)
      : x_(x),
        request_(request),
        checkpointFile_(getCheckpointFile(x.folders.checkpointDir, request.bucket, request.key, "", kUploadCheckpoint)) {}
  const std::string& checkpointFile() const override { return checkpointFile_; }
  assist::Result<bool> load(UploadFileCheckpoint& record) override {
    return loadUploadCheckpoint(x_, checkpointFile_, request_, record);
  }
  assist::Status plan(UploadFileCheckpoint& record) override { return planUpload(x_, checkpointFile_, request_, record); }
  assist::Status discard(const UploadFileCheckpoint& record) override {
    return discardRecord(x_, checkpointFile_, record);
  }
  void abortOpen(const UploadFileCheckpoint& record) override {
    if (!record.UploadId.empty()) abortMultipartUpload(x_, record.Bucket, record.Key, record.UploadId);
  }
  assist::Status restart(UploadFileCheckpoint& record) override {
    doLog(assist::Level::WARN, i18n::format("The upload id [%s] of checkpoint file [%s] is unknown to the server, "
                                            "upload [%s] as key [%s] in the bucket [%s] again",
                                            {record.UploadId, checkpointFile_, request_.filePath, request_.key,
                                             request_.bucket}));
    if (auto removed = removeCheckpointFile(checkpointFile_); !removed) return removed;
    record = UploadFileCheckpoint();
    return planUpload(x_, checkpointFile_, request_, record);
  }
  assist::Result<CompleteOutcome> complete(const UploadFileCheckpoint& record) override {
    return completeMultipartUploadForUploadFile(x_, record, checkpointFile_);
  }
  bool refusedForGood(const assist::Error& err) const override { return isWrongPartList(err); }
  assist::Status checkCompletedSize(const UploadFileCheckpoint& record, const std::string&) const override {
    return command::checkCompletedSize(
        x_, record.Bucket, record.Key, record.FileInfo.Size,
        i18n::format("Cannot check the size of key [%s] in the bucket [%s] after the upload completed",
                     {record.Key, record.Bucket}),
        [&record](int64_t size) {
          return i18n::format("The key [%s] in the bucket [%s] has [%d] bytes after the upload completed, but the "
                              "file [%s] has [%d] bytes",
                              {record.Key, record.Bucket, size, record.FileUrl, record.FileInfo.Size});
        });
  }
  void logKeptRecord(const UploadFileCheckpoint& record) const override {
    doLog(assist::Level::WARN,
          i18n::format("Upload big file [%s] as key [%s] in the bucket [%s] successfully, but remove checkpoint file [%s] failed",
                       {record.FileUrl, record.Key, record.Bucket, checkpointFile_}));
  }

 private:
  const TransferContext& x_;
  const UploadRequest& request_;
  std::string checkpointFile_;
};

}  // namespace

ItemOutcome uploadBigFile(const TransferContext& x, const UploadRequest& request, const ItemChannel& given) {
  if (request.info.st_size == 0) return uploadSmallFile(x, request, given);
  ItemChannel channel = given;
  // Made before the upload is started, so that its tokens grow during those round trips.
  if (!channel.limiter) channel.limiter = x.createRateLimiter();

  UploadEngine engine(x, request);
  UploadPartMaker maker(x, channel.limiter);
  return runMultipart(x, engine, channel.bar, maker);
}

ItemResult uploadFile(const TransferContext& x, const UploadRequest& request, const ItemChannel& channel) {
  const int64_t size = request.info.st_size;
  const std::string sizeText = x.settings.sizeText(size);
  auto item = [&] { return uploadItem(x, channel.printMode, request.bucket, request.key, request.filePath, sizeText); };
  auto refused = keyIsNoText(request.filePath, request.key);
  if (!refused) refused = fileIsNotRegular(request.filePath, request.info);
  if (refused) return item().run([&] { return ItemOutcome::failure(*refused); });

  ItemResult hook = beforeUploadFile(x, request, channel);
  if (hook != ItemResult::kGoOn) return hook;
  hook = dryRunUploadFile(x, request, channel);
  if (hook != ItemResult::kGoOn) return hook;

  // The cost covers the transfer, the step after it and the archive step.
  return item().run([&]() -> ItemOutcome {
    ItemOutcome out = (size < x.parts.bigfileThreshold && size < kMaxPartSize) ? uploadSmallFile(x, request, channel)
                                                                               : uploadBigFile(x, request, channel);
    if (!out.error) {
      if (auto after = afterUploadFile(request, channel.bar.get()); !after) out.error = after.error();
    }
    if (!out.error && !request.arcPath.empty()) {
      doLog(assist::Level::INFO, i18n::format("Start archive file [%s]", {request.filePath}));
      if (auto archived = archiveFileCommit(x, request); !archived) out.error = archived.error();
    }
    return out;
  });
}

}  // namespace command
