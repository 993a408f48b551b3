#pragma once
// The folder upload as one task: its report headers, job pool, progress bar and rate limiter,
// the choice of visit (access-time check, plain walk or concurrent scan), the totals handed to
// the progress counters, the wait for the jobs, the removal of emptied source folders after a
// moving upload (-arcDir), the end records and the result.

#include <sys/stat.h>

#include <map>
#include <memory>
#include <string>

#include "assist/error.h"
#include "command/task/report.h"
#include "command/transfer/transfer.h"
#include "command/transfer/upload/walk.h"
#include "progress/single_bar_chan.h"

namespace command {

// The bar template of a folder upload.
inline constexpr const char* kFolderUploadBarTemplate =
    "{{bar . | speedBarColor}} {{percent . }} {{tps .}} {{cspeed . | speedColor}} {{counter . }} {{counter . \"stream\"}} "
    "{{crtime . \"stream\" }}";

// A folder upload's bar, in bytes; with -f it starts at once.
std::shared_ptr<progress::SingleBarChan> newFolderUploadBar(const transferCommand& c);

// Records the task start and the header line of each upload report; returns the start time.
TimePoint recordStartFuncForUpload(reportCommand& c);

// Uploads every accepted entry below folder to the prefix dir as one task (the caller has
// checked the bucket and opened the reports). None when the visit succeeded and no item
// failed, else UncompeletedError. folderInfo is not read.
assist::Status uploadDir(transferCommand& c, const std::string& bucket, const std::string& dir, const std::string& arcDir,
                         const std::string& folder, bool linkedRoot, const struct stat& folderInfo,
                         const std::map<std::string, std::string>* metadata, const std::string& acl,
                         const std::string& storageClass);

// Runs the visit of folder (see uploadDir); the visit's error or the first scan error.
assist::Status submitUploadTask(transferCommand& c, const WalkTarget& target);

// Removes the folders a moving upload emptied below and at folder, deepest first (a folder
// that still holds anything stays); a link to a folder is unlinked, never followed.
void removeEmptiedSourceFolders(const std::string& folder);

}  // namespace command
