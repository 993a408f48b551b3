#pragma once
// Runs a piece of the program in a forked child, the way the program runs on its own: the child
// ends through the program's exit paths, and the parent reads its standard output and exit
// status. The child's standard output goes to a pipe; `signalReady` lets the body tell the
// parent that it reached a point (for sending it a signal at a known moment).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace testchild {

struct Outcome {
  int exitCode = -1;   // the exit status, or -1 when the child died by a signal
  int signal = 0;      // the signal that ended it, or 0
  std::string output;  // everything the child wrote to standard output
};

// The write end of the readiness pipe inside the child (-1 elsewhere).
inline int& readyFd() {
  static int fd = -1;
  return fd;
}

// Called by the child body: tells the parent it got this far.
inline void signalReady() {
  char c = 'r';
  if (::write(readyFd(), &c, 1) != 1) std::_Exit(120);
}

// Forks; the child runs body (which must end the process; returning gives status 121) with
// stdin from /dev/null unless stdinText is given. onReady runs in the parent with the child's
// pid each time the child calls signalReady.
inline Outcome run(const std::function<void()>& body, const std::function<void(pid_t)>& onReady = {},
                   const std::string* stdinText = nullptr) {
  int out[2], ready[2], in[2];
  if (::pipe(out) != 0 || ::pipe(ready) != 0 || ::pipe(in) != 0) {
    ADD_FAILURE() << "pipe failed";
    return {};
  }
  fflush(stdout);
  pid_t pid = ::fork();
  if (pid == 0) {
    // Started as from a terminal, whatever the test runner ignores: a body that wants a signal
    // ignored at start says so itself.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::signal(sig, SIG_DFL);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(in[0], STDIN_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    ::close(ready[0]);
    ::close(in[0]);
    ::close(in[1]);
    readyFd() = ready[1];
    body();
    std::_Exit(121);
  }
  ::close(out[1]);
  ::close(ready[1]);
  ::close(in[0]);
  if (stdinText != nullptr) {
    ssize_t ignored = ::write(in[1], stdinText->data(), stdinText->size());
    (void)ignored;
  }
  ::close(in[1]);
  // Readiness bytes and output as they come: a child whose output fills the pipe before it ends
  // would otherwise wait for ever on a parent that waits for the end of the readiness pipe.
  Outcome result;
  pollfd fds[2] = {{ready[0], POLLIN, 0}, {out[0], POLLIN, 0}};
  char buf[4096];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      ADD_FAILURE() << "poll failed";
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, i == 0 ? 1 : sizeof buf);
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        ::close(fds[i].fd);
        fds[i].fd = -1;
      } else if (i == 0) {
        if (onReady) onReady(pid);
      } else {
        result.output.append(buf, static_cast<size_t>(n));
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace testchild
