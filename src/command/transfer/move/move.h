#pragma once
// The move of one object: the single-object branch of mv and the per-object step of every
// folder move that goes object by object. In this order: a batch job of an aborted task, the
// update test (-u), the dry run, then a server-side rename (RenameFile, with one folder creation
// and one retry on 404) where the bucket can rename, or else a server-side copy through the copy
// engine followed by the deletion of the source. The item's report records, console and log
// lines and cost go through the item step.
//
// A move never leaves the object without a copy: the copy is pinned to the source's ETag (the
// copy engine's), the source is deleted only while a HEAD still finds that ETag, a source whose
// deletion failed is looked at again before its copy is removed, and the update test deletes a
// source only when the destination holds the same content.
//
// Safe on the job threads of a batch, as the copy engine is.

#include "assist/error.h"
#include "command/task/helpers.h"
#include "command/task/item_step.h"
#include "command/transfer/context.h"
#include "command/transfer/copy/copy.h"

namespace command {

// One move: its two objects and what the copy gives the destination (the source's version id
// empty for mv), whether the source bucket has the file-system feature, and whether a
// server-side rename can be used (that feature and one bucket for both).
struct MoveRequest : CopyRequest {
  bool isPosix = false;
  bool canRename = false;
};

// Reads the source's attributes with a HEAD, then moveObjectWithMetaContext. channel's limiter
// is not used.
ItemResult moveObject(const TransferContext& x, const MoveRequest& request, const ItemChannel& channel);

// Moves one object as one item in channel's mode; source holds the source's attributes, or the
// failure of their HEAD. A skip or a dry run advances a bar by copyRequestCount. kDone,
// kSkipped (-u, source not changed) or kFailed.
ItemResult moveObjectWithMetaContext(const TransferContext& x, const MoveRequest& request,
                                     const assist::Result<MetaContext>& source, const ItemChannel& channel);

// True when dst holds what src held: the same ETag, or the same non-empty "md5chksum".
bool sameContent(const MetaContext& src, const MetaContext& dst);

}  // namespace command
