#pragma once
// The cp command: moves data between the local disk and the account's cloud space. Its action
// runs the account step, classifies the two positional arguments and hands an upload (a local
// file or, with -r, a folder) to the upload engine, a download (an object or, with -r, a prefix)
// to the download engine, and a copy between two cloud paths (at most 10 jobs and 10 parts at
// once) to the copy branch, which copies server-side.

#include <string>
#include <vector>

#include "assist/error.h"
#include "command/transfer/transfer.h"

namespace command {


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
