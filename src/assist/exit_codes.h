#pragma once
// The exit-code error values and the single exit point that maps an error to the process status.
// The values are recognised only by identity: an error with the same text, or one that wraps
// a value, maps to 255.

#include <optional>

#include "assist/error.h"

namespace assist {

extern const Sentinel FileNotFoundError;       // exit status 1
extern const Sentinel TaskNotFoundError;       // 2
extern const Sentinel InvalidArgsError;        // 3
extern const Sentinel CheckBucketStatusError;  // 4
extern const Sentinel InitializingError;       // 5
extern const Sentinel ExecutedError;           // 6
extern const Sentinel UnsupportedError;        // 7
extern const Sentinel UncompeletedError;       // 8
extern const Sentinel InterruptedError;        // 9
// A command line that names no argument where a command has an action for that case; it has no
// exit status of its own (255 when it ever reaches the exit point).
extern const Sentinel EmptyArgsError;

// The exit status of err: 0 for nullptr, 1..9 for the values above (by identity), else 255.
int exitCodeOf(const Error* err);

// Ends the process at once with exitCodeOf(err). Only stdio buffers are flushed; static
// destructors do not run (other threads may still be working), so the caller closes logs and
// connections first.
[[noreturn]] void CheckErrorAndExit(const Error* err);
// The same for an optional error (empty = no error).
[[noreturn]] void CheckErrorAndExit(const std::optional<Error>& err);
// The same for the outcome of a step.
[[noreturn]] void CheckErrorAndExit(const Status& status);

}  // namespace assist
