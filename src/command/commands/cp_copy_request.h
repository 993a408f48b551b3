#pragma once
// The steps the copy branches of cp share, within one region or across two: the request read
// from the command and both paths, the refusal of nested folders, and the destination key of a
// single object.

#include <string>

#include "assist/error.h"
#include "command/transfer/transfer.h"
#include "command/transfer/copy/copy.h"

namespace command {

// Fills request from the command's attributes (kept in attributes, which request points into)
// and the two mapped paths. Refusals are printed and come back as InvalidArgsError.
assist::Status prepareCopyRequest(transferCommand& c, const std::string& sourceUrl, const std::string& destinationUrl,
                                  RequestAttributes& attributes, CopyRequest& request);

// True, after printing the refusal, when one folder path holds the other.
bool copyFoldersNested(const std::string& sourceUrl, const std::string& destinationUrl);

// Completes the destination key of a single object from the source's last element when it is
// empty or ends in "/"; InvalidArgsError, printed, when the source key is empty.
assist::Status completeCopyDestinationKey(CopyRequest& request);

}  // namespace command
