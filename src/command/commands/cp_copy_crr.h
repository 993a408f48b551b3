#pragma once
// The copy branch of cp across regions (crr set, which no option does): the source is read
// through the source region's client and streamed into the destination (transfer/copy/cross_region.h).

#include <string>

#include "assist/error.h"
#include "command/transfer/transfer.h"

namespace command {

// Copies the object (or with -r the prefix) at sourceUrl, read through fyrClientCrr, to
// destinationUrl (both mapped). Refusals are printed and come back as exit-code errors
// (InvalidArgsError, InitializingError, CheckBucketStatusError); a failed copy is ExecutedError,
// a batch with a failure UncompeletedError.
assist::Status doCopyCrr(transferCommand& c, const std::string& sourceUrl, const std::string& destinationUrl);

}  // namespace command
