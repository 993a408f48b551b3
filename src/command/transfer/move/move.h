#pragma once
// The move of one object: the single-object branch of mv and the per-object step of every
// folder move that goes object by object. In this order: a failure handed in by the caller, a
// batch job of an aborted task, the update test (-u), the dry run, then a server-side rename
// (RenameFile, with one folder creation and one retry on 404) where the bucket can rename, or
// else a server-side copy through the copy engine followed by the deletion of the source. The
// item's report records, console and log lines and cost go through the item step.
//
// A move never leaves the object without a copy: the copy is pinned to the source's ETag (the
// copy engine's), the source is deleted only while a HEAD still finds that ETag, a source whose
// deletion failed is looked at again before its copy is removed, and the update test deletes a
// source only when the destination holds the same content.
//
// Safe on the job threads of a batch, as the copy engine is.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "assist/error.h"
#include "command/task/helpers.h"
#include "command/task/item_step.h"
#include "command/transfer/transfer.h"
#include "progress/single_bar_chan.h"

namespace command {

// One side of a move.
struct FyrObjectCtx {
  std::string bucket;
  std::string key;               // below the account's base path
  std::string versionId;         // of the source; empty for mv
  std::string aclType;           // given to the copy; empty: none
  std::string storageClassType;  // given to the copy; empty: none
  const std::map<std::string, std::string>* metadata = nullptr;  // the -meta pairs (destination); null: none
  int64_t count = 1;                       // the requests the source's transfer is estimated to take
  std::optional<MetaContext> metaContext;  // the source's attributes; none when they could not be read
};

// One move: its two objects, whether the source bucket has the file-system feature, and
// whether a server-side rename can be used (that feature and one bucket for both).
struct MoveRequestInput {
  FyrObjectCtx src;
  FyrObjectCtx dst;
  bool isPosix = false;
  bool canRename = false;
};

// Reads the source's attributes with a HEAD (request count from caculateCount, 1 when the HEAD
// failed), then moveObjectWithMetaContext with the HEAD's error. bar may be null.
ItemResult moveObject(transferCommand& c, MoveRequestInput request, std::shared_ptr<progress::SingleBarChan> bar,
                      PrintMode mode, const assist::Error* fastFailed);

// Moves one object as one item in mode; request.src.metaContext and count hold the source's
// attributes (metaError the reason when there are none). kDone, kSkipped (-u, source not
// changed) or kFailed.
ItemResult moveObjectWithMetaContext(transferCommand& c, const MoveRequestInput& request, const assist::Error* metaError,
                                     std::shared_ptr<progress::SingleBarChan> bar, PrintMode mode,
                                     const assist::Error* fastFailed);

// True when dst holds what src held: the same ETag, or the same non-empty "md5chksum".
bool sameContent(const MetaContext& src, const MetaContext& dst);

}  // namespace command
