#pragma once
// Request records of multipart uploads and part copies, and the ordering of parts.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fyr/model.h"
#include "fyr/trait_object.h"
#include "fyr/trait_sse.h"

namespace fyr {

struct InitiateMultipartUploadInput final : ObjectOperationInput {
  std::string ContentType;
  std::string RequestPayer;
  // The embedded record, "Content-Type", bare "uploads", own payer.
  assist::Result<TransResult> trans() const override;
};

struct UploadPartInput final : ISerializable {
  std::string Bucket;
  std::string Key;
  std::string UploadId;
  int PartNumber = 0;
  std::string ContentMD5;
  int64_t PartSize = 0;       // "Content-Length" only when > 0
  SseHeaderField SseHeader;   // customer-key records only
  assist::Reader* Body = nullptr;  // borrowed; null reads SourceFile at Offset instead
  std::string SourceFile;
  int64_t Offset = 0;
  std::string RequestPayer;
  assist::Result<TransResult> trans() const override;
};

// One part of a multipart upload (element "Part").
struct Part {
  int PartNumber = 0;
  std::string ETag;
  std::optional<TimePoint> LastModified;
  int64_t Size = 0;
};

struct CompleteMultipartUploadInput final : ISerializable {
  std::string Bucket;
  std::string Key;
  std::string UploadId;
  std::vector<Part> Parts;  // written in list order; the operation sorts them first
  std::string RequestPayer;
  // "uploadId"; payer; the completion document as text (no Content-MD5).
  assist::Result<TransResult> trans() const override;
};

struct AbortMultipartUploadInput final : ISerializable {
  std::string Bucket;
  std::string Key;
  std::string UploadId;
  std::string RequestPayer;
  assist::Result<TransResult> trans() const override;
};

struct CopyPartInput final : ISerializable {
  std::string Bucket;
  std::string Key;
  std::string UploadId;
  int PartNumber = 0;
  std::string CopySourceBucket;
  std::string CopySourceKey;
  std::string CopySourceVersionId;
  // The source range is sent only when CopySourceRangeSet: "bytes=start-end", inclusive, one
  // byte when they are equal. Unset copies the whole source. A set range with start < 0 or
  // end < start makes trans fail rather than copy the whole source into the part.
  bool CopySourceRangeSet = false;
  int64_t CopySourceRangeStart = 0;
  int64_t CopySourceRangeEnd = 0;
  // "x-amz-copy-source-if-match" when set: the part is copied only from the source with this
  // ETag, so the parts of one upload cannot come from two versions of it.
  std::string CopySourceIfMatch;
  SseHeaderField SseHeader;        // target, customer-key records only
  SseHeaderField SourceSseHeader;  // source, customer-key records only
  std::string RequestPayer;

  // Sets the inclusive source byte range start..end (CopySourceRangeSet true).
  void setRange(int64_t start, int64_t end) {
    CopySourceRangeSet = true;
    CopySourceRangeStart = start;
    CopySourceRangeEnd = end;
  }
  assist::Result<TransResult> trans() const override;
};

// Sorts parts by ascending part number (parts with equal numbers keep no defined order).
void sortParts(std::vector<Part>& parts);

}  // namespace fyr
