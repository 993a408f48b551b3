// Bucket-level operations and listings.

#include "fyr/client.h"
#include "fyr/client_ops.h"
#include "fyr/convert_output.h"

namespace fyr {

// Options can change only the headers here: the parameters they write go into a scratch map that
// is thrown away after each one.
assist::Result<BaseModel> FyrClient::DeleteBucket(const std::string& bucketName,
                                                  const std::vector<extensionOptions>& options) const {
  DefaultSerializable record;  // per call: parallel callers never share its headers
  for (const auto& option : options) {
    if (!option) continue;
    // The option works on a copy that replaces the record's headers only on success. When one is
    // refused, the headers of the earlier options are discarded too, the later options are not
    // run, and the call goes on with no option headers.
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
  // The call stands in a statement of its own so that out is filled before it is moved from; C++
  // does not fix the order in which the arguments of one call are evaluated.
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
  // A HEAD reply has no body, so the result has to come from the reply's headers; the parse
  // function passed here is what this operation adds to the common path.
  return runOperation<GetBucketMetadataOutput>(*this, "GetBucketMetadata", "HEAD", input, "GetBucketMetadataInput", false,
                                               &ParseGetBucketMetadataOutput);
}

assist::Result<GetBucketFSStatusOutput> FyrClient::GetBucketFSStatus(const GetBucketFSStatusInput* input) const {
  return runOperation<GetBucketFSStatusOutput>(*this, "GetBucketFSStatus", "HEAD", input, "GetBucketFSStatusInput", false,
                                               &ParseGetBucketFSStatusOutput);
}

assist::Result<ListObjectsOutput> FyrClient::ListObjects(const ListObjectsInput* input) const {
  // setBucketRegion is passed as the extra step on the output, as in ListVersions;
  // ListMultipartUploads passes none.
  return runOperation<ListObjectsOutput>(*this, "ListObjects", "GET", input, "ListObjectsInput", false,
                                         &setBucketRegion<ListObjectsOutput>);
}

assist::Result<ListBucketsOutput> FyrClient::ListBuckets(const ListBucketsInput* input) const {
  // Stands in for a null input. It is passed on by reference, so it has to outlive the call below.
  const ListBucketsInput none;
  ListBucketsOutput out;
  auto st = doActionWithoutBucket("ListBuckets", "GET", input != nullptr ? *input : none, &out);
  return outputOf(std::move(st), std::move(out));
}

assist::Result<ListVersionsOutput> FyrClient::ListVersions(const ListVersionsInput* input) const {
  return runOperation<ListVersionsOutput>(*this, "ListVersions", "GET", input, "ListVersionsInput", false,
                                          &setBucketRegion<ListVersionsOutput>);
}

assist::Result<ListMultipartUploadsOutput> FyrClient::ListMultipartUploads(const ListMultipartUploadsInput* input) const {
  return runOperation<ListMultipartUploadsOutput>(*this, "ListMultipartUploads", "GET", input,
                                                  "ListMultipartUploadsInput", false);
}

assist::Result<DeleteObjectsOutput> FyrClient::DeleteObjects(const DeleteObjectsInput* input) const {
  return runOperation<DeleteObjectsOutput>(*this, "DeleteObjects", "POST", input, "DeleteObjectsInput", false);
}

assist::Result<RenameFileOutput> FyrClient::RenameFile(const RenameFileInput* input) const {
  // Both keys are passed on as the caller gave them, unlike in RenameFolder.
  return runOperation<RenameFileOutput>(*this, "RenameFile", "POST", input, "RenameFileInput", true);
}

assist::Result<RenameFolderOutput> FyrClient::RenameFolder(RenameFolderInput* input) const {
  // Has to come before the key changes below, which dereference input.
  if (input == nullptr) return assist::fail("RenameFolderInput is nil");
  // The caller's own input is edited: "a" becomes "a/", while "a/" stays, so a second call with
  // the same input adds nothing.
  if (!input->Key.ends_with("/")) input->Key += "/";
  if (!input->NewObjectKey.ends_with("/")) input->NewObjectKey += "/";
  return runOperation<RenameFolderOutput>(*this, "RenameFolder", "POST", input, "RenameFolderInput", true);
}

}  // namespace fyr
