/*
 * Draws the bar either on demand or from a background thread that Start launches and Finish stops.
 * A draw goes from write through render to renderLocked, which copies the bar's values into a
 * State, runs the template over it and fills in the adaptive elements last. mu_ guards the
 * settings and lifecycle fields and is released before the template runs, so elements can call
 * back into the bar; rm_ is held for the whole render and protects the reused State and buffer.
 * Where both are needed, rm_ is taken first. While err_ is set, write puts nothing out.
 */
#include "progressbar/progress_bar.h"

#include <exception>

#include "assist/clock.h"
#include "progressbar/bar_template.h"
#include "progressbar/escape_filter.h"
#include "progressbar/terminal.h"
#include "progressbar/text.h"

namespace progressbar {
namespace {

constexpr auto kDefaultRefreshRate = std::chrono::milliseconds(200);
constexpr int kUnknownWidth = 100;

// any_cast matches the exact type, so a literal passed to Set (a const char*) and a std::string
// are tried separately. Other types give nullopt, which write turns into an empty prefix.
std::optional<std::string> anyString(const std::any& v) {
  if (auto* s = std::any_cast<std::string>(&v)) return *s;
  if (auto* c = std::any_cast<const char*>(&v)) return std::string(*c);
  return std::nullopt;
}

// Removes every adaptive placeholder from line.
void removePlaceholders(std::string& line) {
  for (size_t at = line.find(kAdaptivePlaceholder); at != std::string::npos; at = line.find(kAdaptivePlaceholder, at)) {
    line.erase(at, kAdaptivePlaceholder.size());
  }
}

}  // namespace

ProgressBar::ProgressBar(int64_t total) : total_(total) {}

ProgressBar::~ProgressBar() {
  Finish();
  // Finish does nothing for a bar already finished from its own refresh thread; that thread is
  // still to be joined here before the members go.
  joinRetired();
}

void ProgressBar::joinRetired() {
  std::shared_ptr<Refresh> retired;
  {
    std::unique_lock lock(mu_);
    // The retired thread cannot join itself: it stays for a later call from another thread.
    if (!retired_ || retired_->thread.get_id() == std::this_thread::get_id()) return;
    // Taken out under the lock so that one caller alone joins it. The join waits outside, because
    // the thread's last draw needs mu_.
    retired.swap(retired_);
  }
  if (retired->thread.joinable()) retired->thread.join();
}

std::shared_ptr<ProgressBar> New64(int64_t total) { return std::make_shared<ProgressBar>(total); }

std::shared_ptr<ProgressBar> New(int total) { return New64(total); }

bool ProgressBar::getBoolLocked(const VarKey& k) const {
  auto it = vars_.find(k);
  if (it == vars_.end()) return false;
  auto* b = std::any_cast<bool>(&it->second);
  return b != nullptr && *b;
}

// Needs mu_ held exclusively. Fills in only what is unset, so values from Set win: TerminalOutput
// set to true beforehand gives the "\r" prefix and colour even when the output is a file.
void ProgressBar::configureLocked() {
  if (configured_) return;
  configured_ = true;
  if (!output_) output_ = stderrWriter();
  if (!tmpl_) {
    auto t = getTemplate(kDefaultTemplate);
    if (t) {
      tmpl_ = *t;
      err_.reset();
    } else {
      err_ = t.error();
    }
  }
  if (!vars_.contains(TerminalOutput)) {
    if (auto* file = dynamic_cast<FdWriter*>(output_.get()); file != nullptr && isTerminal(file->fd())) {
      vars_[TerminalOutput] = true;
    }
  }
  bool terminal = getBoolLocked(TerminalOutput);
  if (!vars_.contains(LinePrefix) && terminal) vars_[LinePrefix] = std::string("\r");
  if (!vars_.contains(ColorOutput) && terminal) vars_[ColorOutput] = true;
  if (refreshRate_.count() == 0) refreshRate_ = kDefaultRefreshRate;
  coutput_ = output_;
  // Both writers lead to the same output and are built together, so write can choose between them
  // at each draw from ColorOutput.
  nocoutput_ = std::make_shared<EscapeFilterWriter>(output_);
}

ProgressBar& ProgressBar::Start() {
  // Called before mu_ is taken: it locks mu_ itself, and the thread it waits for may need it too.
  joinRetired();
  std::unique_lock lock(mu_);
  if (finish_) return *this;
  configureLocked();
  finished_ = false;
  // Only a flag, since a render holding just rm_ may still be using state_. The next render builds
  // a new State, whose ids count from 1 again.
  dropState_ = true;
  startTime_ = assist::clock().now();
  if (getBoolLocked(NoRefresh)) return *this;
  auto refresh = std::make_shared<Refresh>();
  finish_ = refresh;
  // mu_ is still held here and the new thread starts by taking it, so neither that thread nor
  // Finish can read refresh->thread before it is assigned.
  refresh->thread = std::thread([this, refresh] { refreshLoop(refresh); });
  return *this;
}

void ProgressBar::refreshLoop(const std::shared_ptr<Refresh>& refresh) {
  std::chrono::nanoseconds rate;
  {
    std::shared_lock lock(mu_);
    // Read once per thread: a rate set while it runs takes effect at the next Start.
    rate = refreshRate_;
  }
  std::unique_lock lock(refresh->mu);
  // The interval is real time: the wait must end early when Finish signals.
  while (!refresh->cv.wait_for(lock, rate, [&] { return refresh->stop; })) {
    // Released while drawing, so that Finish can set stop meanwhile, even when an element calls it
    // from within this very draw.
    lock.unlock();
    write(false);
    lock.lock();
  }
  lock.unlock();
  write(true);
}

ProgressBar& ProgressBar::Finish() {
  std::shared_ptr<Refresh> refresh;
  {
    std::unique_lock lock(mu_);
    if (finished_) return *this;
    // Set before stop is signalled, so that the thread's last draw sees a finished bar.
    finished_ = true;
    refresh = finish_;
  }
  if (!refresh) return *this;
  {
    // Without this lock, stop could change between the loop's check and its wait; the signal would
    // be lost and Finish would wait out a whole interval.
    std::lock_guard lock(refresh->mu);
    refresh->stop = true;
  }
  refresh->cv.notify_all();
  const bool fromRefreshThread = refresh->thread.get_id() == std::this_thread::get_id();
  // Finished from an element on the refresh thread itself: the thread ends after this draw, and
  // the next Start or the destructor joins it.
  if (!fromRefreshThread && refresh->thread.joinable()) refresh->thread.join();
  std::unique_lock lock(mu_);
  if (fromRefreshThread) retired_ = refresh;
  if (finish_ == refresh) finish_.reset();
  return *this;
}

ProgressBar& ProgressBar::Write() {
  bool final;
  {
    std::shared_lock lock(mu_);
    final = finished_;
  }
  write(final);
  return *this;
}

std::string ProgressBar::String() { return render().first; }

// An element must not render its own bar, since rm_ is not recursive. Exceptions end here as err_
// and an empty line; escaping from the refresh thread they would terminate the program.
std::pair<std::string, int> ProgressBar::render() {
  std::lock_guard lock(rm_);
  try {
    return renderLocked();
  } catch (const std::exception& e) {
    SetErr(assist::Error::message(std::string("render panic: ") + e.what()));
  } catch (...) {
    SetErr(assist::Error::message("render panic: unknown failure"));
  }
  return {std::string(), 0};
}

std::pair<std::string, int> ProgressBar::renderLocked() {
  std::shared_ptr<const Template> tmpl;
  {
    std::unique_lock lock(mu_);
    configureLocked();
    if (!state_ || dropState_) {
      state_ = std::make_unique<State>(*this);
      dropState_ = false;
    }
    auto now = assist::clock().now();
    if (startTime_ == TimePoint{}) startTime_ = now;
    state_->id++;
    state_->finished = finished_;
    state_->time = now;
    // The shared copy keeps this template alive if another thread replaces tmpl_ during the
    // render.
    tmpl = tmpl_;
  }
  State& state = *state_;
  // Read after mu_ is released, because Width locks it again.
  state.width = Width();
  state.total = Total();
  state.current = Current();
  state.recalc.clear();
  buf_.clear();
  if (!tmpl) {
    SetErr(assist::Error::message("render panic: no template"));
    return {std::string(), 0};
  }
  if (auto done = tmpl->execute(&state, buf_); !done) {
    state.recalc.clear();
    SetErr(done.error());
    return {std::string(), 0};
  }
  std::string line = buf_;
  if (state.recalc.empty()) return {line, state.width};

  int owed = static_cast<int>(state.recalc.size());
  // Each placeholder counts as one cell per byte. With width 80, two owed elements and 31 other
  // cells, each element gets (80 - 31) / 2 = 24 cells and one is left over.
  int fixed = CellCount(line) - static_cast<int>(kAdaptivePlaceholder.size()) * owed;
  if (state.width - fixed <= 0) {
    removePlaceholders(line);
    line = StripString(line, state.width);
  } else {
    state.adaptiveElWidth = (state.width - fixed) / owed;
    size_t from = 0;
    for (auto& owedText : state.recalc) {
      std::string text = owedText(state);
      size_t at = line.find(kAdaptivePlaceholder, from);
      if (at == std::string::npos) break;
      line.replace(at, kAdaptivePlaceholder.size(), text);
      // The search goes on behind the inserted text, so a placeholder inside an element's own text
      // is not taken for the next element's.
      from = at + text.size();
    }
  }
  state.recalc.clear();
  return {line, state.width};
}

void ProgressBar::write(bool final) {
  auto [line, width] = render();
  if (Err()) return;
  std::shared_ptr<assist::Writer> out;
  std::string prefix;
  bool terminal = false;
  {
    std::shared_lock lock(mu_);
    terminal = getBoolLocked(TerminalOutput);
    if (auto it = vars_.find(LinePrefix); it != vars_.end()) prefix = anyString(it->second).value_or("");
    out = getBoolLocked(ColorOutput) ? coutput_ : nocoutput_;
  }
  if (terminal) {
    // One terminal line per draw: a line wider than the width (no adaptive element took up
    // the slack) would wrap and leave its first part behind on every redraw.
    int cells = CellCount(line);
    // A 72-cell line at width 80 gets 8 spaces, which overwrite what a longer earlier line left
    // there.
    if (cells < width) line.append(static_cast<size_t>(width - cells), ' ');
    if (cells > width) line = StripString(line, width);
  }
  std::string text = prefix + line;
  if (final && prefix == "\r") text += "\n";
  if (out) (void)out->write(text);  // a bar never reports output errors
}

ProgressBar& ProgressBar::Set(const VarKey& k, std::any value) {
  std::unique_lock lock(mu_);
  vars_[k] = std::move(value);
  return *this;
}

std::any ProgressBar::Get(const VarKey& k) const {
  std::shared_lock lock(mu_);
  auto it = vars_.find(k);
  return it == vars_.end() ? std::any() : it->second;
}

bool ProgressBar::GetBool(const VarKey& k) const {
  std::shared_lock lock(mu_);
  return getBoolLocked(k);
}

ProgressBar& ProgressBar::SetWidth(int width) {
  std::unique_lock lock(mu_);
  width_ = width;
  return *this;
}

int ProgressBar::Width() const {
  std::shared_ptr<assist::Writer> out;
  {
    std::shared_lock lock(mu_);
    if (width_ >= 1) return width_;
    out = output_;
  }
  // Before configuration output_ is empty and standard error stands in, the default
  // configureLocked would pick.
  auto* file = dynamic_cast<FdWriter*>(out ? out.get() : stderrWriter().get());
  if (file == nullptr) return kUnknownWidth;
  auto columns = terminalWidth(file->fd());
  return columns ? *columns : kUnknownWidth;
}

ProgressBar& ProgressBar::SetRefreshRate(std::chrono::nanoseconds rate) {
  // Zero marks an unset rate, and a wait of zero or less would redraw without pause.
  if (rate.count() <= 0) return *this;
  std::unique_lock lock(mu_);
  refreshRate_ = rate;
  return *this;
}

ProgressBar& ProgressBar::SetWriter(std::shared_ptr<assist::Writer> out) {
  std::unique_lock lock(mu_);
  output_ = std::move(out);
  // Cleared so that configureLocked rebuilds both writers for the new output; a null one becomes
  // standard error.
  configured_ = false;
  configureLocked();
  return *this;
}

TimePoint ProgressBar::StartTime() const {
  std::shared_lock lock(mu_);
  return startTime_;
}

std::string ProgressBar::Format(int64_t n) const { return GetBool(BytesMode) ? formatBytes(n) : std::to_string(n); }

bool ProgressBar::IsStarted() const {
  std::shared_lock lock(mu_);
  return finish_ != nullptr;
}

ProgressBar& ProgressBar::SetTemplateString(std::string_view text) {
  auto t = getTemplate(text);
  std::unique_lock lock(mu_);
  if (t) {
    tmpl_ = *t;
    err_.reset();
  } else {
    tmpl_.reset();
    err_ = t.error();
  }
  return *this;
}

ProgressBar& ProgressBar::SetTemplate(const ProgressBarTemplate& t) { return SetTemplateString(t.text()); }

ProgressBar& ProgressBar::SetErr(std::optional<assist::Error> err) {
  std::unique_lock lock(mu_);
  err_ = std::move(err);
  return *this;
}

std::optional<assist::Error> ProgressBar::Err() const {
  std::shared_lock lock(mu_);
  return err_;
}

std::string ProgressBar::ProgressElement(State& state, std::span<const std::string> /*args*/) {
  if (state.IsAdaptiveWidth()) SetWidth(state.AdaptiveElWidth());
  return String();
}

std::unique_ptr<ProgressBar::Reader> ProgressBar::NewProxyReader(assist::Reader& source) {
  Set(BytesMode, true);
  // The reader keeps plain pointers to the source and this bar, so both must outlive it.
  return std::make_unique<Reader>(source, *this);
}

assist::Result<size_t> ProgressBar::Reader::read(std::span<char> buf) {
  auto n = source_->read(buf);
  if (n) bar_->Add64(static_cast<int64_t>(*n));
  return n;
}

void ProgressBar::Reader::close() {
  if (auto* closer = dynamic_cast<assist::ReadCloser*>(source_)) closer->close();
}

}  // namespace progressbar
