#pragma once
// The mv command: moves one object, or with -r every object under a prefix, from one cloud path
// to another in the account's bucket. On a bucket with the file-system feature the service
// renames (one request for a whole folder when nothing is filtered); elsewhere the service
// copies and the source is deleted afterwards (transfer/move/move.h, transfer/move/dir.h).

#include "command/core/command.h"
#include "command/transfer/transfer.h"

namespace command {

class mvCommand : public transferCommand {};

// The mv command record (key "mv"), with its options, action and help.
CommandPtr initMv();

}  // namespace command
