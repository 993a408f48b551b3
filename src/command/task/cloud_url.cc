/*
 * Turns a command's cloud URL into a checked bucket and key and asks the service about the bucket.
 * prepareCloudUrl takes the URL from the positional words and maps it to the account's root,
 * splitCloudUrl cuts it up, and the ensure and status functions send the requests. A refusal by
 * the service can still count as success, since it may prove that the bucket exists.
 */
#include "command/task/cloud_url.h"

#include "assist/path_util.h"

#include "command/core/account.h"
#include "command/core/config.h"
#include "command/task/helpers.h"
#include "command/core/misc.h"
#include "fyr/client.h"

namespace command {

bool isValidBucketName(std::string_view name) {
  if (name.size() < 3 || name.size() > 63) return false;
  if (!RE2::FullMatch(name, bucketNameRegexp())) return false;
  // The length test above guarantees at least three characters, so front() and back() are valid
  // here.
  auto edge = [](char c) { return c == '-' || c == '.'; };
  if (edge(name.front()) || edge(name.back())) return false;
  for (std::string_view bad : {"..", "-.", ".-"}) {
    if (name.find(bad) != std::string_view::npos) return false;
  }
  return true;
}

assist::Status splitCloudUrl(std::string_view cloudUrl, std::string& bucket, std::string& key) {
  bucket.clear();
  key.clear();
  // Keeps substr(6) from throwing on a shorter text. Exactly six characters pass, leave an empty
  // bucket and fail in the name check below.
  if (cloudUrl.size() < 6) return assist::fail("cloud_url [" + std::string(cloudUrl) + "] is not in well format");
  std::string_view rest = cloudUrl.substr(6);
  size_t slash = rest.find('/');
  if (slash != std::string_view::npos && slash > 0) {
    bucket = rest.substr(0, slash);
    key = rest.substr(slash + 1);
  } else {
    bucket = rest;
  }
  if (!isValidBucketName(bucket)) {
    return assist::fail("bucket [" + bucket + "] in cloud_url [" + std::string(cloudUrl) + "] is not in well format");
  }
  // A service whose buckets are file systems may resolve such a key outside the user's space.
  if (assist::HasDotSegment(key)) {
    return assist::fail("cloud_url [" + std::string(cloudUrl) + "] is not in well format, a \".\" or \"..\" segment is not allowed");
  }
  return {};
}

// One of the two values alone is enough to count as a configured user, whose buckets are then
// probed.
bool isAnonymousUser() { return configValue("ak").empty() && configValue("sk").empty(); }

// 403 counts as proof, since access was denied to something that is there. 404 means not found and
// 408 is a timeout, which says nothing about the bucket.
bool isExistenceProvingStatus(int status) { return status >= 300 && status < 500 && status != 404 && status != 408; }

assist::Status cloudUrlCommand::prepareCloudUrl(std::string& url) {
  // checkArgs parses again with the same parser, which replaces its positional list.
  const std::vector<std::string> words = positional();
  url = ChangePrefixToUser(words.empty() ? "oss://" : words.front());
  if (!url.starts_with("oss://") || url.size() <= 6 || (additionalValidate && !additionalValidate(url))) {
    return assist::fail("cloud_url [" + url + "] is not in well format");
  }
  if (words.size() > 1) return checkArgs(std::span<const std::string>(words).subspan(1));
  return {};
}

assist::Status cloudUrlCommand::ensureBucket(const std::string& bucket) const {
  if (isAnonymousUser()) return {};
  auto client = storage();
  if (!client) return assist::fail("Check the status of bucket [" + bucket + "] failed, " + client.error().text());
  return ensureBucketByClient(bucket, **client);
}

std::string cloudUrlCommand::checkBucketFSStatus(const std::string& bucket, assist::Status& error) const {
  // Clears a failure left over from an earlier call, because the caller tells the two "unknown"
  // results apart by error alone.
  error = {};
  fyr::GetBucketFSStatusInput input;
  input.Bucket = bucket;
  input.RequestPayer = payer;
  auto client = storage();
  // A client that could not be had is turned into a failed result, so both kinds of failure take
  // the same path below.
  auto out = client ? (*client)->GetBucketFSStatus(&input) : assist::Result<fyr::GetBucketFSStatusOutput>(
                                                                   assist::fail(client.error()));
  if (out) return transFSStatusType(out->FSStatus);
  if (const auto* fe = out.error().find<fyr::FyrError>(); fe != nullptr && isExistenceProvingStatus(fe->StatusCode)) {
    return "unknown";
  }
  error = assist::fail("Check the fs status of bucket [" + bucket + "] failed, " + out.error().text());
  return "unknown";
}

assist::Status cloudUrlCommand::ensureBucketByClient(const std::string& bucket, const fyr::FyrClient& client) const {
  std::vector<fyr::extensionOptions> options;
  if (!payer.empty()) options.push_back(fyr::WithReqPaymentHeader(payer));
  // Only the outcome of the quota request matters; the quota itself is not used.
  auto out = client.GetBucketQuota(bucket, options);
  if (out) return {};
  // find gives null when the failure holds no service error, so such a failure is reported and not
  // taken as proof.
  if (const auto* fe = out.error().find<fyr::FyrError>(); fe != nullptr && isExistenceProvingStatus(fe->StatusCode)) {
    return {};
  }
  return assist::fail("Check the status of bucket [" + bucket + "] failed, " + out.error().text());
}

}  // namespace command
