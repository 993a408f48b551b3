#pragma once
// The ls command: lists the folders and objects under one cloud path of the account's bucket,
// page by page up to -limit keys, as plain paths or as a table, with the total size and the
// counts, or with the marker at which the listing stopped. Its further listings (the account's
// buckets, object versions and delete markers, unfinished multipart uploads) are selected by
// fields that no option sets; a caller that sets them reaches them through the same action.

#include <cstdint>
#include <string>

#include "assist/error.h"
#include "command/task/cloud_url.h"

namespace command {

class lsCommand : public cloudUrlCommand {
 public:
  bool brief = false;        // -s: paths only
  bool dir = false;          // -d: one level (delimiter "/")
  int64_t jobs = 0;          // -j: parallel storage-class lookups of the bucket listing
  int64_t limit = 1000;      // -limit: most keys to list; 0 or less lists everything
  std::string bytesFormat;   // -bf: "", "human-readable" or "raw"
  std::string marker;        // where the listing starts (no option sets it)
  // No option sets these: the further listings and where they start.
  bool storageClass = false;    // the bucket listing shows each bucket's default storage class
  bool version = false;         // versions and delete markers instead of objects
  bool multipart = false;       // unfinished multipart uploads instead of objects
  bool all = false;             // objects (or versions), then the multipart uploads
  std::string versionIdMarker;  // the version listing starts after marker and this version
  std::string uploadIdMarker;   // the upload listing starts after marker and this upload
  bool bPublic = false;      // -public
  bool bEntPublic = false;   // -ent-pub

  // Lists bucket's objects under prefix and prints them once the listing has ended;
  // UncompeletedError when a listing request failed (nothing is printed then) or the kept
  // lines could not be read back.
  assist::Status listObjects(const std::string& bucket, const std::string& prefix);
  // Lists the account's buckets (with storageClass, each one's default storage class, looked up
  // in parallel); ExecutedError when the bucket list cannot be read.
  assist::Status listBuckets();
  // Lists the versions and delete markers under prefix; UncompeletedError when a request failed
  // (nothing is printed then).
  assist::Status listVersions(const std::string& bucket, const std::string& prefix);
  // Lists the unfinished multipart uploads under prefix; UncompeletedError when a request failed
  // (nothing is printed then).
  assist::Status listMultipartUploads(const std::string& bucket, const std::string& prefix);
};

// What every listing of ls asks with: the prefix (with -d a final "/" on a non-empty one) and
// the delimiter ("/" with -d).
struct ListingScope {
  std::string prefix;
  std::string delimiter;
};
ListingScope listingScopeOf(const lsCommand& c, const std::string& prefix);

// The ls command record (key "ls"), with its options, action and help.
CommandPtr initLs();

}  // namespace command
