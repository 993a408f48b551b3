#pragma once
// Request bodies the request execution can rewind: an in-memory reader, and readerWrapper, the
// limiter that stops a body at its declared length and puts it back to its start before a
// resend (fileReaderWrapper reads a part straight from a local file).

#include <cstdint>
#include <memory>
#include <string>

#include "assist/error.h"
#include "assist/io.h"

namespace fyr {

// A body that can be repositioned. whence: 0 from the start, 1 from the current position, 2 from
// the end. Returns the new position.
class Seekable {
 public:
  virtual ~Seekable() = default;
  virtual assist::Result<int64_t> seek(int64_t offset, int whence) = 0;
};

// An in-memory text or byte stream.
class MemoryReader final : public assist::ReadCloser, public Seekable {
 public:
  explicit MemoryReader(std::string data) : data_(std::move(data)) {}
  assist::Result<size_t> read(std::span<char> buf) override;
  // An invalid whence or a negative result fails and keeps the position.
  assist::Result<int64_t> seek(int64_t offset, int whence) override;
  // Reading after close fails.
  void close() override { closed_ = true; }
  // Bytes left to read.
  int64_t remaining() const { return static_cast<int64_t>(data_.size()) - pos_; }
  const std::string& data() const { return data_; }

 private:
  std::string data_;
  int64_t pos_ = 0;
  bool closed_ = false;
};

// Limits reads of a borrowed body to totalCount bytes (> 0 a limit, 0 an empty body, < 0 no
// limit) and rewinds it for a resend.
class readerWrapper : public assist::Reader {
 public:
  readerWrapper(assist::Reader* reader, int64_t totalCount, int64_t mark = 0)
      : reader_(reader), mark_(mark), totalCount_(totalCount) {}

  // At most the bytes left of totalCount; 0 (end of stream) once they are delivered.
  assist::Result<size_t> read(std::span<char> buf) override;
  // Resets the count and rewinds the wrapped body: a Seekable is repositioned (its result
  // returned), an IRepeatable is Reset (-1 returned), anything else is left and offset returned.
  virtual assist::Result<int64_t> seek(int64_t offset, int whence);

  assist::Reader* reader() const { return reader_; }
  int64_t mark() const { return mark_; }
  int64_t totalCount() const { return totalCount_; }
  int64_t readedCount() const { return readedCount_; }

 protected:
  void setReader(assist::Reader* reader) { reader_ = reader; }

 private:
  assist::Reader* reader_;
  int64_t mark_;
  int64_t totalCount_;
  int64_t readedCount_ = 0;
};

// A part read straight from a local file: the file is opened here and closed with the wrapper;
// reading starts at mark and stops after totalCount bytes.
class fileReaderWrapper final : public readerWrapper {
 public:
  // Opens filePath and positions it at mark.
  static assist::Result<std::unique_ptr<fileReaderWrapper>> open(const std::string& filePath, int64_t mark, int64_t totalCount);
  ~fileReaderWrapper() override;
  fileReaderWrapper(const fileReaderWrapper&) = delete;
  fileReaderWrapper& operator=(const fileReaderWrapper&) = delete;

  // Positions are relative to mark, so rewinding to 0 rereads the part, never the file's start.
  assist::Result<int64_t> seek(int64_t offset, int whence) override;
  // A new wrapper over the file opened again (same path, mark and count): the resend form.
  assist::Result<std::unique_ptr<fileReaderWrapper>> reopen() const;
  const std::string& filePath() const { return filePath_; }

 private:
  class File;
  fileReaderWrapper(std::unique_ptr<File> file, std::string filePath, int64_t mark, int64_t totalCount);
  std::unique_ptr<File> file_;
  std::string filePath_;
};

}  // namespace fyr
