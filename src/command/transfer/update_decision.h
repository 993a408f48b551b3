#pragma once
// The answer of an update test (-u), which every engine gives the same shape.

#include "assist/error.h"

namespace command {

// The answer of an update test (-u): whether to transfer, and the error that led to it.
struct UpdateDecision {
  bool needed = false;
  assist::Status error;
};

// The update tests' reading of a failed HEAD: a refusal with a service status from 300 to 499
// other than 408 means the transfer is to go on; any other failure leaves the state unknown.
UpdateDecision updateDecisionOfFailedHead(const assist::Error& err);

}  // namespace command
