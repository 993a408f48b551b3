#include "command/transfer/listing_pager.h"

#include <algorithm>
#include <utility>

#include "command/i18n/format.h"

namespace command {

ListingPager::ListingPager(PageFetcher fetch, std::string bucket, std::string marker, int64_t keyLimit)
    : fetch_(std::move(fetch)),
      bucket_(std::move(bucket)),
      marker_(std::move(marker)),
      remaining_(keyLimit),
      limited_(keyLimit > 0) {}

assist::Result<std::optional<fyr::ListObjectsOutput>> ListingPager::next() {
  if (done_) return std::optional<fyr::ListObjectsOutput>();
  int64_t maxKeys = 0;
  bool lastPage = false;
  if (limited_) {
    maxKeys = std::min<int64_t>(remaining_, kListPageKeys);
    remaining_ -= maxKeys;
    lastPage = remaining_ <= 0;
  }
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
    return assist::fail(i18n::format("The listing of bucket [%s] did not advance after marker [%s]", {bucket_, marker_}));
  }
  if (lastPage) {
    done_ = true;
    stoppedAt_ = next;
  }
  marker_ = std::move(next);
  return std::optional<fyr::ListObjectsOutput>(std::move(*page));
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

}  // namespace command
