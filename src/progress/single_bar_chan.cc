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

void DefaultSingleBarChan::Send64(int64_t n) {
  if (auto bar = bar_.load()) {
    bar->Add64(n);
    return;
  }
  // Before the bar exists, serialise with Start so no count falls between the hand-over of
  // the pending sum and the bar's publication.
  std::lock_guard guard(lock_);
  if (auto bar = bar_.load()) {
    bar->Add64(n);
    return;
  }
  currentCnt_.fetch_add(n);
}

void DefaultSingleBarChan::SetBytes(bool flag) {
  std::lock_guard guard(lock_);
  isBytes_ = flag;
  if (auto bar = bar_.load()) bar->Set(progressbar::BytesMode, flag);
}

void DefaultSingleBarChan::SetTemplate(const std::string& text) {
  std::lock_guard guard(lock_);
  template_ = text;
  if (auto bar = bar_.load()) bar->SetTemplateString(text);
}

void DefaultSingleBarChan::SetTotalCount(int64_t n) {
  if (n < 0) return;
  totalCount_.store(n);
  if (auto bar = bar_.load()) bar->SetTotal(n);
}

void DefaultSingleBarChan::Start() {
  if (bar_.load()) return;
  std::lock_guard guard(lock_);
  if (bar_.load()) return;
  auto bar = progressbar::New64(totalCount_.load());
  if (output_) bar->SetWriter(output_);
  if (RefreshRate.count() > 0) bar->SetRefreshRate(RefreshRate);
  if (Width > 0) {
    bar->SetWidth(Width);
  } else {
    auto* file = dynamic_cast<progressbar::FdWriter*>(output_ ? output_.get() : progressbar::stderrWriter().get());
    if (file != nullptr) {
      if (auto columns = progressbar::terminalWidth(file->fd())) bar->SetWidth(barWidthForColumns(*columns));
    }
  }
  bar->SetTemplateString(template_.empty() ? std::string(kFallbackTemplate) : template_);
  if (isBytes_) bar->Set(progressbar::BytesMode, true);
  bar->Start();
  bar_.store(bar);
  int64_t pending = currentCnt_.load();
  if (pending > 0) bar->Add64(pending);
  started_.store(1);
}

void DefaultSingleBarChan::WaitToFinished() {
  int32_t running = 1;
  if (!started_.compare_exchange_strong(running, 0)) return;
  if (auto bar = bar_.load()) {
    bar->Finish();
    bar_.store(nullptr);
  }
}

int64_t DefaultSingleBarChan::Get() const {
  if (started_.load() != 1) return -1;
  auto bar = bar_.load();
  return bar ? bar->Current() : -1;
}

void DefaultSingleBarChan::Set(int64_t n) {
  if (started_.load() != 1) return;
  if (auto bar = bar_.load()) bar->SetCurrent(n);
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
