#pragma once
// The ways a run ends, shared by every layer: the end-of-run clean-up (steps added by whoever
// opened something that must be flushed or closed) and the steps an interrupt runs first. The
// start-up code (app/init) owns the interrupt watcher and the exit guard that call these.

#include <functional>
#include <string>

namespace command {

// The end-of-run clean-up: the steps added with addCleanupStep in order, then the tool log.
// Harmless when nothing is open; the exit paths run it at most once through cleanOnce.
void doClean();
// Adds a step that doClean runs before it closes the tool log (storage clients, their log).
void addCleanupStep(std::function<void()> step);
// Adds a step that the interrupt watcher runs first when a signal it takes arrives (SIGINT,
// SIGTERM or SIGHUP: report files).
void addInterruptStep(std::function<void()> step);
// Marks path as a file the run keeps only while it works on it (the temporary file of a
// download in flight, the lock file of a checkpoint): the exit's cleanOnce removes it unless
// keepAtExit came first, so an interrupt, which ends the process without unwinding the workers,
// leaves none behind.
void removeAtExit(const std::string& path);
// Takes path off removeAtExit's list (its owner removed it, or keeps it from now on).
void keepAtExit(const std::string& path);
// Runs doClean, then removes the files of removeAtExit, if this caller is the first to claim the
// clean-once flag; a later caller waits until that clean-up has finished, so no line is lost to
// an early exit.
void cleanOnce();
// True once the interrupt watcher has taken a signal.
bool interruptReceived();
// Marks the run as interrupted and runs the interrupt steps in the order they were added (the
// interrupt watcher calls it once, before it prints the task id and cleans up).
void runInterruptSteps();

}  // namespace command
