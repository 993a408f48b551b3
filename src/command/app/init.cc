#include "command/app/init.h"

#include <execinfo.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <thread>

#include "assist/exit_codes.h"
#include "command/core/config.h"
#include "command/core/lifecycle.h"
#include "command/core/console.h"
#include "command/i18n/catalog.h"
#include "command/core/log.h"
#include "progress/custom_elements.h"

namespace command {

namespace {

std::atomic<bool> watcherStarted{false};

std::string stackTrace() {
  void* frames[64];
  int n = ::backtrace(frames, 64);
  std::string out;
  char** names = ::backtrace_symbols(frames, n);
  for (int i = 0; i < n; ++i) {
    out += names != nullptr ? names[i] : "?";
    out += '\n';
  }
  std::free(names);
  if (!out.empty()) out.pop_back();  // the caller's line ends it
  return out;
}

// The signals that end a run through the watcher: Ctrl-C, kill's default (what timeout, service
// managers and job schedulers send) and a closed terminal. Any of them the process was started
// with ignored (nohup, a shell's trap '' or background job) stays ignored: it is left out, and
// so never blocked, and the system keeps dropping it.
sigset_t endingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
        current.sa_handler == SIG_IGN) {
      continue;
    }
    sigaddset(&set, sig);
  }
  return set;
}

void watcherLoop(CommandPtr cmd) {
  const sigset_t set = endingSignals();
  int sig = 0;
  while (sigwait(&set, &sig) != 0) {
  }
  runInterruptSteps();
  if (auto* tr = dynamic_cast<const taskRecorder*>(cmd.get())) tr->printTaskId();
  cleanOnce();
  assist::CheckErrorAndExit(assist::Status(assist::fail(assist::InterruptedError)));
}

}  // namespace

void blockInterruptSignal() {
  const sigset_t set = endingSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void watchInterrupt(const std::vector<std::string>& argv, const CommandPtr& cmd) {
  logUserInput(argv, cmd);
  if (watcherStarted.exchange(true)) return;
  // The mask is inherited by every thread started after this point; threads started before it
  // (none in a normal run) are covered by main's own blockInterruptSignal.
  blockInterruptSignal();
  std::thread(watcherLoop, cmd).detach();
}

void finishRun(const assist::Status& outcome, const std::string* failure) {
  if (failure != nullptr) {
    std::string trace = stackTrace();
    printLine("Unexpect error, please collect the logs and contact our support, %v", *failure);
    printLine("%s", trace);
    if (isToolLogOpen()) {
      doLog(assist::Level::ERROR, *failure);
      doLog(assist::Level::ERROR, stackTrace());
    }
  }
  cleanOnce();
  if (failure != nullptr && outcome) assist::CheckErrorAndExit(assist::Status(assist::fail("unexpected failure")));
  assist::CheckErrorAndExit(outcome);
}

void RunWith(const std::vector<std::string>& argv, const std::function<void()>& registerCommands) {
  blockInterruptSignal();
  // The configuration file with every known key; nothing else is set up yet.
  if (auto st = InitConfigFile(GetDefaultConfig(), true); !st) {
    printError(st.error());
    assist::CheckErrorAndExit(assist::Status(assist::fail(assist::InitializingError)));
  }
  // The process-wide pseudo-random source.
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  // The catalog; English until a command loads the configuration.
  i18n::SetI18nStrings();
  setCurrentLanguage();
  // From here on every way out passes through finishRun.
  assist::Status outcome;
  try {
    // The bar elements in their plain look (no configuration is loaded yet).
    progress::InitCustomizeElements(false);
    // The registry.
    registerCommands();
    if (argv.size() < 2) {
      usage();
      outcome = assist::fail(assist::InvalidArgsError);
    } else {
      std::vector<std::string> words(argv.begin() + 1, argv.end());
      outcome = runCommand(words, [&argv](const CommandPtr& cmd) { watchInterrupt(argv, cmd); });
    }
  } catch (const std::exception& e) {
    std::string what = e.what();
    finishRun(outcome, &what);
  } catch (...) {
    std::string what = "unknown exception";
    finishRun(outcome, &what);
  }
  finishRun(outcome, nullptr);
}

void Run(const std::vector<std::string>& argv) { RunWith(argv, initCommands); }

}  // namespace command
