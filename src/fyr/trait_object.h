#pragma once
// Request records of single-object operations: metadata, download, upload, folder creation and
// server-side copy. A derived record's own RequestPayer, when set, replaces the payer header of
// the record it extends (reach the embedded one as Base::RequestPayer).

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "fyr/model.h"
#include "fyr/trait_sse.h"

namespace fyr {

using AclType = std::string;               // "private", "public-read", ...
using StorageClassType = std::string;      // "STANDARD", "STANDARD_IA", "GLACIER"
using MetadataDirectiveType = std::string; // "REPLACE", "REPLACE_NEW", ...

// Writes one "x-amz-meta-" header per entry (key trimmed; the prefix kept when already there).
void setUserMetadataHeaders(HeaderMap& headers, const std::map<std::string, std::string>& metadata);

struct GetObjectMetadataInput : ISerializable {
  std::string Bucket;
  std::string Key;
  std::string VersionId;
  std::string Origin;         // sent as given
  std::string RequestHeader;  // sent as given
  SseHeaderField SseHeader;   // customer-key records only
  std::string RequestPayer;
  assist::Result<TransResult> trans() const override;
};

struct GetAttributeInput final : GetObjectMetadataInput {
  std::string RequestPayer;
  assist::Result<TransResult> trans() const override;
};

struct GetObjectInput final : GetObjectMetadataInput {
  std::string IfMatch;
  std::string IfNoneMatch;
  std::optional<TimePoint> IfUnmodifiedSince;
  std::optional<TimePoint> IfModifiedSince;
  // A byte range is asked for only when RangeSet: "Range: bytes=RangeStart-RangeEnd", both ends
  // inclusive, one byte when they are equal. Unset asks for the whole object. A set range with
  // RangeStart < 0 or RangeEnd < RangeStart makes trans fail rather than fetch the whole object.
  bool RangeSet = false;
  int64_t RangeStart = 0;
  int64_t RangeEnd = 0;
  std::string ImageProcess;
  std::string ResponseCacheControl;
  std::string ResponseContentDisposition;
  std::string ResponseContentEncoding;
  std::string ResponseContentLanguage;
  std::string ResponseContentType;
  std::string ResponseExpires;
  std::string RequestPayer;

  // Sets the inclusive byte range start..end (RangeSet true).
  void setRange(int64_t start, int64_t end) {
    RangeSet = true;
    RangeStart = start;
    RangeEnd = end;
  }
  assist::Result<TransResult> trans() const override;
};

// The base of every input that creates an object.
struct ObjectOperationInput : ISerializable {
  std::string Bucket;
  std::string Key;
  AclType ACL;
  StorageClassType StorageClass;
  std::string WebsiteRedirectLocation;
  SseHeaderField SseHeader;  // both kinds
  std::map<std::string, std::string> Metadata;
  std::string RequestPayer;
  assist::Result<TransResult> trans() const override;
};

struct PutObjectBasicInput : ObjectOperationInput {
  std::string ContentType;
  std::string ContentMD5;
  int64_t ContentLength = 0;  // "Content-Length" only when > 0
  std::string RequestPayer;
  assist::Result<TransResult> trans() const override;
};

struct PutObjectInput final : PutObjectBasicInput {
  // The request body (borrowed; may be null). PutObject limits it to ContentLength bytes.
  assist::Reader* Body = nullptr;
  std::string RequestPayer;
  assist::Result<TransResult> trans() const override;
};

struct NewFolderInput final : ObjectOperationInput {
  std::string RequestPayer;
  assist::Result<TransResult> trans() const override;
};

struct CopyObjectInput final : ObjectOperationInput {
  std::string CopySourceBucket;
  std::string CopySourceKey;
  std::string CopySourceVersionId;
  MetadataDirectiveType MetadataDirective;
  // The six content headers are sent only with MetadataDirective exactly "REPLACE".
  std::string CacheControl;
  std::string ContentDisposition;
  std::string ContentEncoding;
  std::string ContentLanguage;
  std::string ContentType;
  std::string Expires;
  std::string CopySourceIfMatch;
  std::string CopySourceIfNoneMatch;
  std::optional<TimePoint> CopySourceIfModifiedSince;
  std::optional<TimePoint> CopySourceIfUnmodifiedSince;
  SseHeaderField SourceSseHeader;  // customer-key records only
  std::string RequestPayer;
  assist::Result<TransResult> trans() const override;
};

// "bucket/escaped-key" or "bucket/escaped-key?versionId=v": the "x-amz-copy-source" value, the
// key escaped as in a request path (PathEscape).
std::string copySourceHeader(const std::string& bucket, const std::string& key, const std::string& versionId);

}  // namespace fyr
