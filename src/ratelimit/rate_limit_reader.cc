/*
 * Paces a borrowed source by paying for bytes out of a private balance of tokens, which is topped
 * up from the shared limiter when it runs short. Pulling through read pays before the source is
 * asked; pushing through drainTo pays for each piece of a chunk before the next sink sees it. Both
 * go through pass, the one place that reserves and sleeps.
 */
#include "ratelimit/rate_limit_reader.h"

#include <algorithm>
#include <chrono>

#include "assist/clock.h"

namespace ratelimit {
namespace {

// The shortest sleep of a reader short of tokens, and so the least a reservation covers.
constexpr std::chrono::milliseconds kLeastWait{10};

}  // namespace

RateLimitReader::~RateLimitReader() {
  // Unused tokens would otherwise stay charged to the readers that share the limiter.
  if (limiter_) limiter_->GiveBack(balance_);
}

// With a rate of 1000000, ample capacity, unknown length and steps of 4096, the first two calls
// reserve 4096 each. The third reserves 8192, the fourth lives off the balance, and the fifth
// reaches the 10 ms limit of 10000.
void RateLimitReader::pass(int64_t count) {
  if (balance_ < count) {
    // A stream that goes on doubles its block up to 10 ms of the rate; a short one reserves
    // what it reads.
    int64_t block = std::min(limiter_->rate() * kLeastWait.count() / 1000, std::max(passed_, count));
    if (length_ >= 0) block = std::min(block, length_ - passed_ - balance_);
    // The block must at least cover what the balance lacks, even past the stated length. It must
    // not exceed the capacity, because Reserve takes no more than that and the balance would then
    // count tokens never taken.
    block = std::min(std::max(block, count - balance_), limiter_->capacity());
    const std::chrono::nanoseconds wait = limiter_->Reserve(block);
    balance_ += block;
    // The tokens are already taken, perhaps as debt, so they may be used only after this sleep.
    if (wait.count() > 0) assist::clock().sleepFor(std::max<std::chrono::nanoseconds>(wait, kLeastWait));
  }
  balance_ -= count;
  passed_ += count;
}

assist::Result<size_t> RateLimitReader::read(std::span<char> buf) {
  if (!limiter_ || buf.empty()) return source_->read(buf);
  // The floor of 1 keeps the clamp's bounds in order.
  const int64_t most = std::max<int64_t>(1, limiter_->capacity());
  const int64_t want = std::clamp<int64_t>(static_cast<int64_t>(buf.size()), 1, most);
  pass(want);
  return source_->read(buf.first(static_cast<size_t>(want)));
}

assist::Status RateLimitReader::drainTo(assist::ChunkSink& sink, std::span<char> scratch) {
  if (!limiter_) return source_->drainTo(sink, scratch);
  // Stands between the source and the caller's sink. It lives on this stack frame and refers to
  // both, so it serves for this one call.
  struct Paced final : assist::ChunkSink {
    RateLimitReader& reader;
    assist::ChunkSink& next;
    Paced(RateLimitReader& r, assist::ChunkSink& n) : reader(r), next(n) {}
    assist::Status take(std::span<const char> chunk) override {
      // A chunk beyond the capacity could never be granted whole: it passes in pieces.
      const size_t most = static_cast<size_t>(std::max<int64_t>(1, reader.limiter_->capacity()));
      while (!chunk.empty()) {
        const size_t n = std::min(chunk.size(), most);
        reader.pass(static_cast<int64_t>(n));
        if (auto st = next.take(chunk.first(n)); !st) return st;
        chunk = chunk.subspan(n);
      }
      return {};
    }
  } paced(*this, sink);
  return source_->drainTo(paced, scratch);
}

assist::Status RateLimitReaderV2::Reset() {
  auto* again = dynamic_cast<assist::IRepeatable*>(source_);
  if (again == nullptr) return assist::fail(UnsupportResetError);
  auto st = again->Reset();
  // Only the count restarts, so the length limit fits the new run. The balance stays, as those
  // tokens are still paid for.
  if (st) restart();
  return st;
}

std::unique_ptr<RateLimitReader> NewRateLimitReaderWithLimiter(assist::Reader& source,
                                                               std::shared_ptr<RateLimiter> limiter,
                                                               int64_t length) {
  return std::make_unique<RateLimitReader>(source, std::move(limiter), length);
}

std::unique_ptr<RateLimitReaderV2> NewRateLimitReaderWithLimiterV2(assist::Reader& source,
                                                                   std::shared_ptr<RateLimiter> limiter,
                                                                   int64_t length) {
  return std::make_unique<RateLimitReaderV2>(source, std::move(limiter), length);
}

}  // namespace ratelimit
