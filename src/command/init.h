#pragma once
// Start-up and the ways out of the process: Run (configuration file, catalog, registry,
// dispatch), the exit guard that turns the outcome or an escaped failure into one clean-up and
// an exit status, and the interrupt watcher that ends the process with status 9.
//
// SIGINT is blocked in every thread (the mask is set on the main thread before any other thread
// exists and is inherited) and taken by one watcher thread with sigwait, so no work ever runs in
// an asynchronous signal handler.

#include <functional>
#include <string>
#include <vector>

#include "assist/error.h"
#include "command/registry.h"

namespace command {

// Blocks SIGINT in the calling thread and in the threads it starts from now on. Called first
// thing in main, before any thread exists.
void blockInterruptSignal();

// Starts the program with the whole command line (program path first); never returns.
[[noreturn]] void Run(const std::vector<std::string>& argv);
// Run with another registration step in place of initCommands (test programs).
[[noreturn]] void RunWith(const std::vector<std::string>& argv, const std::function<void()>& registerCommands);

// The end-of-run clean-up: the steps added with addCleanupStep in order, then the tool log.
// Harmless when nothing is open; the exit paths run it at most once through cleanOnce.
void doClean();
// Adds a step that doClean runs before it closes the tool log (storage clients, their log).
void addCleanupStep(std::function<void()> step);
// Adds a step that the interrupt watcher runs first when SIGINT arrives (report files).
void addInterruptStep(std::function<void()> step);
// Runs doClean if this caller is the first to claim the clean-once flag; a later caller waits
// until that clean-up has finished, so no line is lost to an early exit.
void cleanOnce();
// True once the interrupt watcher has taken a SIGINT.
bool interruptReceived();

// The interrupt watcher start handed to runCommand: logs the command line and starts the
// watcher thread (once per process).
void watchInterrupt(const std::vector<std::string>& argv, const CommandPtr& cmd);

// The exit guard: reports an escaped failure (failure non-empty: printed, and logged at ERROR
// with the trace), runs the clean-up once and ends the process with the outcome's status; an
// escaped failure with no outcome gives 255.
[[noreturn]] void finishRun(const assist::Status& outcome, const std::string* failure);

}  // namespace command
