// Bucket-level operations and listings.

#include "fyr/client.h"
#include "fyr/client_ops.h"
#include "fyr/convert_output.h"

namespace fyr {

assist::Result<BaseModel> FyrClient::DeleteBucket(const std::string& bucketName,
                                                  const std::vector<extensionOptions>& options) const {
  DefaultSerializable record;  // per call: parallel callers never share its headers
  for (const auto& option : options) {
    if (!option) continue;
    HeaderMap headers = record.headers;
    ParamMap scratch;
    if (!option(headers, scratch, false)) {
      record.headers.clear();
      break;
    }
    record.headers = std::move(headers);
  }
  BaseModel out;
  return outputOf(doActionWithBucket("DeleteBucket", "DELETE", bucketName, record, &out), std::move(out));
}

assist::Result<GetBucketQuotaOutput> FyrClient::GetBucketQuota(const std::string& bucketName,
                                                               const std::vector<extensionOptions>& options) const {
  GetBucketQuotaOutput out;
  auto st = doActionWithBucket("GetBucketQuota", "GET", bucketName, newSubResourceSerial("quota", options), &out);
  return outputOf(std::move(st), std::move(out));
}

assist::Result<GetBucketLocationOutput> FyrClient::GetBucketLocation(const std::string& bucketName,
                                                                     const std::vector<extensionOptions>& options) const {
  GetBucketLocationOutput out;
  auto st = doActionWithBucket("GetBucketLocation", "GET", bucketName, newSubResourceSerial("location", options), &out);
  return outputOf(std::move(st), std::move(out));
}

assist::Result<GetBucketMetadataOutput> FyrClient::GetBucketMetadata(const GetBucketMetadataInput* input) const {
  if (input == nullptr) return assist::fail("GetBucketMetadataInput is nil");
  GetBucketMetadataOutput out;
  if (auto st = doActionWithBucket("GetBucketMetadata", "HEAD", input->Bucket, *input, &out); !st) return assist::fail(st.error());
  ParseGetBucketMetadataOutput(out);
  return out;
}

assist::Result<GetBucketFSStatusOutput> FyrClient::GetBucketFSStatus(const GetBucketFSStatusInput* input) const {
  if (input == nullptr) return assist::fail("GetBucketFSStatusInput is nil");
  GetBucketFSStatusOutput out;
  if (auto st = doActionWithBucket("GetBucketFSStatus", "HEAD", input->Bucket, *input, &out); !st) return assist::fail(st.error());
  ParseGetBucketFSStatusOutput(out);
  return out;
}

assist::Result<ListObjectsOutput> FyrClient::ListObjects(const ListObjectsInput* input) const {
  if (input == nullptr) return assist::fail("ListObjectsInput is nil");
  ListObjectsOutput out;
  if (auto st = doActionWithBucket("ListObjects", "GET", input->Bucket, *input, &out); !st) return assist::fail(st.error());
  if (auto it = out.ResponseHeaders.find("bucket-region"); it != out.ResponseHeaders.end() && !it->second.empty()) {
    out.Location = it->second[0];
  }
  return out;
}

assist::Result<DeleteObjectsOutput> FyrClient::DeleteObjects(const DeleteObjectsInput* input) const {
  if (input == nullptr) return assist::fail("DeleteObjectsInput is nil");
  DeleteObjectsOutput out;
  return outputOf(doActionWithBucket("DeleteObjects", "POST", input->Bucket, *input, &out), std::move(out));
}

assist::Result<RenameFileOutput> FyrClient::RenameFile(const RenameFileInput* input) const {
  if (input == nullptr) return assist::fail("RenameFileInput is nil");
  RenameFileOutput out;
  return outputOf(doActionWithBucketAndKey("RenameFile", "POST", input->Bucket, input->Key, *input, &out), std::move(out));
}

assist::Result<RenameFolderOutput> FyrClient::RenameFolder(RenameFolderInput* input) const {
  if (input == nullptr) return assist::fail("RenameFolderInput is nil");
  if (!input->Key.ends_with("/")) input->Key += "/";
  if (!input->NewObjectKey.ends_with("/")) input->NewObjectKey += "/";
  RenameFolderOutput out;
  return outputOf(doActionWithBucketAndKey("RenameFolder", "POST", input->Bucket, input->Key, *input, &out), std::move(out));
}

}  // namespace fyr
