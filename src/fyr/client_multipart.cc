// Multipart upload and part copy operations.

#include <filesystem>

#include "fyr/client.h"
#include "fyr/client_ops.h"
#include "fyr/convert_output.h"
#include "fyr/trait_reader.h"
#include "fyr/util.h"

namespace fyr {

// Runs the steps of a multipart upload: starting it, sending or copying parts, then completing or
// aborting it. Each method refuses a null input before touching it, and the steps after the start
// also refuse an empty UploadId. Most hand over to runOperation; UploadPart chooses its own body
// source and wraps the input in a record, since the stream sent can differ from the one in the
// input. Starting, uploading and completing may rewrite fields of the caller's input.
assist::Result<InitiateMultipartUploadOutput> FyrClient::InitiateMultipartUpload(InitiateMultipartUploadInput* input) const {
  if (input == nullptr) return assist::fail("InitiateMultipartUploadInput is nil");
  fillContentType(input->ContentType, input->Key);
  return runOperation<InitiateMultipartUploadOutput>(*this, "InitiateMultipartUpload", "POST", input,
                                                     "InitiateMultipartUploadInput", true, &ParseInitiateMultipartUploadOutput);
}

assist::Result<UploadPartOutput> FyrClient::UploadPart(UploadPartInput* input) const {
  if (input == nullptr) return assist::fail("UploadPartInput is nil");
  if (input->UploadId.empty()) return assist::fail("UploadId is empty");
  // Stays true for a file source and for no body at all; only a caller's stream can turn it false.
  bool repeatable = true;
  std::optional<readerWrapper> limited;
  std::unique_ptr<fileReaderWrapper> fromFile;  // closed when the operation returns
  Body body;
  if (input->Body != nullptr) {
    repeatable = canRewind(input->Body);
    body = input->Body;
    // A stream that is already a readerWrapper, or one without a positive PartSize, is passed on
    // as it is; others are limited to PartSize.
    if (dynamic_cast<readerWrapper*>(input->Body) == nullptr && input->PartSize > 0) {
      limited.emplace(input->Body, input->PartSize);
      body = static_cast<assist::Reader*>(&*limited);
    }
  } else if (std::string path = trimSpace(input->SourceFile); !path.empty()) {
    std::error_code ec;
    // On failure file_size returns its largest value, which the cast makes negative, so ec must be
    // tested before size is used.
    auto size = static_cast<int64_t>(std::filesystem::file_size(path, ec));
    if (ec) return assist::fail("cannot read the size of " + path + ": " + ec.message());
    if (input->Offset < 0 || input->Offset > size) input->Offset = 0;
    // Offset is settled first because the remainder depends on it: in a 100-byte file, Offset 90
    // with PartSize 20 gives PartSize 10, while Offset 150 becomes 0 and PartSize 20 stays.
    if (input->PartSize < 1 || input->PartSize > size - input->Offset) input->PartSize = size - input->Offset;
    auto f = fileReaderWrapper::open(path, input->Offset, input->PartSize);
    if (!f) return assist::fail(f.error());
    // Ownership moves to the function-level pointer, since f ends with this block while body
    // refers to the reader without owning it.
    fromFile = std::move(*f);
    body = static_cast<assist::Reader*>(fromFile.get());
  }
  BodyOverride record(*input, body);
  UploadPartOutput out;
  auto st = repeatable ? doActionWithBucketAndKey("UploadPart", "PUT", input->Bucket, input->Key, record, &out)
                       : doActionWithBucketAndKeyUnRepeatable("UploadPart", "PUT", input->Bucket, input->Key, record, &out);
  if (!st) return assist::fail(st.error());
  ParseUploadPartOutput(out);
  out.PartNumber = input->PartNumber;
  return out;
}

assist::Result<CompleteMultipartUploadOutput> FyrClient::CompleteMultipartUpload(CompleteMultipartUploadInput* input) const {
  if (input == nullptr) return assist::fail("CompleteMultipartUploadInput is nil");
  if (input->UploadId.empty()) return assist::fail("UploadId is empty");
  // Sorts the caller's own list in place, before the request is serialised from it.
  sortParts(input->Parts);
  return runOperation<CompleteMultipartUploadOutput>(*this, "CompleteMultipartUpload", "POST", input,
                                                     "CompleteMultipartUploadInput", true, &ParseCompleteMultipartUploadOutput);
}

assist::Result<BaseModel> FyrClient::AbortMultipartUpload(const AbortMultipartUploadInput* input) const {
  if (input == nullptr) return assist::fail("AbortMultipartUploadInput is nil");
  if (input->UploadId.empty()) return assist::fail("UploadId is empty");
  return runOperation<BaseModel>(*this, "AbortMultipartUpload", "DELETE", input, "AbortMultipartUploadInput", true);
}

assist::Result<CopyPartOutput> FyrClient::CopyPart(const CopyPartInput* input) const {
  if (input == nullptr) return assist::fail("CopyPartInput is nil");
  if (input->UploadId.empty()) return assist::fail("UploadId is empty");
  if (trimBlanks(input->CopySourceBucket).empty()) return assist::fail("Source bucket is empty");
  if (trimBlanks(input->CopySourceKey).empty()) return assist::fail("Source key is empty");
  auto out = runOperation<CopyPartOutput>(*this, "CopyPart", "PUT", input, "CopyPartInput", true, &ParseCopyPartOutput);
  // The number comes from the request, and only a successful result may be dereferenced.
  if (out) out->PartNumber = input->PartNumber;
  return out;
}

}  // namespace fyr
