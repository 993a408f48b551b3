#pragma once
// Reading text line by line: typed answers, configuration files and list files.

#include <string>
#include <vector>

#include "assist/error.h"
#include "assist/io.h"

namespace assist {

// The end of the input, returned by ReadLine when no line is left.
extern const Sentinel EofError;

// A Reader over a descriptor it does not own (standard input).
class FdReader final : public Reader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  // Reads up to buf.size() bytes; 0 at the end of the input.
  Result<size_t> read(std::span<char> buf) override;

 private:
  int fd_;
};

// A read buffer in front of a Reader (which must outlive it).
class BufferedReader {
 public:
  explicit BufferedReader(Reader& source, size_t size = 4096) : source_(source), buf_(size > 0 ? size : 4096) {}
  // The next line without "\n" or "\r\n"; a last line without a line end is returned too.
  // EofError when no line is left; a read error is returned as is (the partial line is dropped).
  Result<std::string> readLine();

 private:
  Reader& source_;
  std::vector<char> buf_;
  size_t begin_ = 0;
  size_t end_ = 0;
  bool eof_ = false;
};

// reader.readLine().
Result<std::string> ReadLine(BufferedReader& reader);
// The trimmed, non-empty lines of the file at path, in order. A read error ends the list
// silently; failing to open the file is an error.
Result<std::vector<std::string>> ReadContentLineByFileUrl(const std::string& path);

}  // namespace assist
