#pragma once
// cloudUrlCommand: the base of every command that takes a cloud URL ("oss://" and a path). It
// reads the command's URL from its positional arguments, splits a URL into bucket and key under
// the bucket-name rule, probes that a bucket exists and asks for its file-system feature.
// Nothing here prints or logs: failures are returned with their texts for the callers to print.

#include <functional>
#include <string>
#include <string_view>

#include "assist/error.h"
#include "command/core/command.h"

namespace fyr {
class FyrClient;
}

namespace command {

// True when name obeys the bucket-name rule: 3 to 63 of a-z, 0-9, "-" and "."; not beginning or
// ending with "-" or "."; holding none of "..", "-." and ".-".
bool isValidBucketName(std::string_view name);

// Splits a cloud URL into bucket and key: the six scheme characters are skipped; the first "/"
// after at least one character ends the bucket, everything after it is the key. Errors: "cloud_url
// [%s] is not in well format" (shorter than 6), "bucket [%s] in cloud_url [%s] is not in well
// format" (bucket, URL), "cloud_url [%s] is not in well format, a "." or ".." segment is not
// allowed" (a key segment "." or ".."); bucket and key are filled in as far as they were read.
assist::Status splitCloudUrl(std::string_view cloudUrl, std::string& bucket, std::string& key);

// True when configMap's "ak" and "sk" are both empty: no bucket is probed then.
bool isAnonymousUser();

// True when status marks a refusal that proves the bucket exists: 300 to 499 other than 404, 408.
bool isExistenceProvingStatus(int status);

class cloudUrlCommand : public defaultCommand {
 public:
  // An action for a command line without a cloud URL (kept for the commands that set it).
  Action emptyArgsAction;
  // An extra test of the mapped cloud URL; none by default.
  std::function<bool(const std::string&)> additionalValidate;
  // The request-payer value sent with bucket requests (empty: no header).
  std::string payer;

  // The command's cloud URL: the first positional word (or "oss://"), mapped onto the account's
  // root. Fails with "cloud_url [%s] is not in well format" unless it begins "oss://", is longer
  // than that and passes additionalValidate; words after it go through checkArgs (whose error is
  // returned). The mapped URL is stored in url in every case.
  assist::Status prepareCloudUrl(std::string& url);
  // Probes the bucket with a quota request on client: no error when it succeeds or is refused
  // with a status that proves the bucket exists; else "Check the status of bucket [%s] failed, %s".
  assist::Status ensureBucketByClient(const std::string& bucket, const fyr::FyrClient& client) const;
  // No check for an anonymous configuration; otherwise ensureBucketByClient on storage().
  assist::Status ensureBucket(const std::string& bucket) const;
  // The bucket's file-system feature: "enabled" or "disabled"; "unknown" on a failure, with no
  // error when the refusal proves the bucket exists, else "Check the fs status of bucket [%s]
  // failed, %s".
  std::string checkBucketFSStatus(const std::string& bucket, assist::Status& error) const;
};

}  // namespace command
