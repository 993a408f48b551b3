#pragma once
// Runs a built program as a user id that has no record in the user database. Such a program
// takes its home folder from HOME, so a test hands it a folder of its own and the home folder of
// whoever runs the tests stays untouched.
//
// As root the child switches to that id. Any other runner's child enters a user namespace of its
// own in which it has that id; what it makes stays the runner's. Either way the program file is
// opened before the switch and started through that descriptor: it runs from wherever the build
// lies, below a home folder of mode 0700 too, with nothing copied and no folder's mode changed.

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child.h"

namespace teststranger {

class Stranger {
 public:
  Stranger() : root_(::geteuid() == 0), id_(freeId()) {
    if (id_ == 0) {
      why_ = "every user id tried has a record in the user database";
    } else if (!root_ && !namespaceWorks()) {
      why_ = "not root, and no user namespace can be made here";
    }
  }

  // Empty when programs can run as the stranger; else why not (the test skips).
  const std::string& unavailable() const { return why_; }
  // The owner of the files the program makes, as the test sees them.
  uid_t owner() const { return root_ ? id_ : ::getuid(); }

  // Makes path and everything below it the stranger's, so the program may write there. A
  // runner other than root already owns what the program sees as its own.
  void giveAway(const std::string& path) const {
    if (!root_) return;
    std::error_code ec;
    ASSERT_EQ(::lchown(path.c_str(), id_, id_), 0) << path << ": " << std::strerror(errno);
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(path, ec))) return;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path, ec)) {
      ASSERT_EQ(::lchown(entry.path().c_str(), id_, id_), 0) << entry.path() << ": " << std::strerror(errno);
    }
  }

  // Runs exe with args and exactly the environment env.
  testchild::Outcome run(const std::string& exe, std::vector<std::string> args, std::vector<std::string> env) const {
    int fd = ::open(exe.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      ADD_FAILURE() << "cannot open " << exe << ": " << std::strerror(errno);
      return {};
    }
    args.insert(args.begin(), exe);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    auto outcome = testchild::run([&] {
      if (!become()) std::_Exit(122);
      ::fexecve(fd, argv.data(), envp.data());
      std::_Exit(123);
    });
    ::close(fd);
    return outcome;
  }

 private:
  // A user id without a record, or 0.
  static uid_t freeId() {
    for (uid_t uid = 43217; uid < 43300; ++uid) {
      if (::getpwuid(uid) == nullptr) return uid;
    }
    return 0;
  }

  // In the child: takes the stranger's id.
  bool become() const {
    if (root_) return ::setgroups(0, nullptr) == 0 && ::setgid(id_) == 0 && ::setuid(id_) == 0;
    uid_t uid = ::getuid();
    gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER) != 0) return false;
    char line[64];
    std::snprintf(line, sizeof line, "%u %u 1\n", static_cast<unsigned>(id_), static_cast<unsigned>(uid));
    if (!writeProc("/proc/self/uid_map", line)) return false;
    // A group map needs the namespace's setgroups refused first.
    if (!writeProc("/proc/self/setgroups", "deny")) return false;
    std::snprintf(line, sizeof line, "%u %u 1\n", static_cast<unsigned>(id_), static_cast<unsigned>(gid));
    return writeProc("/proc/self/gid_map", line) && ::getuid() == id_;
  }

  static bool writeProc(const char* path, const char* text) {
    int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    size_t n = std::strlen(text);
    bool ok = ::write(fd, text, n) == static_cast<ssize_t>(n);
    return ::close(fd) == 0 && ok;
  }

  // Whether a child can enter a user namespace as the stranger (kernels and sandboxes may forbid
  // it, and a chroot always does).
  bool namespaceWorks() const {
    pid_t pid = ::fork();
    if (pid == 0) std::_Exit(become() ? 0 : 1);
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  bool root_;
  uid_t id_;
  std::string why_;
};

}  // namespace teststranger
