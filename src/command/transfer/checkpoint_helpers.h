#pragma once
// What every resumable or batch transfer shares beside its checkpoint file: the first warning of
// a run and the warning report, and thin storage operations with their log lines (abort a
// multipart upload, delete an object, the attributes a copy gives its destination), the request
// that completes a multipart upload and the test that the service forgot one. Safe on worker
// threads.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assist/error.h"
#include "command/task/helpers.h"
#include "command/transfer/context.h"
#include "fyr/trait_multipart.h"

namespace fyr {
class FyrClient;
}

namespace command {

// Logs message at WARN, counts one warning, keeps it as the run's first warning when no warning
// was kept yet, and writes record as one line of the warning report. Nothing when both are empty.
void recordWarnMessage(const TransferContext& x, std::string_view message, std::string_view record);

// The outcome of an abort: whether the caller may drop its checkpoint, and the abort's error.
struct AbortOutcome {
  bool mayDrop = false;
  std::optional<assist::Error> error;
};
// Aborts the multipart upload (with the command's payer). Success: INFO line, may drop. Failure:
// WARN line with the error's details; may drop only for a status the settings list as
// isAbortStatusForResumableTasks (the upload is gone or out of reach).
AbortOutcome abortMultipartUpload(const TransferContext& x, const std::string& bucket, const std::string& key,
                                  const std::string& uploadId);

// Deletes the object (an empty version id names the current one) with the command's payer;
// the request id, or the error. Nothing is logged.
assist::Result<std::string> deleteObject(const TransferContext& x, const std::string& bucket, const std::string& key,
                                         const std::string& versionId);

// The attributes a copy gives its destination.
struct ObjectAttributes {
  std::map<std::string, std::string> metadata;
  std::string contentType;
  std::string storageClass;
  std::string redirectLocation;
};
// The completion request of the upload uploadId of bucket/key, naming every part of parts (a
// record's plan) with its ETag, in plan order.
template <class Part>
fyr::CompleteMultipartUploadInput completionOf(const std::string& bucket, const std::string& key,
                                               const std::string& uploadId, const std::string& payer,
                                               const std::vector<Part>& parts) {
  fyr::CompleteMultipartUploadInput input;
  input.Bucket = bucket;
  input.Key = key;
  input.UploadId = uploadId;
  input.RequestPayer = payer;
  input.Parts.reserve(parts.size());
  for (const Part& part : parts) {
    fyr::Part p;
    p.PartNumber = part.PartNumber;
    p.ETag = part.ETag;
    input.Parts.push_back(std::move(p));
  }
  return input;
}

// True when err is the service's answer that it does not know the upload id ("NoSuchUpload"):
// the upload was completed or aborted since its checkpoint was written.
bool isNoSuchUpload(const assist::Error& err);

// etag without the double quotes around it (as it was when it has none).
std::string_view unquotedEtag(std::string_view etag);

// The ETag an S3 service gives the object it joins from parts with these ETags (as the service
// returned them, quotes or not), in part order: the hex MD5 of the parts' binary MD5s, "-" and
// the part count. Empty when a part's ETag is no MD5 (then no object can be recognised by it).
std::string joinedEtagOf(const std::vector<fyr::Part>& parts);

// Sends the completion input names on client. When the service answers that it does not know
// the upload, the join may have been done by an attempt whose reply was lost: the target is
// read with a HEAD, and when it holds size bytes under the ETag of input's parts the completion
// stands (the HEAD's request id, status 200, its ETag). Any other outcome is the completion's.
assist::Result<fyr::CompleteMultipartUploadOutput> completeOrRecogniseJoined(const std::string& payer,
                                                                           const fyr::FyrClient& client,
                                                                           fyr::CompleteMultipartUploadInput& input,
                                                                           int64_t size);

// The user's metadata with every source metadata key it lacks added ("md5chksum" always from
// the source), and the source's content type, storage class and redirect location. Without
// source attributes, or with none holding user metadata, the source is read with a HEAD on
// client with the context's payer (its three texts are then empty); a failed HEAD is logged at
// WARN and gives only the user's metadata.
ObjectAttributes ensureObjectAttributesByClient(const TransferContext& x, const fyr::FyrClient& client,
                                                const std::string& bucket, const std::string& key,
                                                const std::string& versionId, const MetaContext* source,
                                                const std::optional<std::map<std::string, std::string>>& metadata);
// The same on the context's storage client; without one, only the user's metadata.
ObjectAttributes ensureObjectAttributes(const TransferContext& x, const std::string& bucket, const std::string& key,
                                        const std::string& versionId, const MetaContext* source,
                                        const std::optional<std::map<std::string, std::string>>& metadata);

}  // namespace command
