/*
 * Sends a whole file as one PutObject, with the length taken from request.info and the body read
 * through UploadBody. The caller's bar and limiter are used when given, else the function makes
 * its own; the source is compared with request.info once the request has succeeded.
 */
#include "command/transfer/upload/small.h"

#include <memory>

#include "command/core/misc.h"
#include "command/transfer/shared.h"
#include "command/transfer/upload/body.h"
#include "command/transfer/upload/multipart.h"
#include "fyr/client.h"
#include "fyr/trait_reader.h"
#include "progress/single_bar_chan.h"

namespace command {

ItemOutcome uploadSmallFile(const TransferContext& x, const UploadRequest& request, const ItemChannel& channel) {
  const int64_t size = request.info.st_size;
  std::shared_ptr<progress::SingleBarChan> bar = channel.bar;
  std::shared_ptr<progress::SingleBarChan> ownBar;
  if (!bar && size > 0) {
    ownBar = newSingleFileBar(x.settings, size);
    bar = ownBar;
  }
  std::shared_ptr<ratelimit::RateLimiter> limiter = channel.limiter ? channel.limiter : x.createRateLimiter();

  // Both possible bodies are declared at this level because input.Body only points to one of them
  // during PutObject.
  fyr::MemoryReader empty("");
  std::unique_ptr<UploadBody> body;
  if (size > 0) {
    auto opened = UploadBody::open(request.filePath, 0, size, bar, limiter, x.settings);
    if (!opened) return ItemOutcome::failure(opened.error());
    body = std::move(*opened);
  }

  auto client = x.storage();
  if (!client) return ItemOutcome::failure(client.error());
  fyr::PutObjectInput input;
  input.Bucket = request.bucket;
  input.Key = request.key;
  if (request.metadata) input.Metadata = *request.metadata;
  input.ContentLength = size;
  input.RequestPayer = x.payer();
  input.Body = body ? body->reader() : static_cast<assist::Reader*>(&empty);

  // Started after the last early return, so each Start is followed by WaitToFinished, also when
  // the request fails.
  if (ownBar) ownBar->Start();
  auto out = (*client)->PutObject(&input);
  if (ownBar) ownBar->WaitToFinished();
  if (!out) return ItemOutcome::failure(out.error());
  // The abort flag is null: a single request has no sibling parts to stop.
  if (auto changed =
          checkSourceChangedForUpload(x.settings, request.filePath, size, request.info.st_mtim.tv_sec, nullptr);
      !changed) {
    return ItemOutcome::failure(wrapWithRequestId(&changed.error(), out->RequestId));
  }
  ItemOutcome r;
  r.requestId = out->RequestId;
  r.status = out->StatusCode;
  return r;
}

}  // namespace command
