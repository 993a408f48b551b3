/*
 * Runs single storage requests for transfers and turns their replies into outcomes a caller can
 * act on. Requests sent through the context take its storage client and payer, and a client that
 * cannot be had is handled like a failed request or falls back to what the caller supplied.
 * Completing an upload can end in a second check: after a NoSuchUpload answer, the expected ETag
 * is computed from the parts and compared with the object now under the key. No state is kept here
 * between calls; the warning text, count and report live in the context and the progress counters.
 */
#include "command/transfer/checkpoint_helpers.h"

#include <cctype>
#include <memory>

#include "assist/crypto.h"
#include "assist/strings.h"

#include "command/core/account.h"
#include "command/core/client.h"
#include "command/task/cloud_url.h"
#include "command/core/console.h"
#include "command/i18n/format.h"
#include "command/core/log.h"
#include "fyr/client.h"
#include "fyr/error.h"
#include "progress/counters.h"

namespace command {

void recordWarnMessage(const TransferContext& x, std::string_view message, std::string_view record) {
  // One empty text is not enough to return: a record without a message still counts as a warning.
  if (message.empty() && record.empty()) return;
  doLog(assist::Level::WARN, message);
  progress::AddWarningCount(1);
  x.task.warning.store(message);
  x.task.booking.writeWarning(record);
}

AbortOutcome abortMultipartUpload(const TransferContext& x, const std::string& bucket, const std::string& key,
                                  const std::string& uploadId) {
  // Getting the client and sending the request share one result, so a missing client takes the
  // same logging and mayDrop path as a refused abort.
  auto sent = [&]() -> assist::Result<fyr::BaseModel> {
    auto client = x.storage();
    if (!client) return assist::fail(client.error());
    fyr::AbortMultipartUploadInput input;
    input.Bucket = bucket;
    input.Key = key;
    input.UploadId = uploadId;
    input.RequestPayer = x.payer();
    return (*client)->AbortMultipartUpload(&input);
  };
  assist::Result<fyr::BaseModel> out = sent();
  if (out) {
    doLog(assist::Level::INFO,
          i18n::format("Abort multipart upload [%s] in the bucket [%s] with upload id [%s] successfully, request id [%s]",
                       {key, bucket, uploadId, out->RequestId}));
    return {true, std::nullopt};
  }
  doLogError(&out.error(), assist::Level::WARN,
             i18n::format("Abort multipart upload [%s] in your bucket with upload id [%s] failed",
                          {ChangePrefixFromUser(key), uploadId}));
  // The error is returned even when mayDrop is true, so a caller must decide on mayDrop and not on
  // whether an error is present.
  return {x.settings.isAbortStatusForResumableTasks(out.error()), out.error()};
}

assist::Result<std::string> deleteObject(const TransferContext& x, const std::string& bucket, const std::string& key,
                                         const std::string& versionId) {
  auto client = x.storage();
  if (!client) return assist::fail(client.error());
  fyr::DeleteObjectInput input;
  input.Bucket = bucket;
  input.Key = key;
  input.VersionId = versionId;
  input.RequestPayer = x.payer();
  auto out = (*client)->DeleteObject(&input);
  if (!out) return assist::fail(out.error());
  return out->RequestId;
}

ObjectAttributes ensureObjectAttributesByClient(const TransferContext& x, const fyr::FyrClient& client,
                                                const std::string& bucket, const std::string& key,
                                                const std::string& versionId, const MetaContext* source,
                                                const std::optional<std::map<std::string, std::string>>& metadata) {
  ObjectAttributes out;
  if (metadata) out.metadata = *metadata;
  MetaContext read;
  // A source with empty Metadata is replaced as a whole by the HEAD's answer, so its own content
  // type, storage class and redirect location are not used either.
  if (source == nullptr || source->Metadata.empty()) {
    auto head = getObjectMetadataByClient(bucket, key, versionId, client, x.payer());
    if (!head) {
      std::string message =
          versionId.empty()
              ? i18n::format("Cannot get object metadata of object [%s] in your bucket", {ChangePrefixFromUser(key)})
              : i18n::format("Cannot get object metadata of object [%s] with version id [%s] in your bucket",
                             {ChangePrefixFromUser(key), versionId});
      doLog(assist::Level::WARN, message);
      return out;
    }
    // A HEAD reply carries none of the three texts a listing or a GET gives.
    read = std::move(*head);
    read.ContentType.clear();
    read.StorageClass.clear();
    read.WebsiteRedirectLocation.clear();
    source = &read;
  }
  for (const auto& [name, value] : source->Metadata) {
    // The user's value wins except for md5chksum. With user {a:1, md5chksum:x} and source {a:2,
    // b:3, md5chksum:y} the result is {a:1, b:3, md5chksum:y}.
    if (name == "md5chksum" || !out.metadata.contains(name)) out.metadata[name] = value;
  }
  out.contentType = source->ContentType;
  out.storageClass = source->StorageClass;
  out.redirectLocation = source->WebsiteRedirectLocation;
  return out;
}

ObjectAttributes ensureObjectAttributes(const TransferContext& x, const std::string& bucket, const std::string& key,
                                        const std::string& versionId, const MetaContext* source,
                                        const std::optional<std::map<std::string, std::string>>& metadata) {
  auto client = x.storage();
  if (!client) {
    ObjectAttributes out;
    if (metadata) out.metadata = *metadata;
    // Unlike a failed HEAD, this fallback logs nothing here.
    return out;
  }
  return ensureObjectAttributesByClient(x, **client, bucket, key, versionId, source, metadata);
}

bool isNoSuchUpload(const assist::Error& err) {
  // An error that holds no FyrError gives null and so counts as false, whatever its text says.
  const auto* fe = err.find<fyr::FyrError>();
  return fe != nullptr && fe->Code == "NoSuchUpload";
}

std::string_view unquotedEtag(std::string_view etag) {
  // The size test keeps a lone quote, which is both front and back, from being taken for a pair.
  // Only one pair is removed, and the result views the caller's characters, so it must not outlive
  // them.
  if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"') etag = etag.substr(1, etag.size() - 2);
  return etag;
}

namespace {

// An ETag without its quotes, in lower case.
std::string bareEtagOf(std::string_view etag) { return assist::ToLowerAscii(unquotedEtag(etag)); }

}  // namespace

std::string joinedEtagOf(const std::vector<fyr::Part>& parts) {
  if (parts.empty()) return "";
  std::string digests;
  digests.reserve(parts.size() * 16);
  for (const fyr::Part& part : parts) {
    const std::string hex = bareEtagOf(part.ETag);
    // An MD5 is 32 hex digits. An ETag with a part-count suffix such as "-2" after its digest is
    // longer and ends the attempt for the whole list.
    if (hex.size() != 32) return "";
    for (char ch : hex) {
      // Checking every digit first keeps std::stoi below from throwing on a pair it cannot parse.
      // The cast is needed because isxdigit is undefined for negative char values.
      if (!std::isxdigit(static_cast<unsigned char>(ch))) return "";
    }
    for (size_t i = 0; i < hex.size(); i += 2) {
      // Each pair of digits becomes one raw byte, "0a" giving 10, so a part adds 16 bytes. The
      // outer MD5 runs over these bytes and not over the hex text; two parts make 32 bytes and the
      // suffix "-2".
      digests.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
  }
  return assist::HexMd5(digests) + "-" + std::to_string(parts.size());
}

assist::Result<fyr::CompleteMultipartUploadOutput> completeOrRecogniseJoined(const std::string& payer,
                                                                           const fyr::FyrClient& client,
                                                                           fyr::CompleteMultipartUploadInput& input,
                                                                           int64_t size) {
  auto out = client.CompleteMultipartUpload(&input);
  if (out || !isNoSuchUpload(out.error())) return out;
  const std::string want = joinedEtagOf(input.Parts);
  // Without an expected ETag nothing can be proved about the object, so the completion's error
  // stands and no HEAD is sent.
  if (want.empty()) return out;
  auto meta = getObjectMetadataByClient(input.Bucket, input.Key, "", client, payer);
  // Size and ETag must both match, since another object may have been written under the same key.
  // A failed HEAD also returns the completion's error, not its own.
  if (!meta || meta->Size != size || bareEtagOf(meta->ETag) != want) return out;
  doLog(assist::Level::INFO,
        i18n::format("The upload id [%s] is unknown to the server, but key [%s] in the bucket [%s] is the object its "
                     "parts make, request id [%s]",
                     {input.UploadId, input.Key, input.Bucket, meta->RequestId}));
  fyr::CompleteMultipartUploadOutput joined;
  joined.StatusCode = 200;
  joined.RequestId = meta->RequestId;
  joined.Bucket = input.Bucket;
  joined.Key = input.Key;
  joined.ETag = meta->ETag;
  return joined;
}

}  // namespace command
