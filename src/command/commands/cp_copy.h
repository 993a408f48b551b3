#pragma once
// The copy branch of cp: both arguments are cloud paths, and the service copies server-side.
// One object goes through the copy engine's copyObject (the destination key completed from the
// source's last element when it is empty or ends in "/"; report files only with -fr); with -r
// every object under a prefix goes through copyDir as one task with its report files.

#include <string>

#include "assist/error.h"
#include "command/transfer/transfer.h"

namespace command {

// Copies the object (or with -r the prefix) at sourceUrl to destinationUrl, both mapped
// ("oss://bucket/key"). Refusals are printed and come back as exit-code errors
// (InvalidArgsError, CheckBucketStatusError, InitializingError); a failed copy is ExecutedError,
// a batch with a failure UncompeletedError.
assist::Status doCopy(transferCommand& c, const std::string& sourceUrl, const std::string& destinationUrl);

}  // namespace command
