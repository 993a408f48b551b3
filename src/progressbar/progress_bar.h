#pragma once
// A one-line text progress bar: a value and a total changed atomically from any thread, and a
// refresh thread that renders the bar from a template every refresh interval (200 ms unless
// set) and writes the line to its writer (standard error unless set). On a terminal each line
// starts with "\r", is padded to the width, and the final line ends with "\n".

#include <any>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>

#include "assist/error.h"
#include "assist/io.h"
#include "progressbar/element.h"
#include "progressbar/state.h"
#include "progressbar/template.h"

namespace progressbar {

class ProgressBarTemplate;

// Option keys of a bar, kept in its vars.
enum class key : int { BytesMode = 1, TerminalOutput = 2, NoRefresh = 4, LinePrefix = 8, ColorOutput = 16 };
// Values are byte sizes (formatBytes) instead of plain decimals (bool).
inline constexpr key BytesMode = key::BytesMode;
// The output is a terminal: lines are padded to the width (bool; set by configure).
inline constexpr key TerminalOutput = key::TerminalOutput;
// Start starts no refresh thread; the owner draws with Write (bool).
inline constexpr key NoRefresh = key::NoRefresh;
// Text written before each line ("\r" on a terminal; then the final line ends with "\n").
inline constexpr key LinePrefix = key::LinePrefix;
// Lines keep their colour sequences; otherwise they pass the escape filter (bool).
inline constexpr key ColorOutput = key::ColorOutput;

// Keys of the built-in elements' per-bar objects.
enum class elementKey : int { barObjectKey = 0, speedObjectKey = 1, cycleIndexKey = 2 };

// A key of a bar's vars: an option, an element object, or a free text key read by "string".
using VarKey = std::variant<key, elementKey, std::string>;

// The engine's template when none was set.
inline constexpr std::string_view kDefaultTemplate =
    "{{string . \"prefix\"}}{{counters . }} {{bar . }} {{percent . }} {{speed . }}{{string . \"suffix\"}}";

class ProgressBar final : public Element {
 public:
  // A bar with that total, no template, width 0 (ask the terminal) and no refresh rate yet.
  explicit ProgressBar(int64_t total);
  // Stops a running refresh thread (drawing its final line) and joins it. Never called from the
  // bar's own refresh thread (an element may finish the bar, not destroy it).
  ~ProgressBar() override;
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // Configures the bar and starts its refresh thread; nothing changes while it runs.
  ProgressBar& Start();
  // Marks the bar finished; with a refresh thread, returns once its final line is written.
  ProgressBar& Finish();
  // Draws the bar once (as the final line when finished).
  ProgressBar& Write();
  // The rendered line, not written.
  std::string String();

  int64_t Total() const { return total_.load(); }
  ProgressBar& SetTotal(int64_t n) { total_.store(n); return *this; }
  int64_t Current() const { return current_.load(); }
  ProgressBar& SetCurrent(int64_t n) { current_.store(n); return *this; }
  ProgressBar& Add(int n) { current_.fetch_add(n); return *this; }
  ProgressBar& Add64(int64_t n) { current_.fetch_add(n); return *this; }
  ProgressBar& Increment() { current_.fetch_add(1); return *this; }

  // Stores value under k.
  ProgressBar& Set(const VarKey& k, std::any value);
  // The value under k, or an empty any.
  std::any Get(const VarKey& k) const;
  // True only when the value under k is the boolean true.
  bool GetBool(const VarKey& k) const;

  // The requested width in cells (below 1: ask the terminal at each render).
  ProgressBar& SetWidth(int width);
  // The render width: the requested one, else the output terminal's columns, else 100.
  int Width() const;
  // The refresh interval, when above 0.
  ProgressBar& SetRefreshRate(std::chrono::nanoseconds rate);
  // Replaces the output and configures the bar again for it.
  ProgressBar& SetWriter(std::shared_ptr<assist::Writer> out);
  // The time of the last Start (or of the first render of a bar never started).
  TimePoint StartTime() const;
  // n as a byte size in BytesMode, else in decimal.
  std::string Format(int64_t n) const;
  // True while a refresh thread runs.
  bool IsStarted() const;
  // Compiles text (through the template cache) as the bar's template; a failure leaves no
  // template and keeps the compile error in Err.
  ProgressBar& SetTemplateString(std::string_view text);
  // SetTemplateString with the template's text.
  ProgressBar& SetTemplate(const ProgressBarTemplate& t);
  ProgressBar& SetErr(std::optional<assist::Error> err);
  // The last compile, execution or render error.
  std::optional<assist::Error> Err() const;

  // A bar as an element of another bar: in the adaptive pass it takes the adaptive width.
  std::string ProgressElement(State& state, std::span<const std::string> args) override;

  class Reader;
  // Turns on BytesMode and returns a reader over source (borrowed) whose bytes advance the bar.
  std::unique_ptr<Reader> NewProxyReader(assist::Reader& source);

 private:
  struct Refresh {
    std::mutex mu;
    std::condition_variable cv;
    bool stop = false;
    std::thread thread;
  };

  void configureLocked();
  std::pair<std::string, int> render();
  std::pair<std::string, int> renderLocked();
  void write(bool final);
  void refreshLoop(const std::shared_ptr<Refresh>& refresh);
  // Joins the refresh thread of a bar finished from that thread, once it is another thread's turn.
  void joinRetired();
  bool getBoolLocked(const VarKey& k) const;

  std::atomic<int64_t> current_{0};
  std::atomic<int64_t> total_;
  int width_ = 0;
  mutable std::shared_mutex mu_;
  std::mutex rm_;
  std::map<VarKey, std::any> vars_;
  std::shared_ptr<assist::Writer> output_;
  std::shared_ptr<assist::Writer> coutput_;
  std::shared_ptr<assist::Writer> nocoutput_;
  TimePoint startTime_{};
  std::chrono::nanoseconds refreshRate_{0};
  std::shared_ptr<const Template> tmpl_;
  std::unique_ptr<State> state_;
  bool dropState_ = false;
  std::string buf_;
  std::shared_ptr<Refresh> finish_;
  std::shared_ptr<Refresh> retired_;  // finished from its own thread, not joined yet
  bool finished_ = false;
  bool configured_ = false;
  std::optional<assist::Error> err_;
};

// A reader whose bytes advance a bar.
class ProgressBar::Reader final : public assist::ReadCloser {
 public:
  Reader(assist::Reader& source, ProgressBar& bar) : source_(&source), bar_(&bar) {}
  // Reads from the source and adds what was read to the bar.
  assist::Result<size_t> read(std::span<char> buf) override;
  // Closes the source when it can be closed.
  void close() override;

 private:
  assist::Reader* source_;
  ProgressBar* bar_;
};

// A new bar with that total and default settings.
std::shared_ptr<ProgressBar> New64(int64_t total);
// New64 for an int total.
std::shared_ptr<ProgressBar> New(int total);

}  // namespace progressbar
