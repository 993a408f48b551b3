/*
 * Turns the request records for listings, bucket metadata, deletion and rename into parameters,
 * headers and, for batch deletion, a body. Each trans fills a fresh TransResult or extends that of
 * its base. Optional texts go through helpers that skip empty values, while a parameter written
 * directly with an empty value names the operation. Bucket and Key are not written by any trans
 * here.
 */
#include "fyr/trait_bucket.h"

#include "fyr/convert.h"
#include "fyr/trait_common.h"
#include "fyr/util.h"

namespace fyr {

namespace {

// The CORS request headers of listings and bucket metadata, trimmed.
void corsHeaders(HeaderMap& headers, const std::string& origin, const std::string& requestHeader) {
  // Trimming happens before the empty check, so an origin of only blanks sends no header.
  headerIfSet(headers, "Origin", trimSpace(origin));
  headerIfSet(headers, "Access-Control-Request-Headers", trimSpace(requestHeader));
}

// Every object listing asks for its keys, prefixes and markers URL-encoded: a key holding a
// character XML cannot carry (a control character) would otherwise make the whole page fail.
void askUrlEncoding(ParamMap& params) { params["encoding-type"] = "url"; }

}  // namespace

void ListObjsInput::transListing(ParamMap& params, HeaderMap& headers) const {
  paramIfSet(params, "prefix", Prefix);
  // Zero or a negative count leaves the parameter out, and the page size is then up to the server.
  if (MaxKeys > 0) params["max-keys"] = std::to_string(MaxKeys);
  paramIfSet(params, "delimiter", Delimiter);
  corsHeaders(headers, Origin, RequestHeader);
}

assist::Result<TransResult> ListObjectsInput::trans() const {
  TransResult r;
  transListing(r.params, r.headers);
  paramIfSet(r.params, "marker", Marker);
  askUrlEncoding(r.params);
  payerIfSet(r.headers, RequestPayer);
  return r;
}

assist::Result<TransResult> ListBucketsInput::trans() const {
  TransResult r;
  if (QueryLocation) r.headers["x-amz-location"] = {"true"};
  return r;
}

assist::Result<TransResult> ListVersionsInput::trans() const {
  TransResult r;
  // The bare parameter is what sets this request apart from a plain object listing of the same
  // bucket.
  r.params["versions"] = "";
  transListing(r.params, r.headers);
  // The two markers are written independently: a version marker without a key marker is sent as it
  // stands.
  paramIfSet(r.params, "key-marker", KeyMarker);
  paramIfSet(r.params, "version-id-marker", VersionIdMarker);
  askUrlEncoding(r.params);
  payerIfSet(r.headers, RequestPayer);
  return r;
}

assist::Result<TransResult> ListMultipartUploadsInput::trans() const {
  TransResult r;
  r.params["uploads"] = "";
  paramIfSet(r.params, "prefix", Prefix);
  if (MaxUploads > 0) r.params["max-uploads"] = std::to_string(MaxUploads);
  paramIfSet(r.params, "delimiter", Delimiter);
  paramIfSet(r.params, "key-marker", KeyMarker);
  paramIfSet(r.params, "upload-id-marker", UploadIdMarker);
  askUrlEncoding(r.params);
  payerIfSet(r.headers, RequestPayer);
  return r;
}

assist::Result<TransResult> GetBucketMetadataInput::trans() const {
  TransResult r;
  corsHeaders(r.headers, Origin, RequestHeader);
  payerIfSet(r.headers, RequestPayer);
  return r;
}

assist::Result<TransResult> DeleteObjectInput::trans() const {
  TransResult r;
  paramIfSet(r.params, "versionId", VersionId);
  // The qualified name picks the base field, which DropFileInput hides with one of its own.
  payerIfSet(r.headers, DeleteObjectInput::RequestPayer);
  return r;
}

assist::Result<TransResult> DropFileInput::trans() const {
  auto r = DeleteObjectInput::trans();
  // Written after the base, so a set value wins: base "a" with own "b" sends "b", while an empty
  // own value keeps "a". The base trans has no failing path, so r holds a result.
  payerIfSet(r->headers, RequestPayer);
  return r;
}

assist::Result<TransResult> DeleteObjectsInput::trans() const {
  // Conversion comes first, so a body that cannot be built ends the call before any part of the
  // request exists. The digest and the data come from this one conversion and must stay paired.
  auto body = ConvertRequestToIoReaderV2(this);
  if (!body) return assist::fail(body.error());
  TransResult r;
  r.params["delete"] = "";
  r.headers["Content-MD5"] = {body->contentMd5};
  payerIfSet(r.headers, RequestPayer);
  r.body = std::move(body->data);
  return r;
}

assist::Result<TransResult> RenameFileInput::trans() const {
  TransResult r;
  r.params["rename"] = "";
  // Written without an empty check, unlike the optional texts elsewhere.
  r.params["name"] = NewObjectKey;
  payerIfSet(r.headers, RequestPayer);
  return r;
}

}  // namespace fyr
