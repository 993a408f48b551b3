#include "assist/hint.h"

#include <unistd.h>

#include <cerrno>

#include "assist/sys_error.h"
#include "assist/terminal.h"

namespace assist {
namespace {

class FdWriter final : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  Status write(std::span<const char> data) override {
    while (!data.empty()) {
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(sysError("write", "/dev/stdout", errno));
      data = data.subspan(static_cast<size_t>(n));
    }
    return {};
  }

 private:
  int fd_;
};

void writeText(Writer* w, const std::string& text) { (void)w->write(std::span<const char>(text.data(), text.size())); }

}  // namespace

Writer& stdoutWriter() {
  static FdWriter out(STDOUT_FILENO);
  return out;
}

HintV2::~HintV2() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lk(wakeLock_);
    stop_.store(1);
  }
  wake_.notify_all();
  thread_.join();
}

void HintV2::Start(std::initializer_list<Writer*> writers) {
  if (thread_.joinable()) return;
  if (suffixes_.empty()) suffixes_ = {{0, "."}, {1, ".."}, {2, "..."}};
  if (Interval < std::chrono::nanoseconds(1)) Interval = std::chrono::seconds(1);
  for (Writer* w : writers) {
    if (w != nullptr) Writers.push_back(w);
  }
  if (Writers.empty()) {
    // Redrawn lines are for a terminal: in a file or a pipe (ls > file) they would stay among the
    // output as clutter, so there the hint is not drawn at all, nor ended by its terminator.
    if (!IsTerminal(STDOUT_FILENO)) {
      stop_.store(1);
      return;
    }
    Writers.push_back(&stdoutWriter());
  }
  thread_ = std::thread([this] { run(); });
}

void HintV2::End() {
  {
    std::lock_guard lk(wakeLock_);
    int32_t running = 0;
    if (!stop_.compare_exchange_strong(running, 1)) return;
  }
  // The drawing thread sleeps on the condition, so it ends now rather than after its interval.
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  const std::string terminator = Terminator.empty() ? std::string("\n\n") : Terminator;
  for (Writer* w : Writers) writeText(w, terminator);
}

void HintV2::run() {
  std::unique_lock lk(wakeLock_);
  while (stop_.load() != 1) {
    lk.unlock();
    redraw();
    lk.lock();
    wake_.wait_for(lk, Interval, [&] { return stop_.load() == 1; });
  }
}

void HintV2::redraw() {
  std::string line = MessageFunc ? MessageFunc() : Message;
  line += suffixes_[index_ % 3];
  for (Writer* w : Writers) {
    if (lastLength_ > 0) writeText(w, "\r" + std::string(static_cast<size_t>(lastLength_), ' '));
    writeText(w, "\r" + line);
  }
  lastLength_ = static_cast<int>(line.size());
  ++index_;
}

}  // namespace assist
