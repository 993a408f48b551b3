#pragma once
// The progress bar handed to a transfer. DefaultSingleBarChan draws a bar (on standard error
// unless given another writer); NilSingleBarChan ignores every call. Counts may be sent from
// any thread, before the bar starts too: they are kept and added when it starts.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "assist/io.h"
#include "progressbar/progress_bar.h"

namespace progress {

class SingleBarChan {
 public:
  virtual ~SingleBarChan() = default;
  // Adds n (negative to take progress back).
  virtual void Send(int n) = 0;
  // Adds n (negative to take progress back).
  virtual void Send64(int64_t n) = 0;
  // Shows values as byte sizes.
  virtual void SetBytes(bool flag) = 0;
  // Sets the bar's template (at once on a running bar).
  virtual void SetTemplate(const std::string& text) = 0;
  // Sets the total; a negative n is ignored.
  virtual void SetTotalCount(int64_t n) = 0;
  // Starts the bar (once).
  virtual void Start() = 0;
  // Finishes a running bar and returns once its final line is drawn.
  virtual void WaitToFinished() = 0;
};

// The channel's template when none was set.
inline constexpr std::string_view kFallbackTemplate = "{{bar . }} {{percent . }} {{speed .}} {{rtime . }}";

// The bar width for a terminal of n columns: 120 from 200 on, 79 from 80 to 199, else n - 1.
int barWidthForColumns(int columns);

class DefaultSingleBarChan final : public SingleBarChan {
 public:
  // A channel that draws on output (standard error when null).
  explicit DefaultSingleBarChan(std::shared_ptr<assist::Writer> output = nullptr) : output_(std::move(output)) {}
  ~DefaultSingleBarChan() override;

  void Send(int n) override { Send64(n); }
  void Send64(int64_t n) override;
  void SetBytes(bool flag) override;
  void SetTemplate(const std::string& text) override;
  void SetTotalCount(int64_t n) override;
  void Start() override;
  void WaitToFinished() override;
  // The bar's value while it runs, else -1.
  int64_t Get() const;
  // Sets the bar's value while it runs.
  void Set(int64_t n);

  // Applied at Start when above 0 (else the engine's 200 ms).
  std::chrono::nanoseconds RefreshRate{0};
  // Applied at Start when above 0 (else the terminal rule of barWidthForColumns).
  int Width = 0;

 private:
  std::shared_ptr<assist::Writer> output_;
  std::atomic<int64_t> totalCount_{0};
  std::string template_;
  bool isBytes_ = false;
  // The running bar, published under barMu_: a Send holds its own reference, so a bar stays
  // valid while any Send that found it still runs.
  std::shared_ptr<progressbar::ProgressBar> currentBar() const;
  void publish(std::shared_ptr<progressbar::ProgressBar> bar);
  mutable std::mutex barMu_;
  std::shared_ptr<progressbar::ProgressBar> bar_;
  std::atomic<int32_t> started_{0};
  std::atomic<int64_t> currentCnt_{0};
  mutable std::mutex lock_;
};

class NilSingleBarChan final : public SingleBarChan {
 public:
  void Send(int) override {}
  void Send64(int64_t) override {}
  void SetBytes(bool) override {}
  void SetTemplate(const std::string&) override {}
  void SetTotalCount(int64_t) override {}
  void Start() override {}
  void WaitToFinished() override {}
};

// A new drawing channel with no template, no total and byte mode off.
std::shared_ptr<DefaultSingleBarChan> NewSingleBarChan();
// The one shared silent channel.
std::shared_ptr<NilSingleBarChan> NewNilSingleBarChan();
// The bar of a transfer for the configuration value "showProgressBar": a new drawing channel
// when it is exactly "true" and standard error is a terminal, else the shared silent one.
std::shared_ptr<SingleBarChan> NewSingleBarChan(std::string_view showProgressBar);

}  // namespace progress
