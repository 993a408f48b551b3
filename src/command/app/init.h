#pragma once
// Start-up and the ways out of the process: Run (configuration file, catalog, registry,
// dispatch), the exit guard that turns the outcome or an escaped failure into one clean-up and
// an exit status, and the interrupt watcher that ends the process with status 9. The clean-up
// and interrupt steps themselves live in core/lifecycle.h.
//
// SIGINT, SIGTERM and SIGHUP, each unless the process was started with it ignored, are blocked
// in every thread (the mask is set on the main thread before any other thread exists and is
// inherited) and taken by one watcher thread with sigwait, so no work ever runs in an
// asynchronous signal handler and each ends the run as Ctrl-C does.

#include <functional>
#include <string>
#include <vector>

#include "assist/error.h"
#include "command/app/registry.h"
#include "command/core/lifecycle.h"

namespace command {

// Blocks the signals the interrupt watcher takes (SIGINT, SIGTERM, SIGHUP; not one the process
// was started with ignored) in the calling thread and in the threads it starts from now on.
// Called first thing in main, before any thread exists.
void blockInterruptSignal();

// Starts the program with the whole command line (program path first); never returns.
[[noreturn]] void Run(const std::vector<std::string>& argv);
// Run with another registration step in place of initCommands (test programs).
[[noreturn]] void RunWith(const std::vector<std::string>& argv, const std::function<void()>& registerCommands);

// The interrupt watcher start handed to runCommand: logs the command line and starts the
// watcher thread (once per process).
void watchInterrupt(const std::vector<std::string>& argv, const CommandPtr& cmd);

// The exit guard: reports an escaped failure (failure non-empty: printed, and logged at ERROR
// with the trace), runs the clean-up once and ends the process with the outcome's status; an
// escaped failure with no outcome gives 255.
[[noreturn]] void finishRun(const assist::Status& outcome, const std::string* failure);

}  // namespace command
