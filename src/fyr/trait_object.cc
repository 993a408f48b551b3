/*
 * Turns the request records of single-object operations into query parameters, headers and, for an
 * upload, a body. A derived record's trans first runs the trans it extends and then writes into
 * the same result, so a header assigned later replaces the earlier value. Only
 * GetObjectInput::trans can report a failure, and it does so before calling its base; that is why
 * the base results are dereferenced without a check. The target's Bucket and Key are not written
 * to the result.
 */
#include "fyr/trait_object.h"

#include "fyr/trait_common.h"
#include "fyr/util.h"

namespace fyr {

namespace {

constexpr std::string_view kMetaPrefix = "x-amz-meta-";

void timeIfSet(HeaderMap& headers, const std::string& name, const std::optional<TimePoint>& t) {
  if (t) headers[name] = {FormatUtcToRfc1123(*t)};
}

}  // namespace

// The key " color " becomes "x-amz-meta-color". When two keys give the same name after trimming,
// the later one in map order wins, because each entry assigns the header anew.
void setUserMetadataHeaders(HeaderMap& headers, const std::map<std::string, std::string>& metadata) {
  for (const auto& [key, value] : metadata) {
    std::string name = trimSpace(key);
    if (!name.starts_with(kMetaPrefix)) name = std::string(kMetaPrefix) + name;
    headers[name] = {value};
  }
}

// Bucket "b", key "a/c d" and version "7" give "b/a%2Fc%20d?versionId=7": only the key is escaped,
// the bucket and version id are copied as they are.
std::string copySourceHeader(const std::string& bucket, const std::string& key, const std::string& versionId) {
  std::string value = bucket + "/" + PathEscape(key);
  if (!versionId.empty()) value += "?versionId=" + versionId;
  return value;
}

assist::Result<TransResult> GetObjectMetadataInput::trans() const {
  TransResult r;
  paramIfSet(r.params, "versionId", VersionId);
  headerIfSet(r.headers, "Origin", Origin);
  headerIfSet(r.headers, "Access-Control-Request-Headers", RequestHeader);
  // A read only ever sends a customer key, so a KMS record held by this field adds no header.
  setSseHeader(r.headers, SseHeader, true);
  payerIfSet(r.headers, GetObjectMetadataInput::RequestPayer);
  return r;
}

assist::Result<TransResult> GetAttributeInput::trans() const {
  auto r = GetObjectMetadataInput::trans();
  payerIfSet(r->headers, RequestPayer);
  return r;
}

assist::Result<TransResult> GetObjectInput::trans() const {
  // Checked before any header is built, so a bad range never reaches byteRange. Start 0 and end 99
  // ask for 100 bytes.
  if (RangeSet) {
    if (auto st = checkRange("Range", RangeStart, RangeEnd); !st) return assist::fail(st.error());
  }
  auto r = GetObjectMetadataInput::trans();
  paramIfSet(r->params, "response-cache-control", ResponseCacheControl);
  paramIfSet(r->params, "response-content-disposition", ResponseContentDisposition);
  paramIfSet(r->params, "response-content-encoding", ResponseContentEncoding);
  paramIfSet(r->params, "response-content-language", ResponseContentLanguage);
  paramIfSet(r->params, "response-content-type", ResponseContentType);
  paramIfSet(r->params, "response-expires", ResponseExpires);
  paramIfSet(r->params, "x-image-process", ImageProcess);
  if (RangeSet) r->headers["Range"] = {byteRange(RangeStart, RangeEnd)};
  headerIfSet(r->headers, "If-Match", IfMatch);
  headerIfSet(r->headers, "If-None-Match", IfNoneMatch);
  timeIfSet(r->headers, "If-Modified-Since", IfModifiedSince);
  timeIfSet(r->headers, "If-Unmodified-Since", IfUnmodifiedSince);
  payerIfSet(r->headers, RequestPayer);
  return r;
}

assist::Result<TransResult> ObjectOperationInput::trans() const {
  TransResult r;
  headerIfSet(r.headers, "x-amz-acl", ACL);
  headerIfSet(r.headers, "x-amz-storage-class", StorageClass);
  headerIfSet(r.headers, "x-amz-website-redirect-location", WebsiteRedirectLocation);
  setSseHeader(r.headers, SseHeader, false);
  setUserMetadataHeaders(r.headers, Metadata);
  // The qualified name picks the embedded field; derived records declare a RequestPayer of their
  // own that hides it, and they write theirs afterwards.
  payerIfSet(r.headers, ObjectOperationInput::RequestPayer);
  return r;
}

assist::Result<TransResult> PutObjectBasicInput::trans() const {
  auto r = ObjectOperationInput::trans();
  headerIfSet(r->headers, "Content-MD5", ContentMD5);
  // A length of 0 leaves the header out, so an empty upload is not declared through this field.
  if (ContentLength > 0) r->headers["Content-Length"] = {std::to_string(ContentLength)};
  headerIfSet(r->headers, "Content-Type", ContentType);
  payerIfSet(r->headers, PutObjectBasicInput::RequestPayer);
  return r;
}

assist::Result<TransResult> PutObjectInput::trans() const {
  auto r = PutObjectBasicInput::trans();
  payerIfSet(r->headers, RequestPayer);
  // The result refers to the caller's reader, which must stay alive while the request uses it.
  if (Body != nullptr) r->body = Body;
  return r;
}

assist::Result<TransResult> NewFolderInput::trans() const {
  auto r = ObjectOperationInput::trans();
  payerIfSet(r->headers, RequestPayer);
  return r;
}

assist::Result<TransResult> CopyObjectInput::trans() const {
  auto r = ObjectOperationInput::trans();
  // Refers into r, so everything written through h is part of the returned result.
  HeaderMap& h = r->headers;
  h["x-amz-copy-source"] = {copySourceHeader(CopySourceBucket, CopySourceKey, CopySourceVersionId)};
  headerIfSet(h, "x-amz-metadata-directive", MetadataDirective);
  // Compared exactly: "REPLACE_NEW" is sent as the directive, but the six content headers below
  // are then dropped.
  if (MetadataDirective == "REPLACE") {
    headerIfSet(h, "cache-control", CacheControl);
    headerIfSet(h, "content-disposition", ContentDisposition);
    headerIfSet(h, "content-encoding", ContentEncoding);
    headerIfSet(h, "content-language", ContentLanguage);
    headerIfSet(h, "content-type", ContentType);
    headerIfSet(h, "expires", Expires);
  }
  headerIfSet(h, "x-amz-copy-source-if-match", CopySourceIfMatch);
  headerIfSet(h, "x-amz-copy-source-if-none-match", CopySourceIfNoneMatch);
  timeIfSet(h, "x-amz-copy-source-if-modified-since", CopySourceIfModifiedSince);
  timeIfSet(h, "x-amz-copy-source-if-unmodified-since", CopySourceIfUnmodifiedSince);
  // The source object may be encrypted with another key than the target, whose headers the base
  // call has already written under different names.
  setCopySourceSseHeader(h, SourceSseHeader);
  payerIfSet(h, RequestPayer);
  return r;
}

}  // namespace fyr
