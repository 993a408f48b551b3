#pragma once
// The ls command: lists the folders and objects under one cloud path of the account's bucket,
// page by page up to -limit keys, as plain paths or as a table, with the total size and the
// counts, or with the marker at which the listing stopped.

#include <cstdint>
#include <string>

#include "assist/error.h"
#include "command/task/cloud_url.h"

namespace command {

class lsCommand : public cloudUrlCommand {
 public:
  bool brief = false;        // -s: paths only
  bool dir = false;          // -d: one level (delimiter "/")
  int64_t jobs = 0;          // -j: not used by the object listing
  int64_t limit = 1000;      // -limit: most keys to list; 0 or less lists everything
  std::string bytesFormat;   // -bf: "", "human-readable" or "raw"
  std::string marker;        // where the listing starts (no option sets it)
  bool bPublic = false;      // -public
  bool bEntPublic = false;   // -ent-pub

  // Lists bucket's objects under prefix and prints them; UncompeletedError when a listing
  // request failed (nothing is printed then).
  assist::Status listObjects(const std::string& bucket, const std::string& prefix);
};

// The ls command record (key "ls"), with its options, action and help.
CommandPtr initLs();

}  // namespace command
