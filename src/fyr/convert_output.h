#pragma once
// The header conversions that complete an output record after a successful reply; each reads
// ResponseHeaders (already cleaned) and cannot fail.

#include <string>

#include "fyr/model.h"
#include "fyr/output.h"
#include "fyr/trait_sse.h"

namespace fyr {

// The text when it is exactly "STANDARD", "STANDARD_IA" or "GLACIER", else empty.
std::string ParseStringToStorageClassType(const std::string& value);
// "Enabled" or "Disabled", else empty.
std::string ParseStringToFSStatusType(const std::string& value);
// "3az", else empty.
std::string ParseStringToAvailableZoneType(const std::string& value);
// The encryption the reply reports: customer key first, then KMS, else none.
SseHeaderField parseSseHeader(const HeaderMap& headers);

void ParseGetObjectMetadataOutput(GetObjectMetadataOutput& output);
void ParseGetAttributeOutput(GetAttributeOutput& output);
void ParseGetObjectOutput(GetObjectOutput& output);
void ParseGetBucketMetadataOutput(GetBucketMetadataOutput& output);
void ParseGetBucketFSStatusOutput(GetBucketFSStatusOutput& output);
void ParsePutObjectOutput(PutObjectOutput& output);
void ParseNewFolderOutput(NewFolderOutput& output);
void ParseCopyObjectOutput(CopyObjectOutput& output);
void ParseInitiateMultipartUploadOutput(InitiateMultipartUploadOutput& output);
void ParseUploadPartOutput(UploadPartOutput& output);
void ParseCompleteMultipartUploadOutput(CompleteMultipartUploadOutput& output);
void ParseCopyPartOutput(CopyPartOutput& output);
void ParseDeleteObjectOutput(DeleteObjectOutput& output);
void ParseDropFileOutput(DropFileOutput& output);

}  // namespace fyr
