#pragma once
// The cp command: moves data between the local disk and the account's cloud space. Its action
// runs the account step, classifies the two positional arguments and hands an upload (a local
// file or, with -r, a folder) to the upload engine. Downloads and copies between two cloud
// paths are refused with UnsupportedError in this build.
//
// cp also owns the upload file-type filter: only archive files (names matching the fixed
// patterns below) are uploaded, alone or out of folders.

#include <string>
#include <vector>

#include "assist/error.h"
#include "command/filters.h"
#include "command/registry.h"
#include "command/transfer.h"

namespace command {

// The archive-name patterns an uploaded file must match, in this order.
const std::vector<std::string>& uploadFilePatterns();
// The include filter made of uploadFilePatterns (built once; read-only afterwards).
const filterList& uploadFileTypeFilter();

class cpCommand : public transferCommand {
 public:
  int multiSourceMode = 0;  // 0: one local source; no option selects the lists of sources
  bool bPublic = false;     // -public: the public datasets, download only
  bool bEntPublic = false;  // -ent-pub: the enterprise public datasets

  // The upload branch: resolves the local source (links with -link), then uploads one archive
  // file or, with -r, a whole folder. None on success, else an exit-code error value.
  assist::Status doUpload(const std::string& localPath, const std::string& cloudUrl);
};

// The cp command record (key "cp"), with its options, action and help.
CommandPtr initCp();

}  // namespace command
