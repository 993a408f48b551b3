#pragma once
// The neutral form of a received HTTP reply, filled by the transport and read by the reply
// decoders. It carries no transport type, so the decoders are tested without a network.

#include <memory>
#include <string>

#include "assist/io.h"
#include "fyr/model.h"

namespace fyr {

// Largest reply body the decoders read into memory (listings, multipart results, error
// documents); a longer body is refused rather than exhausting memory. Object downloads are
// streamed and never limited.
inline constexpr size_t kMaxReplyBodyBytes = 64u * 1024u * 1024u;

struct Response {
  // HTTP status code, such as 200 or 404.
  int StatusCode = 0;
  // Status line text: the code, a blank and the reason phrase ("404 Not Found").
  std::string Status;
  // Reply headers as received: name (as sent by the server) to its values in received order.
  HeaderMap Header;
  // The reply body, unread; null means no body. The decoder closes it, or hands it to a
  // record that takes the stream (GetObjectOutput). makeBytesBody wraps bytes already read.
  std::unique_ptr<assist::ReadCloser> Body;
};

// A body stream over bytes already in memory (tests, or a transport that buffered the reply).
std::unique_ptr<assist::ReadCloser> makeBytesBody(std::string bytes);

}  // namespace fyr
