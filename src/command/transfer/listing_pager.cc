#include "command/transfer/listing_pager.h"

#include <algorithm>
#include <utility>

#include "assist/clock.h"
#include "command/core/log.h"
#include "command/i18n/format.h"

namespace command {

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
    return assist::fail(notAdvancing(bucket_, marker_));
  }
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

ListingPosition nextVersionPosition(const fyr::ListVersionsOutput& page) {
  if (!page.NextKeyMarker.empty() && !page.NextVersionIdMarker.empty() && page.NextVersionIdMarker != "null") {
    return {page.NextKeyMarker, page.NextVersionIdMarker};
  }
  ListingPosition last;
  if (!page.Versions.empty()) last = later(last, {page.Versions.back().Key, page.Versions.back().VersionId});
  if (!page.DeleteMarkers.empty()) {
    last = later(last, {page.DeleteMarkers.back().Key, page.DeleteMarkers.back().VersionId});
  }
  if (!page.CommonPrefixes.empty()) last = later(last, {page.CommonPrefixes.back(), ""});
  return last;
}

ListingPosition nextUploadPosition(const fyr::ListMultipartUploadsOutput& page) {
  if (!page.NextKeyMarker.empty() && !page.NextUploadIdMarker.empty()) {
    return {page.NextKeyMarker, page.NextUploadIdMarker};
  }
  ListingPosition last;
  if (!page.Uploads.empty()) last = later(last, {page.Uploads.back().Key, page.Uploads.back().UploadId});
  if (!page.CommonPrefixes.empty()) last = later(last, {page.CommonPrefixes.back(), ""});
  return last;
}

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
  return lastKey < lastPrefix ? lastPrefix : lastKey;
}

std::optional<assist::Error> walkListing(const reportCommand& task, ListingPager& pager,
                                         const std::function<std::string(int64_t, const std::string&)>& pageLine,
                                         const std::function<void(const fyr::Content&)>& onEntry,
                                         const std::function<std::string(const std::string&)>& endLine) {
  while (!task.isAborted()) {
    auto start = assist::clock().now();
    auto fetched = pager.next();
    if (!fetched) return fetched.error();
    if (!*fetched) return std::nullopt;
    const fyr::ListObjectsOutput& page = **fetched;
    doLog(assist::Level::INFO, pageLine(elapsedMillis(start, assist::clock().now()), page.RequestId));
    for (const fyr::Content& entry : page.Contents) {
      if (task.isAborted()) return std::nullopt;
      onEntry(entry);
    }
    if (pager.done()) {
      doLog(assist::Level::INFO, endLine(pager.lastMarker()));
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace command
