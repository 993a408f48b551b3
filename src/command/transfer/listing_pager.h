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
//
// The listings of versions and of multipart uploads go on from a position (a key and a version
// or upload id) instead of a marker, by the same page budget. Servers differ in what they name:
// a truncated page may carry an empty next key or upload id, or the version id "null"; the
// position is then that of the page's last entry.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "assist/error.h"
#include "command/task/item_booking.h"
#include "fyr/client.h"
#include "fyr/output_bucket.h"

namespace command {

// The most keys one listing request asks for.
inline constexpr int kListPageKeys = 1000;

// The page sizes of a listing that may stop after a number of entries.
class PageBudget {
 public:
  // keyLimit above 0 ends the listing once that many entries were asked for; 0 or less lists
  // everything in pages of the service's own size.
  explicit PageBudget(int64_t keyLimit) : remaining_(keyLimit), limited_(keyLimit > 0) {}
  // The page size of the next request (0: the request names none) and whether it is the last.
  int64_t take(bool& lastPage);

 private:
  int64_t remaining_;
  bool limited_;
};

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
  PageBudget budget_;
  bool done_ = false;
};

// The error of a listing whose position did not advance after marker.
std::string notAdvancing(const std::string& bucket, const std::string& marker);

// Where a listing of versions or of multipart uploads goes on: after this key and id.
struct ListingPosition {
  std::string key;
  std::string id;
  bool operator==(const ListingPosition&) const = default;
};

// Pages a listing that goes on from a ListingPosition; nextOf gives the position a truncated
// page leads to. A position that does not change ends the listing with an error.
template <class Page>
class PositionPager {
 public:
  using Fetch = std::function<assist::Result<Page>(const ListingPosition& from, int64_t maxEntries)>;
  using NextOf = ListingPosition (*)(const Page&);

  PositionPager(Fetch fetch, NextOf nextOf, std::string bucket, ListingPosition start, int64_t keyLimit)
      : fetch_(std::move(fetch)), nextOf_(nextOf), bucket_(std::move(bucket)), at_(std::move(start)), budget_(keyLimit) {}

  // The next page; nullopt once the listing has ended. A failed request is returned as it came.
  assist::Result<std::optional<Page>> next() {
    if (done_) return std::optional<Page>();
    bool lastPage = false;
    int64_t maxEntries = budget_.take(lastPage);
    auto page = fetch_(at_, maxEntries);
    if (!page) {
      done_ = true;
      return std::unexpected(page.error());
    }
    if (!page->IsTruncated) {
      done_ = true;
      return std::optional<Page>(std::move(*page));
    }
    ListingPosition next = nextOf_(*page);
    if (next.key.empty() || next == at_) {
      done_ = true;
      return assist::fail(notAdvancing(bucket_, at_.key));
    }
    if (lastPage) {
      done_ = true;
      stoppedAt_ = next;
    }
    at_ = std::move(next);
    return std::optional<Page>(std::move(*page));
  }
  // Where the listing would go on when the limit ended it early; empty when everything was listed.
  const ListingPosition& stoppedAt() const { return stoppedAt_; }

 private:
  Fetch fetch_;
  NextOf nextOf_;
  std::string bucket_;
  ListingPosition at_;
  ListingPosition stoppedAt_;
  PageBudget budget_;
  bool done_ = false;
};

// Hands every page of pager (a ListingPager or a PositionPager) to take, in order, until the
// listing ends; the error that ended it early, if any.
template <class Pager, class Take>
std::optional<assist::Error> takeAllPages(Pager& pager, Take&& take) {
  for (;;) {
    auto page = pager.next();
    if (!page) return page.error();
    if (!*page) return std::nullopt;
    take(**page);
  }
}

// The position a truncated version page leads to: its next key and version id markers, or,
// when either is empty or the version id is "null", its last entry.
ListingPosition nextVersionPosition(const fyr::ListVersionsOutput& page);
// The position a truncated upload page leads to: its next key and upload id markers, or, when
// either is empty, its last entry.
ListingPosition nextUploadPosition(const fyr::ListMultipartUploadsOutput& page);

// A fetcher of input's listing on client (input.Marker is replaced by each page's marker, and
// input.MaxKeys by a page size above 0). The client must outlive the fetcher.
PageFetcher clientPageFetcher(const fyr::FyrClient& client, fyr::ListObjectsInput input);

// Where a listed key stands to the listing that named it.
enum class ListedKey {
  kInside,         // begins with the listed prefix and stays below it
  kOutsidePrefix,  // does not begin with the listed prefix (a folder: does not lie below it)
  kClimbsOut,      // begins with it, but its "." and ".." segments lead out of it
  kOwnOutput,      // lies where the run itself writes
};

// True when key, which begins with prefix, leads out of it by its "." and ".." segments, read
// as a file-system bucket reads a path (empty segments are passed over, so "a//../b" climbs as
// "a/../b" does). When prefix ends inside a name ("dir"), a ".." back to the folder that holds
// that name leads out too: what follows there need not begin with it.
bool climbsOut(const std::string& key, const std::string& prefix);

// The keys a recursive listing may hand to its command. A reply is not trusted with the scope
// it was asked for: a key outside the listed prefix (another folder, another user's base path)
// or climbing out of it is never acted on.
struct ListingBounds {
  std::string bucket;  // names the listing in the log lines of skipped keys
  std::string prefix;  // the prefix asked for
  // Keys beginning with it are the run's own output (a copy whose destination lies inside its
  // own listing): never sources of the same run. Empty for none.
  std::string ownOutput;
  // Climbing keys are handed on all the same, to a step that fails each as an item of its own
  // (a download's mapping of keys onto the disk refuses every such key).
  bool handOnClimbing = false;

  // Where key stands.
  ListedKey judge(const std::string& key) const;
  // Where a common prefix of a delimiter listing stands: a folder below the prefix, so never
  // the prefix itself (a sub-folder that names its own folder would be walked for ever).
  ListedKey judgeFolder(const std::string& folder) const;
  // Drops from page the objects and sub-folders that may not be handed on, each logged: at
  // WARN what the reply should not have named, at INFO the run's own output.
  void keepInside(fyr::ListObjectsOutput& page) const;
};

// The pages of a recursive listing, walked while stopped() is false: each page is fetched on
// the clock and logged at INFO with pageLine(cost in ms, request id), cut to bounds, and handed
// to onPage; once the last page was handed on (and nothing stopped the walk meanwhile),
// endLine(the marker of its request) is logged at INFO. The error of a page that could not be
// fetched, else none. Every listing a command acts on goes through here.
std::optional<assist::Error> walkListingPages(const std::function<bool()>& stopped, ListingPager& pager,
                                              const ListingBounds& bounds,
                                              const std::function<std::string(int64_t, const std::string&)>& pageLine,
                                              const std::function<void(const fyr::ListObjectsOutput&)>& onPage,
                                              const std::function<std::string(const std::string&)>& endLine);

// walkListingPages for a folder task while it is not aborted, onEntry run for the objects of
// each page in order (stopping at once when the task is aborted meanwhile).
std::optional<assist::Error> walkListing(const JobBooking& task, ListingPager& pager, const ListingBounds& bounds,
                                         const std::function<std::string(int64_t, const std::string&)>& pageLine,
                                         const std::function<void(const fyr::Content&)>& onEntry,
                                         const std::function<std::string(const std::string&)>& endLine);

// The marker a truncated page leads to: NextMarker, else the greater of the last key and the
// last common prefix ("" for an empty page).
std::string nextMarkerOf(const fyr::ListObjectsOutput& page);

}  // namespace command
