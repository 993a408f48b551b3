#pragma once
// The one pager of every object listing: asks for pages of a listing in order, carrying the
// marker from one page to the next. A page marked truncated names the next marker in
// NextMarker; a generic S3 service leaves NextMarker out when no delimiter was asked for, so the
// pager then goes on from the greater of the page's last key and its last common prefix. A
// marker that does not advance would list the same page for ever: the listing ends with an
// error instead.
//
// A pager may also stop after a number of keys (ls -limit): it then asks for pages of at most
// 1000 keys, the last one sized to what is left, and keeps the marker at which a further
// listing would go on.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "assist/error.h"
#include "command/task/report.h"
#include "fyr/client.h"
#include "fyr/output_bucket.h"

namespace command {

// The most keys one listing request asks for.
inline constexpr int kListPageKeys = 1000;

// Asks for the page that follows marker ("" for the first page); maxKeys above 0 is the page
// size of this request, 0 leaves the request's own.
using PageFetcher =
    std::function<assist::Result<fyr::ListObjectsOutput>(const std::string& marker, int64_t maxKeys)>;

class ListingPager {
 public:
  // A pager of the listing fetch serves, starting after marker; bucket names the listing in the
  // error text of a marker that does not advance. keyLimit above 0 ends the listing once that
  // many keys were asked for; 0 or less lists everything.
  ListingPager(PageFetcher fetch, std::string bucket, std::string marker = "", int64_t keyLimit = 0);

  // The next page; nullopt once the listing has ended. A failed request is returned as it came
  // and ends the listing, as does a truncated page whose next marker does not advance.
  assist::Result<std::optional<fyr::ListObjectsOutput>> next();
  // True once the last page was handed out or the listing failed.
  bool done() const { return done_; }
  // The marker the next request would carry (after the last page: the marker it was asked with).
  const std::string& marker() const { return marker_; }
  // The marker of the last page's request.
  const std::string& lastMarker() const { return lastMarker_; }
  // Where the listing would go on when the key limit ended it before the listing's end; empty
  // when every key was listed.
  const std::string& stoppedAt() const { return stoppedAt_; }

 private:
  PageFetcher fetch_;
  std::string bucket_;
  std::string marker_;
  std::string lastMarker_;
  std::string stoppedAt_;
  int64_t remaining_;
  bool limited_;
  bool done_ = false;
};

// A fetcher of input's listing on client (input.Marker is replaced by each page's marker, and
// input.MaxKeys by a page size above 0). The client must outlive the fetcher.
PageFetcher clientPageFetcher(const fyr::FyrClient& client, fyr::ListObjectsInput input);

// The listing of a folder task, walked page by page while task is not aborted: each page is
// fetched on the clock and logged at INFO with pageLine(cost in ms, request id), then onEntry
// runs for its objects in order (stopping at once when the task is aborted meanwhile); once the
// last page was walked, endLine(the marker of its request) is logged at INFO. The error of a
// page that could not be fetched, else none.
std::optional<assist::Error> walkListing(const reportCommand& task, ListingPager& pager,
                                         const std::function<std::string(int64_t, const std::string&)>& pageLine,
                                         const std::function<void(const fyr::Content&)>& onEntry,
                                         const std::function<std::string(const std::string&)>& endLine);

// The marker a truncated page leads to: NextMarker, else the greater of the last key and the
// last common prefix ("" for an empty page).
std::string nextMarkerOf(const fyr::ListObjectsOutput& page);

}  // namespace command
