#pragma once
// The tests every download makes of a GET's reply before its body is written, whichever way the
// GET went (signed by the client's keys, or through an access URL): the file must be the object.
// An error page answered with 200, a body compressed on the way (the transport hands bodies on
// as they arrived, never decoded), a span other than the one asked for or a part of an object
// that is no longer as long as when the download began is refused here. After the body, the
// test that the object did not change meanwhile ("checkSourceChange").

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "assist/error.h"
#include "command/transfer/context.h"
#include "fyr/output_object.h"

namespace command {

// checkSourceUnchanged (source_check.h) with a HEAD on the context's client: "Source object [%s]
// in the bucket [%s] doesnot exist" on a 404, "Source object [%s] in the bucket [%s] changed"
// when the last-modified second differs; either sets abort (when given).
assist::Status checkSourceChangedForDownload(const TransferContext& x, const std::string& bucket,
                                             const std::string& key, const std::string& versionId,
                                             int64_t lastModified, std::atomic<int32_t>* abort);

// The reply to the GET of the whole object key of size bytes. A reply that announces another
// length becomes the error "The reply to the download of [%s] has [%d] bytes, but the object has
// [%d] bytes" carrying its request id, its body closed; a reply that announces none is taken to be
// size long (the copy then counts what arrives). Unknown size (below 0) or a failed GET: unchanged.
void refuseReplyOfOtherLength(assist::Result<fyr::GetObjectOutput>& reply, const std::string& key, int64_t size);

// The failure of a ranged download whose object was replaced while its parts were fetched:
// "Source object [%s] changed during the download" with the object's path in the user's form
// (the key alone without a bucket, as through an access URL), then ", " and detail when there is
// one, with the request id of the reply that told.
assist::Error objectChangedDuringDownload(const std::string& bucket, const std::string& key,
                                          const std::string& detail, const std::string& requestId);

// The part a reply answers: bytes start..end (inclusive) of the object key (in bucket; empty
// through an access URL) as it was when the download began, objectSize bytes long, in a plan of
// several parts or of one.
struct PartAsked {
  std::string bucket;
  std::string key;
  int64_t start = 0;
  int64_t end = 0;
  int64_t objectSize = 0;
  bool severalParts = false;
};

// What is wrong with the reply to a part's GET, whether another attempt may mend it, and whether
// it tells that the object changed (then no part of the download may follow).
struct PartReplyFault {
  assist::Error error;
  bool retry = false;
  bool changed = false;
};
// The reply to a part's GET: with several parts in the plan it must be 206; a 206 whose
// Content-Range names another whole length than the object's ("bytes S-E/T", T not objectSize;
// an unknown "*" proves nothing) is objectChangedDuringDownload; else it must name exactly the
// span and a whole length; a reply that announces a length must announce the span's ("The reply to the download of
// a part got [%d] bytes, expected [%d]", which another attempt may mend). nullopt when its body
// may be written at the part's place.
std::optional<PartReplyFault> checkPartReply(const fyr::GetObjectOutput& reply, const PartAsked& asked);

}  // namespace command
