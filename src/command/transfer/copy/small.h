#pragma once
// The copy of one object in one request. Within one region a CopyObject: the service writes the
// destination, no data passes through the program. Across regions a GET of the source through
// the source region's client (the context's sourceClient) streamed into a PutObject on the
// destination, with the engine's retries ("maxRetryCount"), since a streamed body cannot be sent
// again by the storage client; a retried attempt first takes back the bytes it counted.

#include <memory>

#include "command/task/helpers.h"
#include "command/task/item_step.h"
#include "command/transfer/context.h"
#include "command/transfer/copy/copy.h"

namespace command {

// One CopyObject: "COPY" keeps the source's metadata; with -meta pairs "REPLACE" gives the
// destination the pairs merged with the source's metadata. The request is pinned to the
// source's ETag (sendPinnedCopy): a source overwritten since fails the copy with "Source object
// [%s] in your bucket changed during the copy". With "checkSourceChange" a source changed or
// gone meanwhile fails the copy (the destination stays written). Advances bar (may be null) by
// the size or by one request.
ItemOutcome copySmallObject(const TransferContext& x, const CopyRequest& request, const MetaContext& source,
                            progress::SingleBarChan* bar);

// The cross-region copy in one request, with its retries: the source's size is checked with a
// HEAD first; the GET is pinned with "If-Match" to the source's ETag. channel's bar and limiter
// may be null (the copy then draws its own bar, in bytes, and makes its limiter); its mode is
// not used.
ItemOutcome copySmallObjectCrrWithRetry(const TransferContext& x, const CopyRequest& request, const MetaContext& source,
                                        const ItemChannel& channel);

}  // namespace command
