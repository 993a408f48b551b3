#pragma once
// Output records of single-object operations.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "assist/io.h"
#include "fyr/model.h"
#include "fyr/trait_sse.h"

namespace fyr {

// All from headers.
struct GetObjectMetadataOutput : BaseModel {
  std::string VersionId;
  std::string WebsiteRedirectLocation;
  std::string Expiration;
  std::string Restore;
  std::string StorageClass;
  int64_t ContentLength = -1;  // -1 when absent or not a number
  std::string ContentType;
  std::string ETag;  // quotes included as sent
  std::string AllowOrigin;
  std::string AllowHeader;
  std::string AllowMethod;
  std::string ExposeHeader;
  int MaxAgeSeconds = 0;
  std::optional<TimePoint> LastModified;
  SseHeaderField SseHeader;
  std::map<std::string, std::string> Metadata;  // user metadata by bare name
  assist::Status unmarshalXml(std::string_view body) override;
};

struct GetAttributeOutput final : GetObjectMetadataOutput {
  int Mode = -1;  // -1 when absent or not a number
  assist::Status unmarshalXml(std::string_view body) override;
};

// The download: Body is the open reply stream, which the caller reads and closes.
struct GetObjectOutput final : GetObjectMetadataOutput, IReadCloser {
  bool DeleteMarker = false;
  std::string CacheControl;
  std::string ContentDisposition;
  std::string ContentEncoding;
  std::string ContentLanguage;
  std::string Expires;
  std::unique_ptr<assist::ReadCloser> Body;
  void setReadCloser(std::unique_ptr<assist::ReadCloser> body) override { Body = std::move(body); }
};

struct PutObjectOutput : BaseModel {
  std::string VersionId;
  SseHeaderField SseHeader;
  std::string StorageClass;
  std::string ETag;
  std::string ObjectUrl;  // operation
  assist::Status unmarshalXml(std::string_view body) override;
};

struct NewFolderOutput final : PutObjectOutput {};

struct DeleteObjectOutput : BaseModel {
  std::string VersionId;
  bool DeleteMarker = false;
  assist::Status unmarshalXml(std::string_view body) override;
};

struct DropFileOutput final : DeleteObjectOutput {};

// Root "CopyObjectResult".
struct CopyObjectOutput final : BaseModel {
  std::string CopySourceVersionId;
  std::string VersionId;
  SseHeaderField SseHeader;
  std::optional<TimePoint> LastModified;
  std::string ETag;
  assist::Status unmarshalXml(std::string_view body) override;
  bool requiresDocument() const override { return true; }
};

}  // namespace fyr
