/*
 * Gives a transfer context its in-memory task state, and hands out its clients and rate limiter
 * through shared helpers.
 */
#include "command/transfer/context.h"

#include "command/core/client.h"
#include "fyr/client.h"

namespace command {

struct TaskState::Own {
  // Stays declared before booking, which is constructed from a reference to it.
  std::atomic<int64_t> budget{0};
  JobBooking booking{budget};
  FolderScan scan;
  FirstWarning warning;
  BucketVersions versions;
};

TaskState::TaskState() : TaskState(std::make_shared<Own>()) {}

// own_ is the first member, so it is set before the references are bound into it.
TaskState::TaskState(std::shared_ptr<Own> own)
    : own_(std::move(own)),
      booking(own_->booking),
      scan(own_->scan),
      warning(own_->warning),
      versions(own_->versions) {}

assist::Result<const fyr::FyrClient*> TransferContext::storage() const { return presentClient(client); }

assist::Result<const fyr::FyrClient*> TransferContext::sourceStorage() const { return presentClient(sourceClient); }

std::shared_ptr<ratelimit::RateLimiter> TransferContext::createRateLimiter() const {
  return command::createRateLimiter(settings);
}

}  // namespace command
