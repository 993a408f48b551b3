#pragma once
// Output records of multipart uploads and part copies.

#include <optional>
#include <string>

#include "fyr/model.h"
#include "fyr/trait_sse.h"

namespace fyr {

// Root "InitiateMultipartUploadResult".
struct InitiateMultipartUploadOutput final : BaseModel {
  std::string Bucket;
  std::string Key;
  std::string UploadId;
  SseHeaderField SseHeader;
  assist::Status unmarshalXml(std::string_view body) override;
  bool requiresDocument() const override { return true; }
};

struct UploadPartOutput final : BaseModel {
  int PartNumber = 0;  // operation: the input's part number
  std::string ETag;    // header "etag"
  SseHeaderField SseHeader;
  assist::Status unmarshalXml(std::string_view body) override;
};

// Root "CompleteMultipartUploadResult".
struct CompleteMultipartUploadOutput final : BaseModel {
  std::string VersionId;
  SseHeaderField SseHeader;
  std::string Location;
  std::string Bucket;
  std::string Key;
  std::string ETag;
  assist::Status unmarshalXml(std::string_view body) override;
  bool requiresDocument() const override { return true; }
};

// Root "CopyPartResult".
struct CopyPartOutput final : BaseModel {
  int PartNumber = 0;  // operation: the input's part number
  std::string ETag;
  std::optional<TimePoint> LastModified;
  SseHeaderField SseHeader;
  assist::Status unmarshalXml(std::string_view body) override;
  bool requiresDocument() const override { return true; }
};

}  // namespace fyr
