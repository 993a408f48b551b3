/*
 * Turns an error into the status the process exits with and ends the process there. The optional
 * and Status overloads reduce their argument to a pointer, null standing for success, and hand it
 * to the pointer overload, which looks up the status, flushes stdio and exits.
 */
#include "assist/exit_codes.h"

#include <array>
#include <cstdio>
#include <cstdlib>

namespace assist {

const Sentinel FileNotFoundError{"FileNotFoundError"};
const Sentinel TaskNotFoundError{"TaskNotFoundError"};
const Sentinel InvalidArgsError{"InvalidArgsError"};
const Sentinel CheckBucketStatusError{"CheckBucketStatusError"};
const Sentinel InitializingError{"InitializingError"};
const Sentinel ExecutedError{"ExecutedError"};
const Sentinel UnsupportedError{"UnsupportedError"};
const Sentinel UncompeletedError{"UncompeletedError"};
const Sentinel InterruptedError{"InterruptedError"};
const Sentinel EmptyArgsError{"EmptyArgsError"};

int exitCodeOf(const Error* err) {
  if (err == nullptr) return 0;
  // The position gives the status: InvalidArgsError at index 2 yields 3, so reordering or
  // inserting an entry changes what calling scripts see. New values belong at the end.
  const std::array<const Sentinel*, 9> table = {&FileNotFoundError, &TaskNotFoundError, &InvalidArgsError,
                                                &CheckBucketStatusError, &InitializingError, &ExecutedError,
                                                &UnsupportedError, &UncompeletedError, &InterruptedError};
  for (size_t i = 0; i < table.size(); ++i) {
    if (err->is(*table[i])) return static_cast<int>(i) + 1;
  }
  return 255;
}

void CheckErrorAndExit(const Error* err) {
  int code = exitCodeOf(err);
  std::fflush(nullptr);
  std::_Exit(code);
}

void CheckErrorAndExit(const std::optional<Error>& err) { CheckErrorAndExit(err ? &*err : nullptr); }

void CheckErrorAndExit(const Status& status) { CheckErrorAndExit(status ? nullptr : &status.error()); }

}  // namespace assist
