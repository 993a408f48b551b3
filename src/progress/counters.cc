/*
 * Defines the shared counters, constant-initialised so that start-up code can already use them.
 */
#include "progress/counters.h"

namespace progress {

constinit context globalCounters;

}  // namespace progress
