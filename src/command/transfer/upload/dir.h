#pragma once
// The folder upload as one task: its report headers, job pool, progress bar and rate limiter,
// the choice of visit (access-time check, plain walk or concurrent scan), the totals handed to
// the progress counters, the wait for the jobs, the removal of emptied source folders after a
// moving upload (-arcDir), the end records and the result.

#include <memory>
#include <string>

#include "assist/error.h"
#include "command/task/item_booking.h"
#include "command/transfer/context.h"
#include "command/transfer/upload/upload.h"
#include "command/transfer/upload/walk.h"
#include "progress/single_bar_chan.h"

namespace command {

// The bar template of a folder upload.
inline constexpr const char* kFolderUploadBarTemplate =
    "{{bar . | speedBarColor}} {{percent . }} {{tps .}} {{cspeed . | speedColor}} {{counter . }} {{counter . \"stream\"}} "
    "{{crtime . \"stream\" }}";

// A folder upload's bar, in bytes; with -f it starts at once.
std::shared_ptr<progress::SingleBarChan> newFolderUploadBar(const TransferContext& x);

// After the visit: logs and sets the totals the visit counted, starts the bar (unless -f started
// it), and waits until the pool's jobs and the bar have finished.
void waitForUploadJobs(const TransferContext& x, const UploadTotals& totals, concurrent::Pool& pool,
                       progress::SingleBarChan& bar);

// Records the task start and the header line of each upload report; returns the start time.
TimePoint recordStartFuncForUpload(ItemBooking& booking);

// Uploads every accepted entry below the folder request.filePath to the prefix request.key as
// one task booked in booking (x's task), archived below request.arcPath when set (the caller has
// checked the bucket and opened the reports); linkedRoot: the folder was reached through a
// followed link, whose name is already in the prefix. None when the visit succeeded and no item
// failed, else UncompeletedError. The request's status record is not read.
assist::Status uploadDir(const TransferContext& x, ItemBooking& booking, const UploadRequest& request, bool linkedRoot);

// Runs the visit of target.folder (see uploadDir); the visit's error or the first scan error.
// Under -at with "accessTimeAccordingFolders" the files' access times are checked first: one out
// of range ends the visit before it began, all in range lift the run's time range. A circle that
// ends the run (CircleEndsRun) records booking's counts, closes its reports and throws.
assist::Status submitUploadTask(const TransferContext& x, ItemBooking& booking, const WalkTarget& target);

// Removes the folders a moving upload emptied below and at folder, deepest first (a folder
// that still holds anything stays); a link to a folder is unlinked, never followed.
void removeEmptiedSourceFolders(const std::string& folder);

}  // namespace command
