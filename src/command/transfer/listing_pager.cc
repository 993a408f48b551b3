/*
 * Turns a marker-based listing into a sequence of pages and decides which of their entries a
 * caller may see. ListingPager asks its fetcher for a page, works out the next marker and refuses
 * one that does not move forward; walkListingPages then filters the page through ListingBounds and
 * passes it on until the listing ends, fails or is stopped. The marker is taken before the filter
 * runs, so dropped entries cannot disturb the paging. The position helpers do the same marker work
 * for listings of versions and multipart uploads.
 */
#include "command/transfer/listing_pager.h"

#include <algorithm>
#include <utility>

#include "assist/clock.h"
#include "assist/escape.h"
#include "command/core/log.h"
#include "command/i18n/format.h"

namespace command {

// Returns the size to ask for, or 0 when there is no limit, which clientPageFetcher takes as
// "leave MaxKeys as it is". With kListPageKeys + 1 keys remaining, the first call gives
// kListPageKeys and the second gives 1 and sets lastPage. The full size is deducted even if the
// page comes back shorter.
int64_t PageBudget::take(bool& lastPage) {
  lastPage = false;
  if (!limited_) return 0;
  int64_t size = std::min<int64_t>(remaining_, kListPageKeys);
  remaining_ -= size;
  lastPage = remaining_ <= 0;
  return size;
}

std::string notAdvancing(const std::string& bucket, const std::string& marker) {
  return i18n::format("The listing of bucket [%s] did not advance after marker [%s]", {bucket, marker});
}

ListingPager::ListingPager(PageFetcher fetch, std::string bucket, std::string marker, int64_t keyLimit)
    : fetch_(std::move(fetch)), bucket_(std::move(bucket)), marker_(std::move(marker)), budget_(keyLimit) {}

// Gives an empty optional once the pager is done. Every failure also ends it, so a caller that
// asks again after an error gets the empty optional and not a second request.
assist::Result<std::optional<fyr::ListObjectsOutput>> ListingPager::next() {
  if (done_) return std::optional<fyr::ListObjectsOutput>();
  bool lastPage = false;
  int64_t maxKeys = budget_.take(lastPage);
  lastMarker_ = marker_;
  auto page = fetch_(marker_, maxKeys);
  if (!page) {
    done_ = true;
    return std::unexpected(page.error());
  }
  if (!page->IsTruncated) {
    done_ = true;
    return std::optional<fyr::ListObjectsOutput>(std::move(*page));
  }
  std::string next = nextMarkerOf(*page);
  // Keys come in byte order, so a marker that is not past the last one lists the same page again.
  if (next.empty() || next <= marker_) {
    done_ = true;
    // The page just fetched is dropped with this error, since going on could repeat the same
    // request without end.
    return assist::fail(notAdvancing(bucket_, marker_));
  }
  // Reached only for a truncated reply, so stoppedAt_ is set just when the key limit ended the
  // listing while more keys remained.
  if (lastPage) {
    done_ = true;
    stoppedAt_ = next;
  }
  marker_ = std::move(next);
  return std::optional<fyr::ListObjectsOutput>(std::move(*page));
}

namespace {

// The greater of two positions by key (the first on equal keys).
const ListingPosition& later(const ListingPosition& a, const ListingPosition& b) { return b.key > a.key ? b : a; }

}  // namespace

// The reply's own markers are used only as a pair and when the version id is not "null". Otherwise
// the position is the greatest last key of the three lists: versions ending at "a/3", delete
// markers at "a/5" and prefixes at "a/4/" give "a/5". A page without entries gives an empty
// position.
ListingPosition nextVersionPosition(const fyr::ListVersionsOutput& page) {
  if (!page.NextKeyMarker.empty() && !page.NextVersionIdMarker.empty() && page.NextVersionIdMarker != "null") {
    return {page.NextKeyMarker, page.NextVersionIdMarker};
  }
  ListingPosition last;
  // later may return a reference to the temporary built here, so its result has to be copied
  // within the same statement.
  if (!page.Versions.empty()) last = later(last, {page.Versions.back().Key, page.Versions.back().VersionId});
  if (!page.DeleteMarkers.empty()) {
    last = later(last, {page.DeleteMarkers.back().Key, page.DeleteMarkers.back().VersionId});
  }
  if (!page.CommonPrefixes.empty()) last = later(last, {page.CommonPrefixes.back(), ""});
  return last;
}

// Needs both markers as well; failing that, it falls back to the later of the last upload and the
// last common prefix, the latter with an empty upload id.
ListingPosition nextUploadPosition(const fyr::ListMultipartUploadsOutput& page) {
  if (!page.NextKeyMarker.empty() && !page.NextUploadIdMarker.empty()) {
    return {page.NextKeyMarker, page.NextUploadIdMarker};
  }
  ListingPosition last;
  if (!page.Uploads.empty()) last = later(last, {page.Uploads.back().Key, page.Uploads.back().UploadId});
  if (!page.CommonPrefixes.empty()) last = later(last, {page.CommonPrefixes.back(), ""});
  return last;
}

// The fetcher holds client by reference, so client must outlive it. Its own copy of input persists
// between calls: the marker is replaced each time, while a MaxKeys once set stays until a later
// positive value.
PageFetcher clientPageFetcher(const fyr::FyrClient& client, fyr::ListObjectsInput input) {
  return [&client, input = std::move(input)](const std::string& marker, int64_t maxKeys) mutable {
    input.Marker = marker;
    if (maxKeys > 0) input.MaxKeys = static_cast<int>(maxKeys);
    return client.ListObjects(&input);
  };
}

std::string nextMarkerOf(const fyr::ListObjectsOutput& page) {
  if (!page.NextMarker.empty()) return page.NextMarker;
  std::string lastKey = page.Contents.empty() ? std::string() : page.Contents.back().Key;
  std::string lastPrefix = page.CommonPrefixes.empty() ? std::string() : page.CommonPrefixes.back();
  // Keys and common prefixes are two lists of one ordered page, so the greater end is where it
  // stopped: "a/x" and "a/y/" give "a/y/". With both lists empty the result is empty, which the
  // pager reports as not advancing.
  return lastKey < lastPrefix ? lastPrefix : lastKey;
}

// Walks the key's segments after the prefix's last slash and keeps a depth that must not fall
// below the floor. For prefix "a/b/" the key "a/b/c/../d" goes 1, 0, 1 and stays inside, while
// "a/b/../x" leaves at once. For prefix "a/lo" the floor is 1, so "a/log/../x" leaves but
// "a/log/y/../z" does not.
bool climbsOut(const std::string& key, const std::string& prefix) {
  // Depth is counted from the folder that holds the prefix's last name; a prefix that ends
  // inside a name stays inside only while that name's segment is not left again.
  const size_t slash = prefix.rfind('/');
  const size_t from = slash == std::string::npos ? 0 : slash + 1;
  const bool insideName = from < prefix.size();
  const int floor = insideName ? 1 : 0;
  int depth = 0;
  bool first = true;
  // Clamped because substr throws when the start lies beyond the end of a key shorter than the
  // prefix's folder.
  std::string_view rest = std::string_view(key).substr(std::min(from, key.size()));
  for (;;) {
    const size_t end = rest.find('/');
    const std::string_view seg = rest.substr(0, end);
    if (first && insideName) {
      if (seg == "." || seg == "..") return true;
      depth = 1;
    } else if (seg == "..") {
      if (depth <= floor) return true;
      // Empty segments and "." reach neither this step nor the increment, so "//" and "/./" leave
      // the depth unchanged.
      --depth;
    } else if (!seg.empty() && seg != ".") {
      ++depth;
    }
    first = false;
    if (end == std::string_view::npos) return false;
    rest.remove_prefix(end + 1);
  }
}

ListedKey ListingBounds::judge(const std::string& key) const {
  if (!key.starts_with(prefix)) return ListedKey::kOutsidePrefix;
  if (climbsOut(key, prefix)) return ListedKey::kClimbsOut;
  // An empty ownOutput has to be excluded first, because every key starts with the empty string
  // and would be judged as own output.
  if (!ownOutput.empty() && key.starts_with(ownOutput)) return ListedKey::kOwnOutput;
  return ListedKey::kInside;
}

ListedKey ListingBounds::judgeFolder(const std::string& folder) const {
  // A sub-folder must be strictly longer than the prefix: if listing "a/" named "a/" again, a
  // folder walk would queue the same listing over and over. A key equal to the prefix is still
  // accepted by judge.
  if (folder.size() <= prefix.size()) return ListedKey::kOutsidePrefix;
  return judge(folder);
}

namespace {

// Logs why the listed key (a sub-folder with folder) is not handed on; false for one that is.
bool skipped(const ListingBounds& bounds, ListedKey verdict, bool folder, const std::string& name) {
  const char* what = folder ? "folder" : "key";
  // Listed names may hold control characters, which are escaped so that they cannot break up a log
  // line.
  const std::string shown = assist::EscapeControls(name);
  const std::string listed = assist::EscapeControls(bounds.prefix);
  switch (verdict) {
    case ListedKey::kInside:
      return false;
    case ListedKey::kOutsidePrefix:
      doLog(assist::Level::WARN,
            i18n::format(folder ? "Skip the folder [%s] in the bucket [%s], it does not lie below the listed prefix [%s]"
                                : "Skip the key [%s] in the bucket [%s], it does not begin with the listed prefix [%s]",
                         {shown, bounds.bucket, listed}));
      return true;
    case ListedKey::kClimbsOut:
      if (bounds.handOnClimbing) return false;
      doLog(assist::Level::WARN,
            i18n::format("Skip the %s [%s] in the bucket [%s], its \".\" or \"..\" segments lead out of the listed prefix [%s]",
                         {what, shown, bounds.bucket, listed}));
      return true;
    case ListedKey::kOwnOutput:
      doLog(assist::Level::INFO, i18n::format("Skip the %s [%s] in the bucket [%s], it lies under [%s] where this task writes",
                                              {what, shown, bounds.bucket, assist::EscapeControls(bounds.ownOutput)}));
      return true;
  }
  return true;
}

}  // namespace

// Edits the page in place, so a page may reach its consumer with both lists empty.
void ListingBounds::keepInside(fyr::ListObjectsOutput& page) const {
  std::erase_if(page.Contents,
                [this](const fyr::Content& entry) { return skipped(*this, judge(entry.Key), false, entry.Key); });
  std::erase_if(page.CommonPrefixes,
                [this](const std::string& folder) { return skipped(*this, judgeFolder(folder), true, folder); });
}

// Returns an error only when a fetch fails. A stop and a regular end both give nullopt, so a
// caller that must tell them apart has to check its stop condition itself.
std::optional<assist::Error> walkListingPages(const std::function<bool()>& stopped, ListingPager& pager,
                                              const ListingBounds& bounds,
                                              const std::function<std::string(int64_t, const std::string&)>& pageLine,
                                              const std::function<void(const fyr::ListObjectsOutput&)>& onPage,
                                              const std::function<std::string(const std::string&)>& endLine) {
  while (!stopped()) {
    auto start = assist::clock().now();
    auto fetched = pager.next();
    if (!fetched) return fetched.error();
    if (!*fetched) return std::nullopt;
    fyr::ListObjectsOutput& page = **fetched;
    doLog(assist::Level::INFO, pageLine(elapsedMillis(start, assist::clock().now()), page.RequestId));
    // The pager has taken its next marker from the page as the service sent it.
    bounds.keepInside(page);
    onPage(page);
    // Checked again before the end line, so a walk stopped during onPage does not log that the
    // listing finished.
    if (stopped()) return std::nullopt;
    if (pager.done()) {
      doLog(assist::Level::INFO, endLine(pager.lastMarker()));
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<assist::Error> walkListing(const JobBooking& task, ListingPager& pager, const ListingBounds& bounds,
                                         const std::function<std::string(int64_t, const std::string&)>& pageLine,
                                         const std::function<void(const fyr::Content&)>& onEntry,
                                         const std::function<std::string(const std::string&)>& endLine) {
  return walkListingPages(
      [&task] { return task.isAborted(); }, pager, bounds, pageLine,
      [&](const fyr::ListObjectsOutput& page) {
        for (const fyr::Content& entry : page.Contents) {
          // Leaves only this page's callback; walkListingPages then sees the same abort and ends
          // the walk. Common prefixes are not passed to onEntry.
          if (task.isAborted()) return;
          onEntry(entry);
        }
      },
      endLine);
}

}  // namespace command
