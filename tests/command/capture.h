#pragma once
// Captures what the code under test writes to standard output (file descriptor 1).

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace testcapture {

class Stdout {
 public:
  Stdout() {
    fflush(stdout);
    std::snprintf(path_, sizeof path_, "/tmp/lumiraq-capture-XXXXXX");
    fd_ = ::mkstemp(path_);
    saved_ = ::dup(STDOUT_FILENO);
    ::dup2(fd_, STDOUT_FILENO);
  }
  ~Stdout() {
    restore();
    ::close(fd_);
    ::unlink(path_);
  }
  Stdout(const Stdout&) = delete;
  Stdout& operator=(const Stdout&) = delete;

  // Everything written so far; stops the capture.
  std::string text() {
    restore();
    std::string out;
    char buf[4096];
    ::lseek(fd_, 0, SEEK_SET);
    ssize_t n;
    while ((n = ::read(fd_, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }

 private:
  void restore() {
    if (saved_ >= 0) {
      fflush(stdout);
      ::dup2(saved_, STDOUT_FILENO);
      ::close(saved_);
      saved_ = -1;
    }
  }
  char path_[64];
  int fd_ = -1;
  int saved_ = -1;
};

}  // namespace testcapture
