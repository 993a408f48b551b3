#include "command/transfer/context.h"

#include "command/core/client.h"
#include "fyr/client.h"

namespace command {

assist::Result<const fyr::FyrClient*> TransferContext::storage() const { return presentClient(client); }

assist::Result<const fyr::FyrClient*> TransferContext::sourceStorage() const { return presentClient(sourceClient); }

std::shared_ptr<ratelimit::RateLimiter> TransferContext::createRateLimiter() const {
  return command::createRateLimiter(settings);
}

}  // namespace command
