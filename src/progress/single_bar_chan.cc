/*
 * Drives one progress bar from many threads. Until Start publishes a bar, Send64 gathers counts in
 * currentCnt_; afterwards counts go straight to the bar. lock_ puts Start, the settings that use
 * it and early sends in sequence, while barMu_ guards just the bar pointer, so a send on a running
 * bar never waits for Start's work. WaitToFinished finishes the bar and withdraws it, and the
 * destructor calls it as well.
 */
#include "progress/single_bar_chan.h"

#include <unistd.h>

#include "progressbar/terminal.h"

namespace progress {

int barWidthForColumns(int columns) {
  if (columns >= 200) return 120;
  if (columns >= 80) return 79;
  return columns - 1;
}

DefaultSingleBarChan::~DefaultSingleBarChan() { WaitToFinished(); }

std::shared_ptr<progressbar::ProgressBar> DefaultSingleBarChan::currentBar() const {
  std::lock_guard guard(barMu_);
  return bar_;
}

void DefaultSingleBarChan::publish(std::shared_ptr<progressbar::ProgressBar> bar) {
  std::lock_guard guard(barMu_);
  bar_ = std::move(bar);
}

void DefaultSingleBarChan::Send64(int64_t n) {
  if (auto bar = currentBar()) {
    bar->Add64(n);
    return;
  }
  // Before the bar exists, serialise with Start so no count falls between the hand-over of
  // the pending sum and the bar's publication.
  std::lock_guard guard(lock_);
  // Looked up again under lock_, because Start may have published a bar while this call waited.
  if (auto bar = currentBar()) {
    bar->Add64(n);
    return;
  }
  currentCnt_.fetch_add(n);
}

void DefaultSingleBarChan::SetBytes(bool flag) {
  // With lock_ held, Start sees the flag either before building the bar or not at all; in the
  // second case the bar is already published and gets it here.
  std::lock_guard guard(lock_);
  isBytes_ = flag;
  if (auto bar = currentBar()) bar->Set(progressbar::BytesMode, flag);
}

void DefaultSingleBarChan::SetTemplate(const std::string& text) {
  std::lock_guard guard(lock_);
  template_ = text;
  if (auto bar = currentBar()) bar->SetTemplateString(text);
}

void DefaultSingleBarChan::SetTotalCount(int64_t n) {
  if (n < 0) return;
  totalCount_.store(n);
  if (auto bar = currentBar()) bar->SetTotal(n);
}

void DefaultSingleBarChan::Start() {
  if (currentBar()) return;
  std::lock_guard guard(lock_);
  // A second caller that waited on lock_ finds the first caller's bar here and leaves it alone.
  if (currentBar()) return;
  auto bar = progressbar::New64(totalCount_.load());
  if (output_) bar->SetWriter(output_);
  if (RefreshRate.count() > 0) bar->SetRefreshRate(RefreshRate);
  if (Width > 0) {
    bar->SetWidth(Width);
  } else {
    // Just an FdWriter has a descriptor to measure; with another kind of writer no width is set
    // here.
    auto* file = dynamic_cast<progressbar::FdWriter*>(output_ ? output_.get() : progressbar::stderrWriter().get());
    if (file != nullptr) {
      if (auto columns = progressbar::terminalWidth(file->fd())) bar->SetWidth(barWidthForColumns(*columns));
    }
  }
  bar->SetTemplateString(template_.empty() ? std::string(kFallbackTemplate) : template_);
  if (isBytes_) bar->Set(progressbar::BytesMode, true);
  bar->Start();
  // Published before the pending sum is read. Early sends need lock_, which is still held, so none
  // can add to currentCnt_ after the load; they find the bar once they get the lock.
  publish(bar);
  int64_t pending = currentCnt_.load();
  if (pending > 0) bar->Add64(pending);
  // Set last, so Get answers -1 and Set does nothing until the pending counts are in the bar.
  started_.store(1);
}

void DefaultSingleBarChan::WaitToFinished() {
  int32_t running = 1;
  // The exchange lets one caller through per start, so the destructor's call after an explicit one
  // returns here.
  if (!started_.compare_exchange_strong(running, 0)) return;
  if (auto bar = currentBar()) {
    bar->Finish();
    publish(nullptr);
  }
}

int64_t DefaultSingleBarChan::Get() const {
  if (started_.load() != 1) return -1;
  auto bar = currentBar();
  return bar ? bar->Current() : -1;
}

void DefaultSingleBarChan::Set(int64_t n) {
  if (started_.load() != 1) return;
  if (auto bar = currentBar()) bar->SetCurrent(n);
}

std::shared_ptr<DefaultSingleBarChan> NewSingleBarChan() { return std::make_shared<DefaultSingleBarChan>(); }

std::shared_ptr<NilSingleBarChan> NewNilSingleBarChan() {
  static const auto shared = std::make_shared<NilSingleBarChan>();
  return shared;
}

std::shared_ptr<SingleBarChan> NewSingleBarChan(std::string_view showProgressBar) {
  if (showProgressBar == "true" && progressbar::isTerminal(STDERR_FILENO)) return NewSingleBarChan();
  return NewNilSingleBarChan();
}

}  // namespace progress
