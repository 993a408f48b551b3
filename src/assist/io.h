#pragma once
// Stream interfaces shared by the storage client, the stream wrappers and the engines.
// Bodies are pulled through Reader; a body that also implements IRepeatable can be rewound
// by the storage client to resend it on a retry. A whole stream can also be pushed into a
// ChunkSink (Reader::drainTo): a reply body then hands over its bytes where the network library
// received them, and each wrapper adds its concern on the way, so no read buffer is copied through.

#include <cstddef>
#include <span>

#include "assist/error.h"

namespace assist {

// Receives a stream chunk by chunk (Reader::drainTo).
class ChunkSink {
 public:
  virtual ~ChunkSink() = default;
  // Takes the next bytes of the stream, valid only during the call; an error ends the stream.
  virtual Status take(std::span<const char> chunk) = 0;
};

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to buf.size() bytes into buf; 0 means the end of the stream.
  virtual Result<size_t> read(std::span<char> buf) = 0;
  // Hands the rest of the stream to sink, in order, up to its end; the first error of either
  // side ends it and is returned. This default reads through scratch (not empty); a stream
  // that holds its bytes in a buffer of its own hands them over from there instead.
  virtual Status drainTo(ChunkSink& sink, std::span<char> scratch);
};

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of data or fails.
  virtual Status write(std::span<const char> data) = 0;
};

// A body the sender may rewind to its start before sending it again.
class IRepeatable {
 public:
  virtual ~IRepeatable() = default;
  // Rewinds to the start; progress reported for the bytes read so far is taken back.
  virtual Status Reset() = 0;
};

// A stream that holds a resource (a response body, a file) released by close.
class ReadCloser : public Reader {
 public:
  // Releases the resource; reading afterwards fails.
  virtual void close() = 0;
};

}  // namespace assist
