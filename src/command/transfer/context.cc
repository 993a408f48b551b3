#include "command/transfer/context.h"

#include "command/core/client.h"
#include "fyr/client.h"

namespace command {

bool FirstWarning::store(std::string_view message) {
  int32_t expected = 0;
  if (!flag_.compare_exchange_strong(expected, 1)) return false;
  warn_.store(std::make_shared<const assist::Error>(assist::Error::message(std::string(message))));
  return true;
}

void FirstWarning::reset() {
  warn_.store(nullptr);
  flag_.store(0);
}

assist::Result<const fyr::FyrClient*> TransferContext::storage() const { return presentClient(client); }

assist::Result<const fyr::FyrClient*> TransferContext::sourceStorage() const { return presentClient(sourceClient); }

std::shared_ptr<ratelimit::RateLimiter> TransferContext::createRateLimiter() const {
  return command::createRateLimiter(settings);
}

}  // namespace command
