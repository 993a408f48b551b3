// A test-only program: the real start-up and exit paths with one batch command, "batch", built
// on the transfer layers. It lets the tests run a batch as its own process and interrupt it.
//
//   LUMIRAQ_TEST_CONFIG=cfg batch_child batch -items N [-hold K -readyfd FD [-holdms M]] [-cpd DIR]
//       [shared options]
//
// Every item books one succeeded line in the succeed report. With -readyfd, the items from the
// K-th on (-hold K, default 0) wait until K items are booked, then one byte is written to FD and
// they wait for ever, so the test can interrupt a batch that has booked exactly K items; with
// -holdms they wait M milliseconds more and then book their lines (a signal that does not end
// the run).

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "assist/exit_codes.h"
#include "command/core/config.h"
#include "command/core/console.h"
#include "command/app/init.h"
#include "command/core/option_parser.h"
#include "command/app/registry.h"
#include "command/transfer/transfer.h"
#include "progress/counters.h"

namespace {

class BatchCommand final : public command::transferCommand {
 public:
  BatchCommand() {
    key = "batch";
    skipCheckAkSk = true;
    define = [this](command::OptionParser& fs) {
      init();
      defineBasic(fs);
      fs.intVar(&items_, "items", 0, "");
      fs.intVar(&hold_, "hold", 0, "");
      fs.intVar(&readyFd_, "readyfd", -1, "");
      fs.intVar(&holdMs_, "holdms", -1, "");
      fs.stringVar(&context.folders.checkpointDir, "cpd", "", "");
    };
    action = [this] { return run(); };
  }

 private:
  assist::Status run() {
    if (!prepareOptions()) return assist::fail(assist::InvalidArgsError);
    return ensureOuputAndStartLogger(
        [this] {
          return recursiveAction(
              "", "", [this](concurrent::Pool& pool, progress::SingleBarChan& bar) { return scan(pool, bar); },
              nullptr,
              [this] {
                booking.succeedLogger->doRecord("[item]");
                return booking.recordStart();
              },
              true);
        },
        false);
  }

  command::ScanOutcome scan(concurrent::Pool& pool, progress::SingleBarChan& bar) {
    for (int64_t i = 0; i < items_; ++i) {
      pool.ExecuteFunc([this, &bar, i] { item(i, bar); });
    }
    return {items_, {}};
  }

  void item(int64_t i, progress::SingleBarChan& bar) {
    if (readyFd_ >= 0 && i >= hold_) {
      while (booked_.load() < hold_) ::usleep(1000);
      if (!readyWritten_.exchange(true)) {
        char c = 'r';
        if (::write(static_cast<int>(readyFd_), &c, 1) != 1) std::_Exit(120);
      }
      if (holdMs_ < 0) {
        for (;;) ::pause();
      }
      ::usleep(static_cast<useconds_t>(holdMs_) * 1000);
    }
    booking.succeedLogger->doRecord("item-" + std::to_string(i));
    command::handleResult(true, bar);
    booked_.fetch_add(1);
  }

  int64_t items_ = 0;
  int64_t hold_ = 0;
  int64_t readyFd_ = -1;
  int64_t holdMs_ = -1;
  std::atomic<int64_t> booked_{0};
  std::atomic<bool> readyWritten_{false};
};

}  // namespace

int main(int argc, char** argv) {
  command::blockInterruptSignal();
  if (const char* config = std::getenv("LUMIRAQ_TEST_CONFIG")) command::configFilePath = config;
  std::vector<std::string> args(argv, argv + argc);
  command::RunWith(args, [] {
    command::registerCommand(std::make_shared<BatchCommand>());
    command::sortCommands();
  });
}
