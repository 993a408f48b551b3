#pragma once
// The download branch of cp: one object to a file or into a folder, or with -r a whole prefix
// into a folder, with the confirmations, the optional report files and the exit-code errors.

#include <string>

#include "assist/error.h"
#include "command/transfer/transfer.h"

namespace command {

// Downloads cloudUrl (mapped, "oss://bucket/key") to localPath (as typed). Failures are printed
// and come back as exit-code errors (InvalidArgsError, FileNotFoundError, CheckBucketStatusError,
// ExecutedError, UncompeletedError); a declined folder question is no error.
assist::Status doDownload(transferCommand& c, const std::string& cloudUrl, const std::string& localPath);

}  // namespace command
