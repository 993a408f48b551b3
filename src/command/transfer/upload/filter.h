#pragma once
// The upload file-type filter: only archive files (names matching the fixed patterns below) are
// uploaded, alone or out of folders.

#include <string>
#include <vector>

#include "command/task/filters.h"

namespace command {

// The archive-name patterns an uploaded file must match, in this order.
const std::vector<std::string>& uploadFilePatterns();
// The include filter made of uploadFilePatterns (built once; read-only afterwards).
const FilterList& uploadFileTypeFilter();

}  // namespace command
