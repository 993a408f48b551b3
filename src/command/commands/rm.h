#pragma once
// The rm command: deletes the bucket, one object, or every object under a prefix. A prefix goes
// by batch requests of up to 1000 keys on an object bucket (rm_batch.cc) and folder by folder,
// children before their folder's key, on a file-system bucket (rm_folder.cc).

#include <string>

#include "assist/error.h"
#include "command/task/item_step.h"
#include "command/task/recursive.h"
#include "progress/single_bar_chan.h"

namespace command {

class rmCommand : public recursiveCommand {
 public:
  bool version = false;   // version listings of the recursive deletes (no option sets it)
  std::string versionId;  // version of the single object to delete (no option sets it)

  // Sends DeleteBucket and prints its outcome; false when it was refused.
  bool deleteBucket(const std::string& bucket);
  // Deletes one object (DropFile) and reports it as mode says; true on success. In Job mode an
  // aborted task sends nothing and writes the object's "AbortError" line.
  bool deleteObject(const std::string& bucket, const std::string& key, const std::string& versionId,
                    PrintMode mode);
  // "Start at" and the header lines of the succeed and failed reports; the start time.
  TimePoint recordStartFunc();
  // Deletes every object under prefix on an object bucket, a listing page per request.
  assist::Status deleteObjects(const std::string& bucket, const std::string& prefix);
  // Deletes everything under folder on a file-system bucket, each folder's key after its children.
  assist::Status dropFolder(const std::string& bucket, const std::string& folder);

  // Asks about one key of a recursive delete (confirm), one question at a time across the
  // listing threads.
  bool confirmKey(const std::string& question) const;
};

// The version text of a report line: "n/a", or "version id [%s]".
std::string versionText(const std::string& versionId);

// The rm command record (key "rm"), with its options, action and help.
CommandPtr initRm();

}  // namespace command
