/*
 * Plays a scripted HTTP peer on one background thread. The constructor binds, listens and starts
 * the thread, which polls a wake pipe, the listening socket and the open connections. Bytes gather
 * per connection until a whole request is there, and that request takes the next reply from a
 * single list shared by all connections. Closing the pipe's write end stops the loop.
 */
#include "canned_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <stdexcept>

namespace fyrtest {

namespace {

// The Content-Length of a request head, 0 when it names none.
size_t bodyLength(const std::string& head) {
  std::string lower(head);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The leading CRLF ties the match to the start of a line, so a longer name that merely ends the
  // same way does not count.
  size_t at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  // Skips the 17 characters searched for, 2 for CRLF and 15 for the name with its colon. Lowering
  // the case moves no bytes, so the position also fits head.
  return static_cast<size_t>(std::strtoull(head.c_str() + at + 17, nullptr, 10));
}

bool writeAll(int fd, const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    // MSG_NOSIGNAL makes a vanished peer an error return instead of a SIGPIPE that would end the
    // process. send may take only part of the bytes, hence the loop.
    ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string cannedReply(const std::string& statusLine, const std::string& headerLines, const std::string& body) {
  return statusLine + "\r\n" + headerLines + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

CannedServer::CannedServer(std::vector<Reply> replies) : replies_(std::move(replies)) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Zeroed, so the port is 0 and the system picks a free one, which getsockname then reads back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 16) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      ::pipe2(wakeFd_, O_CLOEXEC) != 0) {
    throw std::runtime_error("the canned server cannot listen");
  }
  port_ = ntohs(addr.sin_port);
  // Started last, because serve uses the sockets and the pipe at once.
  thread_ = std::thread([this] { serve(); });
}

CannedServer::~CannedServer() {
  ::close(wakeFd_[1]);  // the serving thread sees the pipe's end and stops
  // Must come before the closes below, or the thread could still be polling those descriptors.
  thread_.join();
  ::close(wakeFd_[0]);
  ::close(listenFd_);
}

std::string CannedServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void CannedServer::serve() {
  struct Conn {
    int fd;
    std::string in;
  };
  std::vector<Conn> conns;
  size_t next = 0;
  for (;;) {
    std::vector<pollfd> fds = {{wakeFd_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}};
    for (const auto& c : conns) fds.push_back({c.fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), 1000) < 0) break;
    if (fds[0].revents != 0) break;
    if ((fds[1].revents & POLLIN) != 0) {
      int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        conns.push_back({fd, {}});
        ++connections_;
      }
    }
    // Entry i belongs to conns[i - 2]. A connection accepted just above has no entry yet and waits
    // for the next round.
    for (size_t i = 2; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      Conn& c = conns[i - 2];
      char buf[4096];
      ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
      bool drop = n <= 0;
      if (!drop) c.in.append(buf, static_cast<size_t>(n));
      // Every complete request in the buffer gets the next reply.
      for (size_t end; !drop && (end = c.in.find("\r\n\r\n")) != std::string::npos;) {
        size_t whole = end + 4 + bodyLength(c.in.substr(0, end + 2));
        // The body is still incomplete: the bytes stay buffered until a later read.
        if (c.in.size() < whole) break;
        c.in.erase(0, whole);
        ++requests_;
        if (next >= replies_.size()) {
          drop = true;
          break;
        }
        const Reply& r = replies_[next++];
        drop = !writeAll(c.fd, r.bytes) || r.close;
      }
      if (drop) {
        ::close(c.fd);
        // Marked here and erased after the loop, so the indexes shared with fds stay valid.
        c.fd = -1;
      }
    }
    std::erase_if(conns, [](const Conn& c) { return c.fd < 0; });
  }
  for (const auto& c : conns) ::close(c.fd);
}

}  // namespace fyrtest
