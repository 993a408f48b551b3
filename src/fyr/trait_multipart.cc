/*
 * Turns the request records of a multipart upload into parameters, headers and bodies. Starting an
 * upload sends a bare "uploads" parameter; the later steps name the upload by its "uploadId", and
 * those carrying one part add "partNumber". Part data comes either from a body or from a range of
 * an existing object. sortParts is separate and orders a part list in place.
 */
#include "fyr/trait_multipart.h"

#include <algorithm>

#include "fyr/convert.h"
#include "fyr/trait_common.h"

namespace fyr {

namespace {

// The "uploadId" parameter of every request on an upload.
ParamMap uploadParams(const std::string& uploadId) { return ParamMap{{"uploadId", uploadId}}; }

}  // namespace

assist::Result<TransResult> InitiateMultipartUploadInput::trans() const {
  auto r = ObjectOperationInput::trans();
  headerIfSet(r->headers, "Content-Type", ContentType);
  r->params["uploads"] = "";
  payerIfSet(r->headers, RequestPayer);
  return r;
}

assist::Result<TransResult> UploadPartInput::trans() const {
  TransResult r;
  r.params = uploadParams(UploadId);
  r.params["partNumber"] = std::to_string(PartNumber);
  // A size of zero or less sends no explicit length from here.
  if (PartSize > 0) r.headers["Content-Length"] = {std::to_string(PartSize)};
  headerIfSet(r.headers, "Content-MD5", ContentMD5);
  setSseHeader(r.headers, SseHeader, true);
  payerIfSet(r.headers, RequestPayer);
  // A null Body leaves r.body as TransResult created it.
  if (Body != nullptr) r.body = Body;
  return r;
}

assist::Result<TransResult> CompleteMultipartUploadInput::trans() const {
  TransResult r;
  r.params = uploadParams(UploadId);
  payerIfSet(r.headers, RequestPayer);
  r.body = ConvertCompleteMultipartUploadInputToXml(*this, false).first;
  return r;
}

assist::Result<TransResult> AbortMultipartUploadInput::trans() const {
  TransResult r;
  r.params = uploadParams(UploadId);
  payerIfSet(r.headers, RequestPayer);
  return r;
}

assist::Result<TransResult> CopyPartInput::trans() const {
  // A separate flag is needed because start 0 with end 0 is a valid range, the first byte, so
  // zeros cannot mean "not set". Both ends count: 0 to 1048575 passes the check and becomes
  // "bytes=0-1048575", exactly 1 MiB.
  if (CopySourceRangeSet) {
    if (auto st = checkRange("Copy source range", CopySourceRangeStart, CopySourceRangeEnd); !st) {
      return assist::fail(st.error());
    }
  }
  TransResult r;
  r.params = uploadParams(UploadId);
  r.params["partNumber"] = std::to_string(PartNumber);
  r.headers["x-amz-copy-source"] = {copySourceHeader(CopySourceBucket, CopySourceKey, CopySourceVersionId)};
  if (CopySourceRangeSet) {
    r.headers["x-amz-copy-source-range"] = {byteRange(CopySourceRangeStart, CopySourceRangeEnd)};
  }
  headerIfSet(r.headers, "x-amz-copy-source-if-match", CopySourceIfMatch);
  // The keys of the new part and of the source object are separate settings, written by separate
  // helpers.
  setSseHeader(r.headers, SseHeader, true);
  setCopySourceSseHeader(r.headers, SourceSseHeader);
  payerIfSet(r.headers, RequestPayer);
  return r;
}

void sortParts(std::vector<Part>& parts) {
  // std::sort is not stable, so parts sharing a number may end up in either order.
  std::sort(parts.begin(), parts.end(), [](const Part& a, const Part& b) { return a.PartNumber < b.PartNumber; });
}

}  // namespace fyr
