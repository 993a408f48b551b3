/*
 * Turns the two paths and the command's options into a CopyRequest and refuses those that cannot
 * be copied. prepareCopyRequest comes first; copyFoldersNested then serves folder copies and
 * completeCopyDestinationKey single objects.
 */
#include "command/commands/cp_copy_request.h"

#include "assist/exit_codes.h"
#include "assist/file_util.h"
#include "command/core/console.h"
#include "command/task/cloud_url.h"

namespace command {

namespace {

std::string withFinalSlash(const std::string& url) { return url.ends_with('/') ? url : url + "/"; }

}  // namespace

assist::Status prepareCopyRequest(transferCommand& c, const std::string& sourceUrl, const std::string& destinationUrl,
                                  RequestAttributes& attributes, CopyRequest& request) {
  attributes = c.checkParams();
  if (!attributes.valid) return assist::fail(assist::InvalidArgsError);
  request.versionId = c.versionId;
  request.metadata = attributes.metadata;
  request.acl = attributes.acl;
  request.storageClass = attributes.storageClass;
  assist::Status split = splitCloudUrl(sourceUrl, request.srcBucket, request.srcKey);
  // The destination is split only after a good source, so split holds the first error.
  if (split) split = splitCloudUrl(destinationUrl, request.dstBucket, request.dstKey);
  if (!split) {
    printError(split.error());
    return assist::fail(assist::InvalidArgsError);
  }
  return {};
}

bool copyFoldersNested(const std::string& sourceUrl, const std::string& destinationUrl) {
  const std::string src = withFinalSlash(sourceUrl);
  const std::string dst = withFinalSlash(destinationUrl);
  if (src.find(dst) == std::string::npos && dst.find(src) == std::string::npos) return false;
  printLine("The source cloud_url and the destination cloud_url are nested");
  return true;
}

assist::Status completeCopyDestinationKey(CopyRequest& request) {
  if (request.srcKey.empty()) {
    printLine("Error: The source object key is empty!");
    return assist::fail(assist::InvalidArgsError);
  }
  // The source "d/x.txt" turns "bak/" into "bak/x.txt", while "bak" stays and names the new object
  // itself.
  if (request.dstKey.empty() || request.dstKey.ends_with('/')) request.dstKey += assist::BaseName(request.srcKey);
  return {};
}

}  // namespace command
