#pragma once
// share-ls: lists what an authorization code gives access to, page by page through the access
// URL (no keys of its own, no account step), printed as ls prints a listing.

#include <cstdint>
#include <string>

#include "assist/error.h"
#include "command/commands/share.h"

namespace command {

class shareLsCommand : public shareCommand {
 public:
  bool shortFormat = false;  // -s
  bool dir = false;          // -d: one folder level
  std::string marker;        // -marker
  std::string bytesFormat;   // -bf: "human-readable" or "raw"
  std::string prefix;        // -prefix; empty: the authorized prefix
  int64_t limit = 0;         // -limit; 0 or less lists everything
};

// The share-ls command record.
CommandPtr initShareLs();

// The size of the next page for the entries still to list (0 or less: no limit): at most 1000,
// and whether the limit ends the listing with that page. remaining is lowered accordingly.
struct PageSize {
  int64_t size = 1000;
  bool last = false;
};
PageSize nextPageSize(int64_t& remaining);

}  // namespace command
