/*
 * Holds the checks around the upload of a file: whether name and file kind can be uploaded,
 * whether the object is already up to date, the dry run, and the archiving of the source. The
 * checks before the upload return kGoOn to continue, or the item's final result, already reported
 * through its TransferItem. Archiving compares the source with the stat data in the request before
 * and after copying it, and removes it only if both agree. A changed source costs the object and
 * fails the item; other archive trouble is only a warning.
 */
#include "command/transfer/upload/checks.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "assist/file_util.h"
#include "assist/path_util.h"
#include "assist/sizes.h"
#include "assist/strings.h"
#include "assist/sys_error.h"
#include "command/core/account.h"
#include "command/core/console.h"
#include "command/i18n/format.h"
#include "command/core/log.h"
#include "command/task/helpers.h"
#include "command/task/listing.h"
#include "command/transfer/checkpoint_helpers.h"
#include "progress/counters.h"

namespace command {

namespace {

std::string fyrUrl(const std::string& bucket, const std::string& key) { return "fyr://" + bucket + "/" + key; }

void advance(progress::SingleBarChan* bar, int64_t size) {
  // The bar needs at least one unit per file, the stream counter the real size: an empty file
  // sends 1 to the bar and adds 0 to the counter.
  if (bar != nullptr) bar->Send64(size > 0 ? size : 1);
  progress::AddFinishedStream(size);
}

// The warning of a moving upload: "Archive file %s --> %s failed due to %s".
void archiveWarning(const TransferContext& x, const std::string& bucket, const std::string& key, const std::string& filePath,
                    const std::string& arcPath, const std::string& sizeText, const std::string& why) {
  std::string message = i18n::format("Archive file %s --> %s failed due to %s", {filePath, arcPath, why});
  recordWarnMessage(x, message,
                    i18n::format("%s, %s --> %s, warn message [%s]", {sizeText, filePath, fyrUrl(bucket, key), message}));
}

// Deletes the object of a file that changed after its upload began.
void rollBack(const TransferContext& x, const std::string& bucket, const std::string& key, const std::string& filePath,
              const std::string& sizeText) {
  // The outcome is logged or recorded as a warning but not returned: the caller fails the item for
  // the changed source whether or not the object could be deleted.
  auto deleted = deleteObject(x, bucket, key, "");
  if (deleted) {
    doLog(assist::Level::INFO, i18n::format("Delete key [%s] in the bucket [%s] successfully, request id [%s]",
                                            {key, bucket, *deleted}));
    return;
  }
  ErrorInfo info = getErrorInfo(deleted.error());
  std::string message = i18n::format(
      "Delete key [%s] in the bucket [%s] failed - status [%d] - error code [%s] - error message [%s] - request id [%s]",
      {key, bucket, info.status, info.code, info.message, info.requestId});
  recordWarnMessage(x, message,
                    i18n::format("%s, %s --> %s, warn message [%s]", {sizeText, filePath, fyrUrl(bucket, key), message}));
}

// The metadata of bucket/key for an update test, or the decision its failure gives.
std::optional<UpdateDecision> headForUpdate(const TransferContext& x, const std::string& bucket, const std::string& key,
                                            MetaContext& meta) {
  auto client = x.storage();
  // Without a client nothing is known about the object, so the answer is the unknown state, not a
  // reason to upload.
  if (!client) return UpdateDecision{false, assist::fail(client.error())};
  auto head = getObjectMetadataByClient(bucket, key, "", **client, x.payer());
  if (head) {
    // An empty return means that meta is filled; when a decision is returned, meta is left as the
    // caller made it.
    meta = std::move(*head);
    return std::nullopt;
  }
  return updateDecisionOfFailedHead(head.error());
}

// Makes the archive copy's name durable along with its data.
void syncParentFolder(const std::string& path) {
  size_t slash = path.find_last_of('/');
  // Three cases: "a/b.txt" gives "a", a bare "b.txt" gives the current folder ".", and "/b.txt"
  // gives the root, for which the substring would be empty.
  std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  auto dir = assist::OpenFile(folder, O_RDONLY | O_DIRECTORY, 0);
  // Errors of opening or syncing the folder are ignored; they do not hold up the archiving.
  if (dir) (void)dir->sync();
}

}  // namespace

std::string userCloudUrl(const std::string& bucket, const std::string& key) {
  return ChangePrefixFromUser("oss://" + bucket + "/" + key);
}

std::optional<assist::Error> keyIsNoText(const std::string& filePath, const std::string& key) {
  // An empty return means that the key can be used. The test covers the key alone; filePath serves
  // only to name the file in the message.
  if (assist::isValidUtf8(key)) return std::nullopt;
  return assist::Error::message(i18n::format("The name of [%s] is not valid UTF-8, it cannot be uploaded as key [%s]",
                                             {filePath, key}));
}

std::optional<assist::Error> fileIsNotRegular(const std::string& filePath, const struct stat& info) {
  // Tests the mode in info, so a link to a regular file passes only when info describes the target
  // and not the link itself.
  if (S_ISREG(info.st_mode)) return std::nullopt;
  std::string kind = assist::FileKindName(info.st_mode);
  if (S_ISLNK(info.st_mode)) {
    // A link is refused whatever it points to. Its target is looked up only to make the message
    // say what kind of file is behind the link, or that the target cannot be read.
    auto target = assist::Stat(filePath);
    if (!target) {
      return assist::Error::message(
          i18n::format("Cannot upload [%s], it is a symbolic link whose target cannot be read: %s",
                       {filePath, target.error().text()}));
    }
    kind = "symbolic link to a " + assist::FileKindName(target->st_mode);
  }
  return assist::Error::message(i18n::format("Cannot upload [%s], it is a %s, not a regular file", {filePath, kind}));
}

TransferItem uploadItem(const TransferContext& x, PrintMode mode, const std::string& bucket, const std::string& key,
                        const std::string& filePath, const std::string& sizeText, std::string_view successWord) {
  TransferItemNames names;
  names.verb = "Upload";
  names.successWord = successWord;
  names.sizeText = sizeText;
  names.recordPath = filePath + " --> " + fyrUrl(bucket, key);
  names.consolePath = filePath + " --> " + userCloudUrl(bucket, key);
  return TransferItem(x.task.booking, mode, std::move(names), kAbortStatusesUpload);
}

UpdateDecision ensureKeyForFile(const TransferContext& x, const std::string& bucket, const std::string& key,
                                const struct stat& info) {
  MetaContext meta;
  // A failed HEAD has already been turned into a decision: upload after a refusal such as 404,
  // unknown after 408, a 5xx status or a lost connection.
  if (auto failed = headForUpdate(x, bucket, key, meta)) return *failed;
  // Any difference in size calls for an upload, even if the local file is older: 10 bytes here
  // against 12 in the bucket is enough.
  if (info.st_size != meta.Size) return {true, {}};
  // With equal sizes the times decide, fraction included. A file of 100.5 s is newer than an
  // object of 100 s and is sent; at equal times it counts as unchanged.
  auto modified = std::chrono::system_clock::time_point(std::chrono::seconds(info.st_mtim.tv_sec) +
                                                        std::chrono::nanoseconds(info.st_mtim.tv_nsec));
  return {modified > meta.LastModified, {}};
}

UpdateDecision ensureKeyForFolder(const TransferContext& x, const std::string& bucket, const std::string& key) {
  MetaContext meta;
  // For a folder the object's existence is enough; its size and time are not compared, so a HEAD
  // that succeeds means unchanged.
  if (auto failed = headForUpdate(x, bucket, key, meta)) return *failed;
  return {false, {}};
}

ItemResult beforeUploadFile(const TransferContext& x, const UploadRequest& request, const ItemChannel& channel) {
  const int64_t size = request.info.st_size;
  const std::string sizeText = x.settings.sizeText(size);
  const TransferItem item = uploadItem(x, channel.printMode, request.bucket, request.key, request.filePath, sizeText);
  // The abort test comes before the update test, so a batch file of an aborted task costs no HEAD
  // request.
  if (item.abortedInBatch()) return ItemResult::kFailed;
  if (!x.switches.update) return ItemResult::kGoOn;
  UpdateDecision decision = ensureKeyForFile(x, request.bucket, request.key, request.info);
  if (decision.needed) return ItemResult::kGoOn;
  // An empty error beside needed == false means unchanged. With an error set, the object's state
  // is unknown and the file is neither sent nor archived.
  if (decision.error) {
    if (!request.arcPath.empty()) {
      doLog(assist::Level::INFO, i18n::format("Source is not change, start archive file [%s]", {request.filePath}));
      // The content is already in the bucket, so the source can be archived without an upload. An
      // error comes back only if the source no longer matches request.info; a failed copy or
      // removal has become a warning and the file still counts as unchanged.
      if (auto archived = archiveFileCommit(x, request); !archived) {
        std::string why = archived.error().text();
        item.recordFailed(why);
        item.print(i18n::format("%s, %s, %s", {sizeText, item.names().consolePath, why}));
        return ItemResult::kFailed;
      }
    }
    // Counts the whole file as if it had been sent, so that skipped files do not hold the progress
    // below its total.
    advance(channel.bar.get(), size);
    return item.skipUnchanged();
  }
  return item.skipUnknown(true);
}

ItemResult dryRunUploadFile(const TransferContext& x, const UploadRequest& request, const ItemChannel& channel) {
  if (!x.switches.dryRun) return ItemResult::kGoOn;
  const int64_t size = request.info.st_size;
  const std::string sizeText = x.settings.sizeText(size);
  // Nothing is read or sent in a dry run, so the progress of the whole file is added in one step.
  advance(channel.bar.get(), size);
  const TransferItem item = uploadItem(x, channel.printMode, request.bucket, request.key, request.filePath, sizeText);
  return item.dryRunDone(
      i18n::format("\nUpload dry run successfully, %s, %s, %s", {sizeText, "n/a", item.names().consolePath}));
}

assist::Status afterUploadFile(const UploadRequest& request, progress::SingleBarChan* bar) {
  // Reading an empty body yields no bytes and so no progress; this one unit stands in for them. A
  // file of 1 byte or more has moved the bar while it was read.
  if (bar != nullptr && request.info.st_size < 1) bar->Send64(1);
  return {};
}

assist::Status archiveFileCommit(const TransferContext& x, const UploadRequest& request) {
  const std::string& bucket = request.bucket;
  const std::string& key = request.key;
  const std::string& filePath = request.filePath;
  const std::string& arcPath = request.arcPath;
  const int64_t modSeconds = request.info.st_mtim.tv_sec;
  const int64_t size = request.info.st_size;
  const std::string sizeText = x.settings.sizeText(size);
  // Gives back success after the warning, because the upload itself stands: the item stays done
  // and the caller sees no error.
  auto warn = [&](const std::string& why) {
    archiveWarning(x, bucket, key, filePath, arcPath, sizeText, why);
    return assist::Status{};
  };
  auto changed = [&] {
    return assist::fail(i18n::format("Try to archive file but source file [%s] changed", {filePath}));
  };

  auto before = getStat(filePath);
  if (!before) return warn(before.error().text());
  if (S_ISDIR(before->st_mode)) return warn("The source is not a file");
  // A mismatch here means that the file changed after request.info was taken. The object is
  // deleted before any copying starts, and the source is left in place.
  if (!isConsistency(*before, modSeconds, size)) {
    rollBack(x, bucket, key, filePath, sizeText);
    return changed();
  }

  const int64_t buffer = x.settings.writeBufferIoSize;
  // Accepts 1 to 1073741824 (1 << 30) bytes, which an int can hold; 0, a negative or a larger
  // setting gives 65536.
  int bufferSize = buffer > 0 && buffer <= (1 << 30) ? static_cast<int>(buffer) : 65536;
  // The copy reaches the disk before the source goes, so a crash never loses both.
  if (auto copied = assist::CopyFile(filePath, arcPath, bufferSize, true); !copied) return warn(copied.error().text());
  syncParentFolder(arcPath);

  // Tested again because the file may have been written to while it was copied; the first test
  // says nothing about that time.
  auto after = getStat(filePath);
  if (!after) return warn(after.error().text());
  if (S_ISDIR(after->st_mode)) return warn("The source is not a file");
  if (isConsistency(*after, modSeconds, size)) {
    // The only place where the source is removed, reached after a synced copy and two matching
    // tests. If the removal fails, source and copy both stay and a warning is recorded.
    if (::unlink(filePath.c_str()) != 0) return warn(assist::sysError("remove", filePath, errno).text());
    doLog(assist::Level::INFO, i18n::format("Archive file %s --> %s succeed", {filePath, arcPath}));
    return {};
  }
  // The copy was taken from a file in change, so it is dropped and the source kept. Failing to
  // drop it is only logged and does not prevent the rollback.
  if (::unlink(arcPath.c_str()) != 0) {
    doLog(assist::Level::WARN, i18n::format("Delete file [%s] failed due to %s",
                                            {arcPath, assist::sysError("remove", arcPath, errno).text()}));
  }
  rollBack(x, bucket, key, filePath, sizeText);
  return changed();
}

void archiveFolderCommit(const TransferContext& x, const std::string& bucket, const std::string& key,
                         const std::string& arcPath, const std::string& folderPath, const std::string& sizeText) {
  auto warn = [&](const std::string& why) {
    std::string message = i18n::format("Archive folder %s --> %s failed due to %s", {folderPath, arcPath, why});
    recordWarnMessage(x, message,
                      i18n::format("%s, %s --> %s, warn message [%s]", {sizeText, folderPath, fyrUrl(bucket, key), message}));
  };
  // The folder itself is examined, not a link's target, so a link to a folder ends in the warning
  // below.
  auto info = assist::Lstat(folderPath);
  if (!info) return warn(info.error().text());
  if (!S_ISDIR(info->st_mode)) return warn("The source is not a folder");
  std::string target = assist::NormalizeFilePath(arcPath);
  // Only the folder is created at the target; its files are archived one by one by
  // archiveFileCommit, and the source folder is not removed here.
  if (auto made = assist::MkdirAll(target, assist::kUserFolderMode); !made) return warn(made.error().text());
  doLog(assist::Level::INFO, i18n::format("Archive folder %s --> %s succeed", {folderPath, target}));
}

bool isConsistency(const struct stat& info, int64_t modSeconds, int64_t size) {
  // The fraction of the modification time is dropped to match modSeconds: 12.9 s equals 12. A
  // change of either value counts as a changed file.
  return static_cast<int64_t>(info.st_mtim.tv_sec) == modSeconds && static_cast<int64_t>(info.st_size) == size;
}

assist::Result<struct stat> getStat(const std::string& path) {
  // A link, with -link or without, was uploaded with its target's content: the target is what
  // the consistency tests must see (the link itself is what the archive step removes).
  return assist::Stat(path);
}

}  // namespace command
