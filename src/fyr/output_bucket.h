#pragma once
// Output records of listings, batch deletion and bucket operations.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fyr/model.h"

namespace fyr {

using FSStatusType = std::string;       // "Enabled", "Disabled" or empty
using AvailableZoneType = std::string;  // "3az" or empty

struct Owner {
  std::string ID;
  std::string DisplayName;
};

// One listed object (element "Contents").
struct Content {
  fyr::Owner Owner;
  std::string ETag;  // quotes included as sent
  std::string Key;
  std::optional<TimePoint> LastModified;
  int64_t Size = 0;
  std::string StorageClass;  // as sent
};

// Root "ListBucketResult".
struct ListObjectsOutput final : BaseModel {
  std::string Delimiter;
  bool IsTruncated = false;
  std::string Marker;
  std::string NextMarker;
  int MaxKeys = 0;
  std::string Name;
  std::string Prefix;
  std::vector<Content> Contents;
  std::vector<std::string> CommonPrefixes;
  std::string Location;  // operation: header "bucket-region"
  assist::Status unmarshalXml(std::string_view body) override;
  bool requiresDocument() const override { return true; }
};

struct Deleted {
  std::string Key;
  std::string VersionId;
  bool DeleteMarker = false;
  std::string DeleteMarkerVersionId;
};

// One key the service failed to delete (element "Error").
struct DeleteError {
  std::string Key;
  std::string VersionId;
  std::string Code;
  std::string Message;
};

// Root "DeleteResult".
struct DeleteObjectsOutput final : BaseModel {
  std::vector<Deleted> Deleteds;
  std::vector<DeleteError> Errors;
  assist::Status unmarshalXml(std::string_view body) override;
  bool requiresDocument() const override { return true; }
};

// Root "Quota".
struct GetBucketQuotaOutput final : BaseModel {
  int64_t Quota = 0;  // element "StorageQuota"
  assist::Status unmarshalXml(std::string_view body) override;
  bool requiresDocument() const override { return true; }
};

// Root "CreateBucketConfiguration".
struct GetBucketLocationOutput final : BaseModel {
  std::string Location;  // element "LocationConstraint"
  assist::Status unmarshalXml(std::string_view body) override;
  bool requiresDocument() const override { return true; }
};

// All from headers.
struct GetBucketMetadataOutput : BaseModel {
  std::string StorageClass;
  std::string Location;
  std::string FyrVersion;
  std::string AllowOrigin;
  std::string AllowMethod;
  std::string AllowHeader;
  int MaxAgeSeconds = 0;
  std::string ExposeHeader;
  AvailableZoneType AvailableZone;
  assist::Status unmarshalXml(std::string_view body) override;
};

struct GetBucketFSStatusOutput final : GetBucketMetadataOutput {
  FSStatusType FSStatus;
  assist::Status unmarshalXml(std::string_view body) override;
};

struct RenameFileOutput final : BaseModel {};
struct RenameFolderOutput final : BaseModel {};

}  // namespace fyr
