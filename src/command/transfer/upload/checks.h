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
#include "command/transfer/transfer.h"
#include "progress/single_bar_chan.h"

namespace command {

// The user's form of bucket/key: ChangePrefixFromUser of "oss://bucket/key".
std::string userCloudUrl(const std::string& bucket, const std::string& key);

// The item step of the upload of filePath to bucket/key in mode: records name the object
// "fyr://bucket/key", the console the user's form; successWord is the success record's message.
TransferItem uploadItem(transferCommand& c, PrintMode mode, const std::string& bucket, const std::string& key,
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

// Before the upload of one file: an aborted task fails a batch job ("AbortError"); with -u an
// unchanged object skips the file (kSkipped; archived first when arcPath is set) and an object
// whose state cannot be read fails it; otherwise kGoOn. No caller has a preparation error.
ItemResult beforeUploadFile(transferCommand& c, const std::string& bucket, const std::string& key,
                            const std::string& arcPath, const std::string& filePath, const struct stat& info,
                            int64_t modSeconds, int64_t size, const std::string& sizeText,
                            progress::SingleBarChan* bar, PrintMode printMode, const assist::Error*);
// With -dryRun: the bar and FinishedStream advance, the dry-run line and record are written and
// the result is kDone without a request; otherwise kGoOn.
ItemResult dryRunUploadFile(transferCommand& c, const std::string& bucket, const std::string& key,
                            const std::string& filePath, int64_t size, const std::string& sizeText,
                            progress::SingleBarChan* bar, PrintMode printMode);
// After a successful upload: an empty file still advances the bar by one. Uploads are not verified.
assist::Status afterUploadFile(transferCommand&, const std::string& bucket, const std::string& key,
                               const std::string& filePath, const std::map<std::string, std::string>* metadata,
                               int64_t size, const std::string& sizeText, const std::string& requestId,
                               const std::string& md5, progress::SingleBarChan* bar);
// Moves the uploaded file to arcPath (the copy flushed to disk before the source is removed).
// A file that changed since modSeconds/size were taken has its object deleted and fails with
// "Try to archive file but source file [%s] changed"; every other trouble is a warning record
// and no error.
assist::Status archiveFileCommit(transferCommand& c, const std::string& bucket, const std::string& key,
                                 const std::string& arcPath, const std::string& filePath, const std::string& sizeText,
                                 int64_t modSeconds, int64_t size);
// Creates the archive folder of an uploaded folder object; a failure is a warning record.
void archiveFolderCommit(transferCommand& c, const std::string& bucket, const std::string& key,
                         const std::string& arcPath, const std::string& folderPath, const std::string& sizeText);
// True when info has the modification second and the size.
bool isConsistency(const struct stat& info, int64_t modSeconds, int64_t size);
// The status of the file whose content an upload of path sends: a symbolic link is followed.
assist::Result<struct stat> getStat(const std::string& path);

}  // namespace command
