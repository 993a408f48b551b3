#include "command/transfer/listing_pager.h"

#include <utility>

#include "command/i18n/format.h"

namespace command {

ListingPager::ListingPager(PageFetcher fetch, std::string bucket, std::string marker)
    : fetch_(std::move(fetch)), bucket_(std::move(bucket)), marker_(std::move(marker)) {}

assist::Result<std::optional<fyr::ListObjectsOutput>> ListingPager::next() {
  if (done_) return std::optional<fyr::ListObjectsOutput>();
  lastMarker_ = marker_;
  auto page = fetch_(marker_);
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
  marker_ = std::move(next);
  return std::optional<fyr::ListObjectsOutput>(std::move(*page));
}

PageFetcher clientPageFetcher(const fyr::FyrClient& client, fyr::ListObjectsInput input) {
  return [&client, input = std::move(input)](const std::string& marker) mutable {
    input.Marker = marker;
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
