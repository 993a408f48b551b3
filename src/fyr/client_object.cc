// Single-object operations.

#include "fyr/client.h"
#include "fyr/client_ops.h"
#include "fyr/convert_output.h"
#include "fyr/trait_reader.h"
#include "fyr/util.h"

namespace fyr {

// Performs the single-object requests and holds two helpers that the multipart code uses too.
// Simple calls go straight to runOperation, which refuses a null input, sends the request and runs
// the parse function; PutObject and NewFolder call the object entry themselves and add an
// ObjectUrl to the parsed output. canRewind looks through nested readerWrapper layers to the
// innermost stream: no stream counts as rewindable, an unknown kind does not. PutObject uses that
// answer to choose between the two sending paths.
bool canRewind(assist::Reader* body) {
  if (body == nullptr) return true;
  if (dynamic_cast<MemoryReader*>(body) != nullptr || dynamic_cast<assist::IRepeatable*>(body) != nullptr) return true;
  if (dynamic_cast<fileReaderWrapper*>(body) != nullptr) return true;
  if (auto* w = dynamic_cast<readerWrapper*>(body)) return canRewind(w->reader());
  return false;
}

void fillContentType(std::string& contentType, const std::string& key) {
  // The caller's own type wins, and a key whose type is not found leaves the field empty.
  if (!contentType.empty() || key.empty()) return;
  auto [type, found] = GetContentType(key);
  if (found) contentType = type;
}

assist::Result<DeleteObjectOutput> FyrClient::DeleteObject(const DeleteObjectInput* input) const {
  return runOperation<DeleteObjectOutput>(*this, "DeleteObject", "DELETE", input, "DeleteObjectInput", true, &ParseDeleteObjectOutput);
}

assist::Result<DropFileOutput> FyrClient::DropFile(const DropFileInput* input) const {
  return runOperation<DropFileOutput>(*this, "DropFile", "DELETE", input, "DropFileInput", true, &ParseDropFileOutput);
}

assist::Result<GetObjectMetadataOutput> FyrClient::GetObjectMetadata(const GetObjectMetadataInput* input) const {
  return runOperation<GetObjectMetadataOutput>(*this, "GetObjectMetadata", "HEAD", input, "GetObjectMetadataInput", true, &ParseGetObjectMetadataOutput);
}

assist::Result<GetAttributeOutput> FyrClient::GetAttribute(const GetAttributeInput* input) const {
  return runOperation<GetAttributeOutput>(*this, "GetAttribute", "HEAD", input, "GetAttributeInput", true, &ParseGetAttributeOutput);
}

assist::Result<GetObjectOutput> FyrClient::GetObject(const GetObjectInput* input) const {
  return runOperation<GetObjectOutput>(*this, "GetObject", "GET", input, "GetObjectInput", true, &ParseGetObjectOutput);
}

assist::Result<PutObjectOutput> FyrClient::PutObject(PutObjectInput* input) const {
  if (input == nullptr) return assist::fail("PutObjectInput is nil");
  // Must come before the send, as the record serialises this same input.
  fillContentType(input->ContentType, input->Key);
  // Asked of the caller's stream; a limiter around it would give the same answer, since canRewind
  // looks inside.
  bool repeatable = canRewind(input->Body);
  // The limiter lives for this call only; the caller's Body field keeps the caller's stream.
  std::optional<readerWrapper> limited;
  // May point into limited, which is declared earlier and so outlives both body and record.
  Body body;
  if (input->Body != nullptr) {
    body = input->Body;
    // With ContentLength 10 a plain stream is limited to 10; with 0 or less it goes unlimited, and
    // an existing readerWrapper never gets a second limiter.
    if (dynamic_cast<readerWrapper*>(input->Body) == nullptr && input->ContentLength > 0) {
      limited.emplace(input->Body, input->ContentLength);
      body = static_cast<assist::Reader*>(&*limited);
    }
  }
  BodyOverride record(*input, body);
  PutObjectOutput out;
  auto st = repeatable ? doActionWithBucketAndKey("PutObject", "PUT", input->Bucket, input->Key, record, &out)
                       : doActionWithBucketAndKeyUnRepeatable("PutObject", "PUT", input->Bucket, input->Key, record, &out);
  if (!st) return assist::fail(st.error());
  ParsePutObjectOutput(out);
  out.ObjectUrl = objectUrl(conf().endpoint, input->Bucket, input->Key);
  return out;
}

assist::Result<NewFolderOutput> FyrClient::NewFolder(NewFolderInput* input) const {
  if (input == nullptr) return assist::fail("NewFolderInput is nil");
  // Changes the caller's key, so the request and the URL below agree: "a/b" becomes "a/b/", "a/"
  // stays, and an empty key becomes "/".
  if (!input->Key.ends_with("/")) input->Key += "/";
  NewFolderOutput out;
  if (auto st = doActionWithBucketAndKey("NewFolder", "PUT", input->Bucket, input->Key, *input, &out); !st) {
    return assist::fail(st.error());
  }
  ParseNewFolderOutput(out);
  out.ObjectUrl = objectUrl(conf().endpoint, input->Bucket, input->Key);
  return out;
}

assist::Result<CopyObjectOutput> FyrClient::CopyObject(const CopyObjectInput* input) const {
  if (input == nullptr) return assist::fail("CopyObjectInput is nil");
  // A name of blanks alone counts as empty; the trimmed copy is only tested, and the input keeps
  // its text.
  if (trimBlanks(input->CopySourceBucket).empty()) return assist::fail("Source bucket is empty");
  if (trimBlanks(input->CopySourceKey).empty()) return assist::fail("Source key is empty");
  return runOperation<CopyObjectOutput>(*this, "CopyObject", "PUT", input, "CopyObjectInput", true, &ParseCopyObjectOutput);
}

}  // namespace fyr
