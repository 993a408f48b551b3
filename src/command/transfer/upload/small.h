#pragma once
// The upload of one file in a single request, below the big-file threshold (and below 5 GiB).

#include "command/task/item_step.h"
#include "command/transfer/context.h"
#include "command/transfer/upload/upload.h"

namespace command {

// One PutObject of the file's info.st_size bytes (an empty body without opening the file for an
// empty one); with the settings' "checkSourceChange" a file that changed meanwhile fails (the object stays).
ItemOutcome uploadSmallFile(const TransferContext& x, const UploadRequest& request, const ItemChannel& channel);

}  // namespace command
