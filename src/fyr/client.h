#pragma once
// The storage service client. A FyrClient is a handle: copies share one configuration, one
// connection pool and the credential providers, and every operation may run on many threads
// at once. Each operation returns its output record or an error (a service refusal carries a
// fyr::FyrError, found with err.find<fyr::FyrError>()).

#include <memory>
#include <string>
#include <vector>

#include "assist/error.h"
#include "fyr/conf.h"
#include "fyr/error.h"
#include "fyr/http.h"
#include "fyr/model.h"
#include "fyr/output.h"
#include "fyr/presign.h"
#include "fyr/provider.h"
#include "fyr/response.h"
#include "fyr/trait_bucket.h"
#include "fyr/trait_multipart.h"
#include "fyr/trait_object.h"

namespace fyr {

class FyrClient;

// A client for the endpoint with the given keys, changed by the configurers in order.
assist::Result<FyrClient> New(const std::string& ak, const std::string& sk, const std::string& endpoint,
                              const std::vector<configurer>& configurers = {});

// An option that sets "x-amz-" + key to value; a blank value is refused with a WARN line.
extensionOptions setHeaderPrefix(std::string key, std::string value);
// The requester-pays option: "x-amz-request-payer" with the payer.
extensionOptions WithReqPaymentHeader(std::string payer);
// The headers a request may carry: allowed names and "x-amz-"/"x-fyr-" ones as they are, any
// other name as user metadata when allowed (PUT, POST), otherwise dropped.
HeaderMap prepareHeaders(const HeaderMap& headers, bool isMeta);

class FyrClient {
 public:
  // The first provider's credentials that hold both keys, else the empty holder.
  SecurityHolder GetSecurity() const;
  // Closes idle pooled connections; the client stays usable.
  void Close() const;
  // The client's configuration (read-only).
  const config& conf() const { return state_->conf; }

  // --- bucket operations ---
  assist::Result<BaseModel> DeleteBucket(const std::string& bucketName, const std::vector<extensionOptions>& options = {}) const;
  assist::Result<GetBucketQuotaOutput> GetBucketQuota(const std::string& bucketName, const std::vector<extensionOptions>& options = {}) const;
  assist::Result<GetBucketLocationOutput> GetBucketLocation(const std::string& bucketName, const std::vector<extensionOptions>& options = {}) const;
  assist::Result<GetBucketMetadataOutput> GetBucketMetadata(const GetBucketMetadataInput* input) const;
  assist::Result<GetBucketFSStatusOutput> GetBucketFSStatus(const GetBucketFSStatusInput* input) const;
  assist::Result<ListObjectsOutput> ListObjects(const ListObjectsInput* input) const;
  // The account's buckets in reply order; a null input asks without locations.
  assist::Result<ListBucketsOutput> ListBuckets(const ListBucketsInput* input) const;
  // One page of the bucket's object versions and delete markers.
  assist::Result<ListVersionsOutput> ListVersions(const ListVersionsInput* input) const;
  // One page of the bucket's unfinished multipart uploads.
  assist::Result<ListMultipartUploadsOutput> ListMultipartUploads(const ListMultipartUploadsInput* input) const;
  assist::Result<DeleteObjectsOutput> DeleteObjects(const DeleteObjectsInput* input) const;

  // --- object operations ---
  assist::Result<DeleteObjectOutput> DeleteObject(const DeleteObjectInput* input) const;
  assist::Result<DropFileOutput> DropFile(const DropFileInput* input) const;
  assist::Result<GetObjectMetadataOutput> GetObjectMetadata(const GetObjectMetadataInput* input) const;
  assist::Result<GetAttributeOutput> GetAttribute(const GetAttributeInput* input) const;
  // The output's Body is the open download stream; the caller reads and closes it.
  assist::Result<GetObjectOutput> GetObject(const GetObjectInput* input) const;
  // Fills an empty ContentType from the key; the body is limited to ContentLength (> 0) bytes.
  assist::Result<PutObjectOutput> PutObject(PutObjectInput* input) const;
  // Appends "/" to the key when missing and creates the folder object.
  assist::Result<NewFolderOutput> NewFolder(NewFolderInput* input) const;
  assist::Result<CopyObjectOutput> CopyObject(const CopyObjectInput* input) const;
  assist::Result<RenameFileOutput> RenameFile(const RenameFileInput* input) const;
  // Appends "/" to Key and NewObjectKey when missing.
  assist::Result<RenameFolderOutput> RenameFolder(RenameFolderInput* input) const;

