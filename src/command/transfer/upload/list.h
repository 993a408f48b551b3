#pragma once
// The upload of a list of local files and folders into one cloud folder as one task: one job
// pool, one progress bar and one set of report files for every listed source. A listed file
// goes below the folder under its own name (whatever its type: the user named it); a listed
// folder (only with -r) goes through the folder walk, whose files must be archive files.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "assist/error.h"
#include "command/transfer/context.h"

namespace command {

// Uploads every source (absolute paths, none inside another) below key, which ends in "/" or is
// empty, each object with metadata (when given), as one task booked in booking (x's task). A
// source that cannot be uploaded is a failed item of the task; the errors of the first two such
// sources are printed at the end. None when no source and no item failed, else UncompeletedError.
assist::Status uploadMultiFilesOrFolders(const TransferContext& x, ItemBooking& booking, const std::string& bucket,
                                         const std::string& key, const std::vector<std::string>& sources,
                                         const std::optional<std::map<std::string, std::string>>& metadata);

}  // namespace command
