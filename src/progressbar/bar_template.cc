/*
 * Makes bars from a stored template text; Start64 goes through New, so the template is set before
 * the bar starts.
 */
#include "progressbar/bar_template.h"

namespace progressbar {

std::shared_ptr<ProgressBar> ProgressBarTemplate::New(int64_t total) const {
  auto bar = New64(total);
  bar->SetTemplate(*this);
  return bar;
}

std::shared_ptr<ProgressBar> ProgressBarTemplate::Start64(int64_t total) const {
  auto bar = New(total);
  bar->Start();
  return bar;
}

}  // namespace progressbar
