#include "command/transfer/context.h"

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

namespace {

assist::Result<const fyr::FyrClient*> present(const fyr::FyrClient* client) {
  if (client) return client;
  return assist::fail("the storage client is not initialised");
}

}  // namespace

assist::Result<const fyr::FyrClient*> TransferContext::storage() const { return present(client); }

assist::Result<const fyr::FyrClient*> TransferContext::sourceStorage() const { return present(sourceClient); }

std::shared_ptr<ratelimit::RateLimiter> TransferContext::newRateLimiter() const {
  return command::newRateLimiter(settings);
}

}  // namespace command
