/*
 * Decides before an upload whether a file needs sending, and moves a sent or unchanged file into
 * the archive afterwards. The checks before the upload answer -1 to go on, or else the item's
 * final result. Archiving tests the source against the modification second and size seen at the
 * start, copies it, tests it again and only then removes it; if it changed, the object is deleted
 * and the item fails. Other archive trouble is a warning that leaves the upload's result alone.
 */
#include "command/transfer/transfer_upload_checks.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "assist/file_util.h"
#include "assist/path_util.h"
#include "assist/sizes.h"
#include "assist/sys_error.h"
#include "command/core/account.h"
#include "command/core/config.h"
#include "command/core/console.h"
#include "command/i18n/format.h"
#include "command/core/log.h"
#include "command/transfer/transfer_checkpoint_helpers.h"
#include "progress/counters.h"

namespace command {

namespace {

std::string fyrUrl(const std::string& bucket, const std::string& key) { return "fyr://" + bucket + "/" + key; }

void advance(progress::SingleBarChan* bar, int64_t size) {
  // An empty file moves the bar by 1 so that it still shows as an item, while the stream counter
  // gets its true size: size 0 sends 1 to the bar and adds 0 to the counter.
  if (bar != nullptr) bar->Send64(size > 0 ? size : 1);
  progress::AddFinishedStream(size);
}

// The warning of a moving upload: "Archive file %s --> %s failed due to %s".
void archiveWarning(transferCommand& c, const std::string& bucket, const std::string& key, const std::string& filePath,
                    const std::string& arcPath, const std::string& sizeText, const std::string& why) {
  std::string message = i18n::format("Archive file %s --> %s failed due to %s", {filePath, arcPath, why});
  recordWarnMessage(c, message,
                    i18n::format("%s, %s --> %s, warn message [%s]", {sizeText, filePath, fyrUrl(bucket, key), message}));
}

// Deletes the object of a file that changed after its upload began.
void rollBack(transferCommand& c, const std::string& bucket, const std::string& key, const std::string& filePath,
              const std::string& sizeText) {
  // A failed deletion ends as a warning record and is not returned, so the caller reports the
  // changed source as the item's error either way.
  auto deleted = deleteObject(c, bucket, key, "");
  if (deleted) {
    doLog(assist::Level::INFO, i18n::format("Delete key [%s] in the bucket [%s] successfully, request id [%s]",
                                            {key, bucket, *deleted}));
    return;
  }
  ErrorInfo info = getErrorInfo(deleted.error());
  std::string message = i18n::format(
      "Delete key [%s] in the bucket [%s] failed - status [%d] - error code [%s] - error message [%s] - request id [%s]",
      {key, bucket, info.status, info.code, info.message, info.requestId});
  recordWarnMessage(c, message,
                    i18n::format("%s, %s --> %s, warn message [%s]", {sizeText, filePath, fyrUrl(bucket, key), message}));
}

// Makes the archive copy's name durable along with its data.
void syncParentFolder(const std::string& path) {
  size_t slash = path.find_last_of('/');
  // The folder of "a/b.txt" is "a", that of "b.txt" is "." and that of "/b.txt" is "/". The last
  // two need their own cases because cutting at the slash would give no usable folder name.
  std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  auto dir = assist::OpenFile(folder, O_RDONLY | O_DIRECTORY, 0);
  // Best effort: neither a folder that cannot be opened nor a failed sync stops the archiving,
  // because the copy's data has been written by then.
  if (dir) (void)dir->sync();
}

}  // namespace

std::string userCloudUrl(const std::string& bucket, const std::string& key) {
  return ChangePrefixFromUser("oss://" + bucket + "/" + key);
}

int beforeUploadFile(transferCommand& c, const std::string& bucket, const std::string& key, const std::string& arcPath,
                     const std::string& filePath, const struct stat& info, int64_t modSeconds, int64_t size,
                     const std::string& sizeText, progress::SingleBarChan* bar, int printMode,
                     const assist::Error* prepareError) {
  (void)prepareError;
  // Only a batch job stops here on an abort. It still writes a failed record, so a queued file
  // that was not tried can be found in the report.
  if (printMode == 2 && c.isAborted()) {
    c.failedLogger->doRecord(i18n::format("%s, %s --> %s, n/a, n/a, error code [%s], error message [%s], n/a",
                                          {sizeText, filePath, fyrUrl(bucket, key), "AbortError", "Task is aborted"}));
    return 0;
  }
  if (!c.update) return -1;
  UpdateDecision decision = c.ensureKeyForFile(bucket, key, info);
  // The decision has three outcomes: needed goes on to the upload, not needed without an error
  // means unchanged, and not needed with an error means that the object's state could not be
  // learned.
  if (decision.needed) return -1;
  if (decision.error) {
    if (!arcPath.empty()) {
      doLog(assist::Level::INFO, i18n::format("Source is not change, start archive file [%s]", {filePath}));
      // An unchanged file is archived too, since its content is already in the bucket. This fails
      // only when the source no longer matches modSeconds and size; a failed copy or removal comes
      // back as success after its warning, and the item still counts as skipped.
      if (auto archived = archiveFileCommit(c, bucket, key, arcPath, filePath, sizeText, modSeconds, size); !archived) {
        std::string why = archived.error().text();
        if (printMode > 0) {
          c.failedLogger->doRecord(i18n::format("%s, %s --> %s, n/a, n/a, n/a, error message [%s], n/a",
                                                {sizeText, filePath, fyrUrl(bucket, key), why}));
        }
        if (printMode != 2) printLine("%s, %s --> %s, %s", sizeText, filePath, userCloudUrl(bucket, key), why);
        return 0;
      }
    }
    // A skipped file moves the progress by its full size as if it had been sent, so the totals can
    // still be reached.
    advance(bar, size);
    if (printMode > 0) {
      c.succeedLogger->doRecord(
          i18n::format("%s, n/a, %s --> %s, n/a, n/a, success message [skip since the source is not changed], n/a",
                       {sizeText, filePath, fyrUrl(bucket, key)}));
    }
    if (printMode != 2) {
      printLine("%s, %s --> %s, skip since the source is not changed", sizeText, filePath, userCloudUrl(bucket, key));
    }
    return 2;
  }
  // With the object's state unknown the file is neither sent nor archived. The result is 0, a
  // failure, although the message says skip, and the progress stays where it is.
  if (printMode > 0) {
    c.failedLogger->doRecord(
        i18n::format("%s, %s --> %s, n/a, n/a, n/a, error message [skip since the status of source is unknown], n/a",
                     {sizeText, filePath, fyrUrl(bucket, key)}));
  }
  if (printMode != 2) {
    printLine("%s, %s --> %s, skip since the status of source is unknown", sizeText, filePath, userCloudUrl(bucket, key));
  }
  return 0;
}

int dryRunUploadFile(transferCommand& c, const std::string& bucket, const std::string& key, const std::string& filePath,
                     int64_t size, const std::string& sizeText, progress::SingleBarChan* bar, int printMode) {
  if (!c.dryRun) return -1;
  // The progress moves as in a real upload although no byte is sent; the result 1 then counts the
  // file as done.
  advance(bar, size);
  if (printMode > 0) {
    c.succeedLogger->doRecord(i18n::format("%s, %s, %s --> %s, n/a, n/a, success message [dry run done], n/a",
                                           {sizeText, "n/a", filePath, fyrUrl(bucket, key)}));
  }
  if (printMode != 2) {
    printLine("\nUpload dry run successfully, %s, %s, %s --> %s", sizeText, "n/a", filePath, userCloudUrl(bucket, key));
  }
  return 1;
}

assist::Status afterUploadFile(transferCommand& c, const std::string& bucket, const std::string& key,
                               const std::string& filePath, const std::map<std::string, std::string>* metadata,
                               int64_t size, const std::string& sizeText, const std::string& requestId,
                               const std::string& md5, progress::SingleBarChan* bar) {
  (void)c, (void)bucket, (void)key, (void)filePath, (void)metadata, (void)sizeText, (void)requestId, (void)md5;
  // An empty body gives the progress reader no bytes to count, so the bar gets its one unit here.
  // Larger files have moved it while they were read.
  if (bar != nullptr && size < 1) bar->Send64(1);
  return {};
}

assist::Status archiveFileCommit(transferCommand& c, const std::string& bucket, const std::string& key,
                                 const std::string& arcPath, const std::string& filePath, const std::string& sizeText,
                                 int64_t modSeconds, int64_t size) {
  // Returns success on purpose: the object is stored, so a source that could not be archived stays
  // in place and only earns a warning record.
  auto warn = [&](const std::string& why) {
    archiveWarning(c, bucket, key, filePath, arcPath, sizeText, why);
    return assist::Status{};
  };
  // The one real failure of this method; both callers of it have tried to delete the object first.
  auto changed = [&] {
    return assist::fail(i18n::format("Try to archive file but source file [%s] changed", {filePath}));
  };

  auto before = getStat(filePath);
  if (!before) return warn(before.error().text());
  if (S_ISDIR(before->st_mode)) return warn("The source is not a file");
  // The file may have been rewritten since its upload began. The object then no longer stands for
  // the source, so it is deleted before anything is copied, and the source stays.
  if (!isConsistency(*before, modSeconds, size)) {
    rollBack(c, bucket, key, filePath, sizeText);
    return changed();
  }

  auto buffer = assist::TranslateToInt64(configValue("writeBufferIoSize"));
  // A value that is no number, is below 1 or is above 1073741824 (1 << 30) falls back to 65536
  // bytes; the upper limit also keeps the cast to int in range.
  int bufferSize = buffer && *buffer > 0 && *buffer <= (1 << 30) ? static_cast<int>(*buffer) : 65536;
  // The copy reaches the disk before the source goes, so a crash never loses both.
  if (auto copied = assist::CopyFile(filePath, arcPath, bufferSize, true); !copied) return warn(copied.error().text());
  syncParentFolder(arcPath);

  // The second look catches a write that happened during the copy, which could have left the
  // archive with a mix of old and new content.
  auto after = getStat(filePath);
  if (!after) return warn(after.error().text());
  if (S_ISDIR(after->st_mode)) return warn("The source is not a file");
  if (isConsistency(*after, modSeconds, size)) {
    // If the removal fails, both the source and its archive copy remain, and the upload still
    // counts as done.
    if (::unlink(filePath.c_str()) != 0) return warn(assist::sysError("remove", filePath, errno).text());
    doLog(assist::Level::INFO, i18n::format("Archive file %s --> %s succeed", {filePath, arcPath}));
    return {};
  }
  // The source changed while it was copied, so the copy is discarded and the source kept. A copy
  // that cannot be deleted is only logged, and the object is rolled back all the same.
  if (::unlink(arcPath.c_str()) != 0) {
    doLog(assist::Level::WARN, i18n::format("Delete file [%s] failed due to %s",
                                            {arcPath, assist::sysError("remove", arcPath, errno).text()}));
  }
  rollBack(c, bucket, key, filePath, sizeText);
  return changed();
}

void archiveFolderCommit(transferCommand& c, const std::string& bucket, const std::string& key,
                         const std::string& arcPath, const std::string& folderPath, const std::string& sizeText) {
  auto warn = [&](const std::string& why) {
    std::string message = i18n::format("Archive folder %s --> %s failed due to %s", {folderPath, arcPath, why});
    recordWarnMessage(c, message,
                      i18n::format("%s, %s --> %s, warn message [%s]", {sizeText, folderPath, fyrUrl(bucket, key), message}));
  };
  // Lstat does not follow links, so a symbolic link to a folder is refused with a warning.
  auto info = assist::Lstat(folderPath);
  if (!info) return warn(info.error().text());
  if (!S_ISDIR(info->st_mode)) return warn("The source is not a folder");
  std::string target = assist::NormalizeFilePath(arcPath);
  // Archiving a folder means creating its counterpart at the target. Nothing is copied, and the
  // source folder is not removed here.
  if (auto made = assist::MkdirAll(target, 0777); !made) return warn(made.error().text());
  doLog(assist::Level::INFO, i18n::format("Archive folder %s --> %s succeed", {folderPath, target}));
}

bool isConsistency(const struct stat& info, int64_t modSeconds, int64_t size) {
  // Only whole seconds are compared, because modSeconds holds no fraction: a time of 12.9 s
  // matches 12. Both the second and the size must agree.
  return static_cast<int64_t>(info.st_mtim.tv_sec) == modSeconds && static_cast<int64_t>(info.st_size) == size;
}

assist::Result<struct stat> getStat(const std::string& path) {
  // A link, with -link or without, was uploaded with its target's content: the target is what
  // the consistency tests must see (the link itself is what the archive step removes).
  return assist::Stat(path);
}

}  // namespace command
