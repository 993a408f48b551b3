#pragma once
// A console waiting hint: while the program waits without a progress bar, one line is rewritten
// at a fixed interval with a message followed by one, two or three dots, until End.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "assist/io.h"

namespace assist {

// The process's standard output as a Writer (unbuffered; write errors are reported).
Writer& stdoutWriter();

class HintV2 {
 public:
  // Shown when MessageFunc is not set.
  std::string Message;
  // Time between two redraws; below 1 ns it becomes 1 s at Start.
  std::chrono::nanoseconds Interval{0};
  // Where the hint is drawn (not owned); empty after Start means standard output when it is a
  // terminal, and no drawing at all when it is not.
  std::vector<Writer*> Writers;
  // Written to every writer by End; "\n\n" when empty.
  std::string Terminator;
  // When set, called on the drawing thread at every redraw for the message; it must read shared
  // values safely.
  std::function<std::string()> MessageFunc;

  HintV2() = default;
  // Stops the drawing thread if End was not called (no terminator is written then).
  ~HintV2();
  HintV2(const HintV2&) = delete;
  HintV2& operator=(const HintV2&) = delete;

  // Fills the defaults, appends the non-null `writers` and starts drawing at once; with no writer
  // and a standard output that is no terminal, the hint stays silent (End writes nothing).
  void Start(std::initializer_list<Writer*> writers = {});
  // Stops drawing without waiting for the interval to pass, then writes the terminator; once.
  void End();

 private:
  void run();
  void redraw();

  std::atomic<int32_t> stop_{0};
  std::map<int, std::string> suffixes_;
  int index_ = 0;
  std::thread thread_;
  int lastLength_ = 0;
  std::mutex wakeLock_;
  std::condition_variable wake_;
};

}  // namespace assist
