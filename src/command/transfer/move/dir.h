#pragma once
// Folder moves (mv -r). Where the bucket can rename and nothing is filtered, one RenameFolder
// moves the whole folder (movePosixDir). Otherwise the source is listed a page at a time on the
// calling thread and every selected object becomes one move job on a pool of -j workers
// (moveDir); on a file-system bucket the source's emptied folder keys are deleted afterwards,
// deepest first, on the bounded folder walk.
//
// The clean-up deletes no folder that may still hold objects: it is skipped when the listing
// failed or any object failed, was filtered out, declined or left in place, and a folder key
// goes only when its own listing showed nothing but itself and every folder below it went.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "assist/error.h"
#include "command/transfer/context.h"
#include "command/transfer/move/move.h"
#include "fyr/client.h"

namespace command {

// Moves every object under request.srcKey to request.dstKey as one task booked in booking, x's
// task (report headers, pool, bar, totals, clean-up on a file-system bucket, end records and
// metrics). UncompeletedError when the listing or the clean-up's listing failed (printed and
// logged) or any object failed.
assist::Status moveDir(const TransferContext& x, ItemBooking& booking, const MoveRequest& request);

// What the clean-up of a folder move did.
struct CleanOutcome {
  int64_t deleted = 0;                // folder keys deleted
  std::optional<assist::Error> error;  // the first listing error
};
// Deletes, deepest first, the folder keys under root in bucket whose folders were emptied:
// a folder key goes only when its listing shows nothing but itself and every sub-folder's key
// went. handled counts the folder keys tried. Listings run on `workers` threads (below 1: one
// per processor). What lies under ownOutput (where the move wrote, when that is below root) is
// not walked, and the folders above it stay.
CleanOutcome cleanEmptyDir(const TransferContext& x, const fyr::FyrClient& client, const std::string& bucket,
                           const std::string& root, std::atomic<int64_t>& handled, int workers = 0,
                           const std::string& ownOutput = "");

// Renames the folder request.srcKey to request.dstKey with one RenameFolder (after the
// question unless -f; only the dry-run line with -dryRun). A declined question is no error; a
// refused rename is printed and gives ExecutedError.
assist::Status movePosixDir(const TransferContext& x, const MoveRequest& request);

}  // namespace command
