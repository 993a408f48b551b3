#pragma once
// A loopback HTTP peer for the transport's tests: it answers each request with the next of the
// raw replies it was given, byte for byte, so a test can send what no well-behaved server would
// (a folded first header, a status line of any shape). It counts the connections it accepted,
// which shows whether the transport kept one open between requests.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace fyrtest {

class CannedServer {
 public:
  // One scripted answer; close: the connection is closed once it is written.
  struct Reply {
    std::string bytes;
    bool close = false;
  };

  // Listens on 127.0.0.1 at a free port and serves replies in order, one per request; a request
  // beyond the last reply has its connection closed without an answer.
  explicit CannedServer(std::vector<Reply> replies);
  ~CannedServer();
  CannedServer(const CannedServer&) = delete;
  CannedServer& operator=(const CannedServer&) = delete;

  // http://127.0.0.1:PORT followed by path.
  std::string url(const std::string& path) const;
  // Connections accepted so far.
  int connections() const { return connections_.load(); }
  // Requests whose head was read so far.
  int requests() const { return requests_.load(); }

 private:
  void serve();

  int listenFd_ = -1;
  int port_ = 0;
  int wakeFd_[2] = {-1, -1};
  std::vector<Reply> replies_;
  std::atomic<int> connections_{0};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

// A complete reply with the given status line, extra header lines (each ending in CRLF) and body;
// Content-Length is added.
std::string cannedReply(const std::string& statusLine, const std::string& headerLines = "",
                        const std::string& body = "");

}  // namespace fyrtest
