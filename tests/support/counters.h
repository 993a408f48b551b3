#pragma once
// The process-wide progress counters back at their start values, between the tests of one
// binary (every item a test books adds to them).

#include "progress/counters.h"

namespace testsupport {

// Puts every process-wide counter back to its start value.
inline void resetCounters() {
  auto& c = progress::globalCounters;
  c.TotalCount.store(-1);
  c.TotalStream.store(-1);
  for (auto* n : {&c.SucceedCount, &c.FailedCount, &c.WarningCount, &c.ResumeCount, &c.FinishedCount,
                  &c.FinishedStream, &c.Transaction, &c.EffectiveStream, &c.SucceedStream}) {
    n->store(0);
  }
}

}  // namespace testsupport
