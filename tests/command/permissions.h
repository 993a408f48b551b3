#pragma once
// Makes permission bits bite for a test that runs as root: while a FileAccessChecked lives, the
// calling thread has no capability to override file permissions, so a folder with mode 0555 is
// read-only for it too. Without root it does nothing (the bits apply anyway).

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace testperm {

class FileAccessChecked {
 public:
  FileAccessChecked() {
    if (::geteuid() != 0) return;
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    header_.pid = 0;
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    const unsigned mask = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);
    lowered[0].effective &= ~mask;
    active_ = ::syscall(SYS_capset, &header_, lowered) == 0;
  }
  ~FileAccessChecked() {
    if (active_) ::syscall(SYS_capset, &header_, saved_);
  }
  FileAccessChecked(const FileAccessChecked&) = delete;
  FileAccessChecked& operator=(const FileAccessChecked&) = delete;

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool active_ = false;
};

}  // namespace testperm
