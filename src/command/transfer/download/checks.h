#pragma once
// The tests every download makes of a GET's reply before its body is written, whichever way the
// GET went (signed by the client's keys, or through an access URL): the file must be the object.
// An error page answered with 200, a body compressed on the way (the transport hands bodies on
// as they arrived, never decoded) or a span other than the one asked for is refused here.

#include <cstdint>
#include <optional>
#include <string>

#include "assist/error.h"
#include "fyr/output_object.h"

namespace command {

// The reply to the GET of the whole object key of size bytes. A reply that announces another
// length becomes the error "The reply to the download of [%s] has [%d] bytes, but the object has
// [%d] bytes" carrying its request id, its body closed; a reply that announces none is taken to be
// size long (the copy then counts what arrives). Unknown size (below 0) or a failed GET: unchanged.
void refuseReplyOfOtherLength(assist::Result<fyr::GetObjectOutput>& reply, const std::string& key, int64_t size);

// What is wrong with the reply to a part's GET of the bytes start..end (inclusive), and whether
// another attempt may mend it.
struct PartReplyFault {
  assist::Error error;
  bool retry = false;
};
// The reply to a part's GET of start..end: with several parts in the plan (severalParts) it must
// be 206; a 206 must name exactly that span in its Content-Range; a reply that announces a
// length must announce the span's ("The reply to the download of a part got [%d] bytes,
// expected [%d]", which another attempt may mend). nullopt when its body may be written at the
// part's place.
std::optional<PartReplyFault> checkPartReply(const fyr::GetObjectOutput& reply, int64_t start, int64_t end,
                                             bool severalParts);

}  // namespace command
