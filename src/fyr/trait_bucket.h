#pragma once
// Request records of bucket metadata, listings, deletion and rename.

#include <cstdint>
#include <string>
#include <vector>

#include "fyr/model.h"

namespace fyr {

// The listing base of ListObjectsInput.
struct ListObjsInput {
  std::string Prefix;
  int MaxKeys = 0;
  std::string Delimiter;
  std::string Origin;
  std::string RequestHeader;
  // Adds "prefix", "max-keys" (> 0), "delimiter" and the trimmed CORS headers.
  void transListing(ParamMap& params, HeaderMap& headers) const;
};

struct ListObjectsInput final : ListObjsInput, ISerializable {
  std::string Bucket;
  std::string Marker;
  std::string RequestPayer;
  // "prefix", "max-keys" (> 0), "delimiter", "marker", "encoding-type=url"; trimmed CORS
  // headers; payer.
  assist::Result<TransResult> trans() const override;
};

// The account's bucket list.
struct ListBucketsInput final : ISerializable {
  bool QueryLocation = false;
  // "x-amz-location: true" when QueryLocation (each bucket's location in the reply); no parameters.
  assist::Result<TransResult> trans() const override;
};

// The listing of object versions and delete markers.
struct ListVersionsInput final : ListObjsInput, ISerializable {
  std::string Bucket;
  std::string KeyMarker;
  std::string VersionIdMarker;
  std::string RequestPayer;
  // Bare "versions"; "prefix", "max-keys" (> 0), "delimiter", "key-marker", "version-id-marker",
  // "encoding-type=url"; trimmed CORS headers; payer.
  assist::Result<TransResult> trans() const override;
};

// The listing of unfinished multipart uploads (no CORS headers).
struct ListMultipartUploadsInput final : ISerializable {
  std::string Bucket;
  std::string Prefix;
  int MaxUploads = 0;
  std::string Delimiter;
  std::string KeyMarker;
  std::string UploadIdMarker;
  std::string RequestPayer;
  // Bare "uploads"; "prefix", "max-uploads" (> 0), "delimiter", "key-marker", "upload-id-marker",
  // "encoding-type=url"; payer.
  assist::Result<TransResult> trans() const override;
};

struct GetBucketMetadataInput : ISerializable {
  std::string Bucket;
  std::string Origin;
  std::string RequestHeader;
  std::string RequestPayer;
  // Trimmed "Origin" and "Access-Control-Request-Headers"; payer; no parameters.
  assist::Result<TransResult> trans() const override;
};

// Serialised as its GetBucketMetadataInput; only the reply is read differently.
struct GetBucketFSStatusInput final : GetBucketMetadataInput {};

struct DeleteObjectInput : ISerializable {
  std::string Bucket;
  std::string Key;
  std::string VersionId;
  std::string RequestPayer;
  // "versionId" when set; payer.
  assist::Result<TransResult> trans() const override;
};

// The rm command's deletion: its own RequestPayer, when set, replaces the embedded one.
struct DropFileInput final : DeleteObjectInput {
  std::string RequestPayer;
  assist::Result<TransResult> trans() const override;
};

struct ObjectToDelete {
  std::string Key;
  std::string VersionId;
};

// Batch deletion; the body is an XML "Delete" document with its Content-MD5.
struct DeleteObjectsInput final : ISerializable {
  std::string Bucket;
  bool Quiet = false;
  std::vector<ObjectToDelete> Objects;
  std::string RequestPayer;
  // Bare "delete"; "Content-MD5"; payer; the XML body. Fails when a key or version id holds a
  // character an XML document cannot carry (nothing is sent rather than a changed key).
  assist::Result<TransResult> trans() const override;
};

// Rename of a file (or, with RenameFolderInput, a folder) on a file-system bucket.
struct RenameFileInput : ISerializable {
  std::string Bucket;
  std::string Key;
  std::string NewObjectKey;
  std::string RequestPayer;
  // Bare "rename"; "name" always, even empty; payer.
  assist::Result<TransResult> trans() const override;
};

struct RenameFolderInput final : RenameFileInput {};

}  // namespace fyr
