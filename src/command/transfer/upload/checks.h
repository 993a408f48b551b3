#pragma once
// The steps around the transfer of one uploaded file: the task-abort and update tests before it
// (-u), the dry run (-dryRun), the step after it, and the moving upload of -arcDir, which moves
// the uploaded file into the archive folder and deletes the object again when the file changed
// meanwhile. Safe on the job threads of a folder upload (one file per job).
//
// Hook results: kGoOn goes on with the upload; otherwise the item's result. The lines go through
// the upload's item step (item_step.h), which keeps records and prints as the print mode says.

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "assist/error.h"
#include "command/task/item_step.h"
#include "command/transfer/context.h"
#include "command/transfer/update_decision.h"
#include "command/transfer/upload/upload.h"
#include "progress/single_bar_chan.h"

namespace command {

// The user's form of bucket/key: ChangePrefixFromUser of "oss://bucket/key".
std::string userCloudUrl(const std::string& bucket, const std::string& key);

// The item step of the upload of filePath to bucket/key in mode: records name the object
// "fyr://bucket/key", the console the user's form; successWord is the success record's message.
TransferItem uploadItem(const TransferContext& x, PrintMode mode, const std::string& bucket, const std::string& key,
                        const std::string& filePath, const std::string& sizeText,
                        std::string_view successWord = "upload succeed");

// Keys are UTF-8 text: a key made of a name that is not (a file name in another encoding) would
// leave its prefix unlistable. The error "The name of [%s] is not valid UTF-8, it cannot be
// uploaded as key [%s]", or nullopt when key is valid UTF-8.
std::optional<assist::Error> keyIsNoText(const std::string& filePath, const std::string& key);

// Only a regular file is read for an upload: a FIFO may wait for ever for a writer, a device
// never end. The error "Cannot upload [%s], it is a %s, not a regular file" (for a link that is
// not followed: "a symbolic link to a %s", or why its target cannot be read) when info, the
// status the upload was given, is no regular file; nullopt otherwise.
std::optional<assist::Error> fileIsNotRegular(const std::string& filePath, const struct stat& info);

// The update test of one file against its object: missing object (a refusal 300-499 but 408)
// or another size or an older object means upload; other failures leave it unknown.
UpdateDecision ensureKeyForFile(const TransferContext& x, const std::string& bucket, const std::string& key,
                                const struct stat& info);
// The update test of one folder object: missing means upload; an existing one does not.
UpdateDecision ensureKeyForFolder(const TransferContext& x, const std::string& bucket, const std::string& key);

// Before the upload of one file: an aborted task fails a batch job ("AbortError"); with -u an
// unchanged object skips the file (kSkipped; archived first when the request has an archive
// path) and an object whose state cannot be read fails it; otherwise kGoOn.
ItemResult beforeUploadFile(const TransferContext& x, const UploadRequest& request, const ItemChannel& channel);
// With -dryRun: the bar and FinishedStream advance, the dry-run line and record are written and
// the result is kDone without a request; otherwise kGoOn.
ItemResult dryRunUploadFile(const TransferContext& x, const UploadRequest& request, const ItemChannel& channel);
// After a successful upload: an empty file still advances bar (when given) by one. Uploads are
// not verified.
assist::Status afterUploadFile(const UploadRequest& request, progress::SingleBarChan* bar);
// Moves the uploaded file to the request's archive path (the copy flushed to disk before the
// source is removed). A file whose size or modification second differ from the request's has
// its object deleted and fails with "Try to archive file but source file [%s] changed"; every
// other trouble is a warning record and no error.
assist::Status archiveFileCommit(const TransferContext& x, const UploadRequest& request);
// Creates the archive folder of an uploaded folder object; a failure is a warning record.
void archiveFolderCommit(const TransferContext& x, const std::string& bucket, const std::string& key,
                         const std::string& arcPath, const std::string& folderPath, const std::string& sizeText);
// True when info has the modification second and the size.
bool isConsistency(const struct stat& info, int64_t modSeconds, int64_t size);
// The status of the file whose content an upload of path sends: a symbolic link is followed.
assist::Result<struct stat> getStat(const std::string& path);

}  // namespace command
