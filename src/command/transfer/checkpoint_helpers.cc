#include "command/transfer/checkpoint_helpers.h"

#include <memory>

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

void recordWarnMessage(parallelContextCommand& c, std::string_view message, std::string_view record) {
  if (message.empty() && record.empty()) return;
  doLog(assist::Level::WARN, message);
  progress::AddWarningCount(1);
  int32_t expected = 0;
  if (c.warnFlag.compare_exchange_strong(expected, 1)) {
    c.warn.store(std::make_shared<const assist::Error>(assist::Error::message(std::string(message))));
  }
  if (c.warningLogger) c.warningLogger->doRecord(record);
}

AbortOutcome abortMultipartUpload(const parallelContextCommand& c, const std::string& bucket, const std::string& key,
                                  const std::string& uploadId) {
  auto client = storageClient();
  assist::Result<fyr::BaseModel> out = assist::fail("the storage client is not initialised");
  if (client) {
    fyr::AbortMultipartUploadInput input;
    input.Bucket = bucket;
    input.Key = key;
    input.UploadId = uploadId;
    input.RequestPayer = c.payer;
    out = (*client)->AbortMultipartUpload(&input);
  }
  if (out) {
    doLog(assist::Level::INFO,
          i18n::format("Abort multipart upload [%s] in the bucket [%s] with upload id [%s] successfully, request id [%s]",
                       {key, bucket, uploadId, out->RequestId}));
    return {true, std::nullopt};
  }
  doLogError(&out.error(), assist::Level::WARN,
             i18n::format("Abort multipart upload [%s] in your bucket with upload id [%s] failed",
                          {ChangePrefixFromUser(key), uploadId}));
  return {c.settings.isAbortStatusForResumableTasks(out.error()), out.error()};
}

assist::Result<std::string> deleteObject(const cloudUrlCommand& c, const std::string& bucket, const std::string& key,
                                         const std::string& versionId) {
  auto client = storageClient();
  if (!client) return assist::fail(client.error());
  fyr::DeleteObjectInput input;
  input.Bucket = bucket;
  input.Key = key;
  input.VersionId = versionId;
  input.RequestPayer = c.payer;
  auto out = (*client)->DeleteObject(&input);
  if (!out) return assist::fail(out.error());
  return out->RequestId;
}

ObjectAttributes ensureObjectAttributesByClient(const cloudUrlCommand& c, const std::string& bucket, const std::string& key,
                                                const std::string& versionId, const MetaContext* source,
                                                const std::map<std::string, std::string>* metadata,
                                                const fyr::FyrClient& client) {
  ObjectAttributes out;
  if (metadata != nullptr) out.metadata = *metadata;
  MetaContext read;
  if (source == nullptr || source->Metadata.empty()) {
    auto head = getObjectMetadataByClient(bucket, key, versionId, client, c.payer);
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
    if (name == "md5chksum" || !out.metadata.contains(name)) out.metadata[name] = value;
  }
  out.contentType = source->ContentType;
  out.storageClass = source->StorageClass;
  out.redirectLocation = source->WebsiteRedirectLocation;
  return out;
}

ObjectAttributes ensureObjectAttributes(const cloudUrlCommand& c, const std::string& bucket, const std::string& key,
                                        const std::string& versionId, const MetaContext* source,
                                        const std::map<std::string, std::string>* metadata) {
  auto client = storageClient();
  if (!client) {
    ObjectAttributes out;
    if (metadata != nullptr) out.metadata = *metadata;
    return out;
  }
  return ensureObjectAttributesByClient(c, bucket, key, versionId, source, metadata, **client);
}

bool isNoSuchUpload(const assist::Error& err) {
  const auto* fe = err.find<fyr::FyrError>();
  return fe != nullptr && fe->Code == "NoSuchUpload";
}

}  // namespace command
