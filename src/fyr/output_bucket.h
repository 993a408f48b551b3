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

// Root "ListBucketResult". A reply with <EncodingType>url</EncodingType> has its keys, prefixes,
// delimiter and markers URL-decoded.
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

// One bucket of the account (element "Bucket").
struct Bucket {
  std::string Name;
  std::optional<TimePoint> CreationDate;
  std::string Location;    // given when the request asked for locations
  std::string BucketType;  // empty when the reply gives none
};

// Root "ListAllMyBucketsResult"; buckets in reply order.
struct ListBucketsOutput final : BaseModel {
  fyr::Owner Owner;
  std::vector<Bucket> Buckets;
  assist::Status unmarshalXml(std::string_view body) override;
  bool requiresDocument() const override { return true; }
};

// One object version (element "Version").
struct Version {
  fyr::Owner Owner;
  std::string ETag;  // quotes included as sent
  bool IsLatest = false;
  std::optional<TimePoint> LastModified;
  int64_t Size = 0;
  std::string Key;
  std::string VersionId;
  std::string StorageClass;
};

// One delete marker (element "DeleteMarker").
struct DeleteMarker {
  fyr::Owner Owner;
  std::string Key;
  std::string VersionId;
  bool IsLatest = false;
  std::optional<TimePoint> LastModified;
  std::string StorageClass;  // empty when the reply gives none
};

// Root "ListVersionsResult"; versions, delete markers and prefixes in reply order. A reply with
// <EncodingType>url</EncodingType> has its keys, prefixes, delimiter and key markers URL-decoded.
struct ListVersionsOutput final : BaseModel {
  std::string Name;
  std::string Prefix;
  std::string Delimiter;
  std::string KeyMarker;
  std::string VersionIdMarker;
  std::string NextKeyMarker;
  std::string NextVersionIdMarker;
  int MaxKeys = 0;
  bool IsTruncated = false;
  std::vector<Version> Versions;
  std::vector<DeleteMarker> DeleteMarkers;
  std::vector<std::string> CommonPrefixes;
  std::string Location;  // operation: header "bucket-region"
  assist::Status unmarshalXml(std::string_view body) override;
  bool requiresDocument() const override { return true; }
};

// One unfinished multipart upload (element "Upload").
struct Upload {
  std::string Key;
  std::string UploadId;
  fyr::Owner Initiator;
  fyr::Owner Owner;
  std::string StorageClass;
  std::optional<TimePoint> Initiated;
};

// Root "ListMultipartUploadsResult"; uploads and prefixes in reply order. A reply with
// <EncodingType>url</EncodingType> has its keys, prefixes, delimiter and key markers URL-decoded.
struct ListMultipartUploadsOutput final : BaseModel {
  std::string Bucket;
  std::string KeyMarker;
  std::string UploadIdMarker;
  std::string NextKeyMarker;
  std::string NextUploadIdMarker;
  std::string Delimiter;
  std::string Prefix;
  int MaxUploads = 0;
  bool IsTruncated = false;
  std::vector<Upload> Uploads;
  std::vector<std::string> CommonPrefixes;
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
