#pragma once
// Stream interfaces shared by the storage client, the stream wrappers and the engines.
// Bodies are pulled through Reader; a body that also implements IRepeatable can be rewound
// by the storage client to resend it on a retry.

#include <cstddef>
#include <span>

#include "assist/error.h"

namespace assist {

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to buf.size() bytes into buf; 0 means the end of the stream.
  virtual Result<size_t> read(std::span<char> buf) = 0;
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
