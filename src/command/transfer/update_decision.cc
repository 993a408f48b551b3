/*
 * Turns a failed HEAD into a decision: 404 means transfer, while 408, 503 or an error without a
 * service status means unknown.
 */
#include "command/transfer/update_decision.h"

#include "fyr/error.h"

namespace command {

UpdateDecision updateDecisionOfFailedHead(const assist::Error& err) {
  const auto* fe = err.find<fyr::FyrError>();
  bool refused = fe != nullptr && fe->StatusCode >= 300 && fe->StatusCode < 500 && fe->StatusCode != 408;
  return UpdateDecision{refused, assist::fail(err)};
}

}  // namespace command