  // --- multipart operations ---
  assist::Result<InitiateMultipartUploadOutput> InitiateMultipartUpload(InitiateMultipartUploadInput* input) const;
  // Reads the part from Body, or from SourceFile at Offset (both corrected in the input).
  assist::Result<UploadPartOutput> UploadPart(UploadPartInput* input) const;
  // Sorts Parts by part number in place, then completes the upload.
  assist::Result<CompleteMultipartUploadOutput> CompleteMultipartUpload(CompleteMultipartUploadInput* input) const;
  assist::Result<BaseModel> AbortMultipartUpload(const AbortMultipartUploadInput* input) const;
  assist::Result<CopyPartOutput> CopyPart(const CopyPartInput* input) const;

  // --- pre-signed URLs ---
  // A URL signed in the query (Expires or Policy form); Expires below 1 becomes 300 in the input.
  assist::Result<CreateSignedUrlOutput> CreateSignedUrl(CreateSignedUrlInput* input) const;
  // Lists through a pre-signed URL (unsigned, retried, never redirected).
  assist::Result<ListObjectsOutput> ListObjectsWithSignedUrl(const std::string& signedUrl, const HeaderMap& actualSignedRequestHeaders) const;
  // Downloads through a pre-signed URL; the Body stays open for the caller.
  assist::Result<GetObjectOutput> GetObjectWithSignedUrl(const std::string& signedUrl, const HeaderMap& actualSignedRequestHeaders) const;

  // --- request execution (used by the operations) ---
  assist::Status doActionWithoutBucket(const std::string& action, const std::string& method, const ISerializable& input,
                                       IBaseModel* output) const;
  assist::Status doActionWithBucket(const std::string& action, const std::string& method, const std::string& bucketName,
                                    const ISerializable& input, IBaseModel* output) const;
  assist::Status doActionWithBucketAndKey(const std::string& action, const std::string& method, const std::string& bucketName,
                                          const std::string& objectKey, const ISerializable& input, IBaseModel* output) const;
  assist::Status doActionWithBucketAndKeyUnRepeatable(const std::string& action, const std::string& method,
                                                      const std::string& bucketName, const std::string& objectKey,
                                                      const ISerializable& input, IBaseModel* output) const;
  assist::Status _doActionWithBucketAndKey(const std::string& action, const std::string& method, const std::string& bucketName,
                                           const std::string& objectKey, const ISerializable& input, IBaseModel* output,
                                           bool repeatable) const;
  assist::Status doAction(const std::string& action, const std::string& method, const std::string& bucketName,
                          const std::string& objectKey, const ISerializable& input, IBaseModel* output, bool xmlResult,
                          bool repeatable) const;
  // Signs and sends one request with retries and redirects; a reply below 300 is returned
  // with its body unread, any other reply becomes the FyrError of the call.
  assist::Result<Response> doHttp(const std::string& method, const std::string& bucketName, const std::string& objectKey,
                                  const ParamMap& params, HeaderMap& headers, const Body& data, bool repeatable) const;
  // Filters the headers for the method (user metadata only on PUT and POST), then doHttp.
  // The method is one of GET, HEAD, OPTIONS, DELETE, PUT and POST.
  assist::Result<Response> doHttpMethod(const std::string& method, const std::string& bucketName,
                                        const std::string& objectKey, const ParamMap& params, const HeaderMap& headers,
                                        const Body& data, bool repeatable) const;
  assist::Status doHttpWithSignedUrl(const std::string& action, const std::string& method, const std::string& signedUrl,
                                     const HeaderMap& actualSignedRequestHeaders, IBaseModel* output) const;
  assist::Status doHttpWithSignedUrlInternal(const std::string& action, const std::string& method, const std::string& signedUrl,
                                             HeaderMap& actualSignedRequestHeaders, assist::Reader* data, IBaseModel* output,
                                             bool xmlResult, bool repeatable) const;

  // --- signing ---
  // Prepares the headers of one attempt (Host, Date, encoding, token, Authorization) and
  // returns its URL; a redirected attempt passes the target host and skips the signature.
  assist::Result<std::string> doAuth(const std::string& method, const std::string& bucketName, const std::string& objectKey,
                                     const ParamMap& params, HeaderMap& headers, const std::string& hostName, bool encode,
                                     bool skipSignature) const;
  // The query-signed URL behind CreateSignedUrl.
  assist::Result<std::string> doAuthTemporary(const std::string& method, const std::string& bucketName,
                                              const std::string& objectKey, const std::string& policy, const ParamMap& params,
                                              HeaderMap& headers, int64_t expires) const;

 private:
  friend assist::Result<FyrClient> New(const std::string&, const std::string&, const std::string&,
                                       const std::vector<configurer>&);
  struct State {
    config conf;
    std::shared_ptr<HttpSender> transport;
  };
  explicit FyrClient(std::shared_ptr<const State> s) : state_(std::move(s)) {}
  HttpSender& transport() const { return *state_->transport; }
  std::shared_ptr<const State> state_;
};

}  // namespace fyr
