// The service version of the buckets a task writes to, which decides whether a copied object's
// MD5 can be stored in its metadata.

#include "command/core/log.h"
#include "command/i18n/format.h"
#include "command/task/cloud_url.h"
#include "command/task/recursive.h"
#include "fyr/client.h"

namespace command {

std::string recursiveCommand::checkBucketVersion(const std::string& bucket) {
  if (auto known = bucketVersions.find(bucket)) return *known;
  std::string version = "unknown";
  auto client = storage();
  fyr::GetBucketMetadataInput input;
  input.Bucket = bucket;
  input.RequestPayer = payer;
  auto out = client ? (*client)->GetBucketMetadata(&input)
                    : assist::Result<fyr::GetBucketMetadataOutput>(std::unexpected(client.error()));
  if (out) {
    version = out->FyrVersion;
  } else {
    doLog(assist::Level::WARN, i18n::format("Check the status of bucket [%s] failed, set bucket version to [%v], %s",
                                            {bucket, version, out.error().text()}));
  }
  bucketVersions.remember(bucket, version);
  return version;
}

}  // namespace command
