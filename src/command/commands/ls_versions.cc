// The version listing of ls: every version and delete marker under a prefix, paged like the
// object listing, kept page by page as the lines of three sections, then printed once as
// folders, versions and delete markers, with the next markers when the limit ended it early,
// else the total size of the versions.

#include <atomic>
#include <optional>
#include <string>

#include "assist/escape.h"
#include "assist/exit_codes.h"
#include "assist/hint.h"
#include "command/commands/ls.h"
#include "command/core/console.h"
#include "command/i18n/format.h"
#include "command/task/helpers.h"
#include "command/task/listing.h"
#include "command/transfer/listing_pager.h"

namespace command {

namespace {

// The key column is filled only in the heading: each key is printed on a line of its own, above a
// row whose first field is empty. The first three widths, 30+40+30, add up to 100, and addVersion
// relies on that sum to place a long size, so the two must change together.
constexpr const char* kVersionRow = "%-30s%-40s%-30s%-10s%-20s%-20s";
constexpr const char* kMarkerRow = "%-30s%-40s%-30s%-20s";

}  // namespace

// Pages are collected first and the sections are printed only after the last one, so a failure
// while paging prints the error and none of the rows. Every failure in this method ends in
// UncompeletedError.
assist::Status lsCommand::listVersions(const std::string& bucket, const std::string& prefix) {
  auto client = storage();
  if (!client) {
    printError(client.error());
    return assist::fail(assist::UncompeletedError);
  }
  const ListingScope scope = listingScopeOf(*this, prefix);
  fyr::ListVersionsInput input;
  input.Bucket = bucket;
  input.Prefix = scope.prefix;
  input.Delimiter = scope.delimiter;
  input.RequestPayer = payer;
  ListingSection folders = folderSection();
  ListingSection versions =
      brief ? ListingSection({"Versioning Object list:"}, true)
            : ListingSection({"Versioning Object list:", i18n::format(kVersionRow, {"Key", "VersionId", "LastModified",
                                                                                  "Size", "StorageClass", "ETag"})},
                             false);
  ListingSection markers =
      brief ? ListingSection({"DeleteMarker list:"}, true)
            : ListingSection({"DeleteMarker list:",
                              i18n::format(kMarkerRow, {"Key", "VersionId", "LastModified", "StorageClass"})},
                             false);
  int64_t total = 0;
  auto addVersion = [&](const fyr::Version& v) {
    // Added before the brief branch returns, so a brief listing ends with the same total. Delete
    // markers add nothing to it.
    total += v.Size;
    std::string url = listedUrl(bucket, v.Key);
    if (brief) {
      versions.add({url});
      return;
    }
    std::string size = normalizeBytesByBytesFormat(bytesFormat, v.Size);
    // Nine characters still leave one blank in the 10-wide size column; ten or more would run into
    // the storage class. The size then gets its own line, padded to 100 so that it starts under
    // the Size heading, and the row keeps an empty field so that the later columns stay aligned.
    bool sizeAlone = size.size() >= 10;
    std::string row = i18n::format(kVersionRow, {"", assist::EscapeControls(v.VersionId), listedTime(v.LastModified),
                                                 sizeAlone ? std::string() : size,
                                                 transStorageClassType(v.StorageClass), assist::EscapeControls(v.ETag)});
    if (sizeAlone) {
      versions.add({url, i18n::format("%-100s%s", {"", size}), row, ""});
    } else {
      versions.add({url, row, ""});
    }
  };
  auto addMarker = [&](const fyr::DeleteMarker& m) {
    std::string url = listedUrl(bucket, m.Key);
    if (brief) {
      markers.add({url});
      return;
    }
    markers.add({url,
                 i18n::format(kMarkerRow, {"", assist::EscapeControls(m.VersionId), listedTime(m.LastModified),
                                           transStorageClassType(m.StorageClass)}),
                 ""});
  };

  // Declared before the spinner, whose message function holds a reference to it, so it is
  // destroyed after the spinner. Atomic, because that function may read the count while pages are
  // still being added.
  std::atomic<int64_t> received{0};
  assist::HintV2 spinner;
  spinner.MessageFunc = [&received] {
    // Read once, so the number tested is also the number shown, even if a page arrives in between.
    int64_t n = received.load();
    return i18n::format("Listing versioning objects %s", {n > 0 ? "[" + std::to_string(n) + "]" : std::string()});
  };
  spinner.Start();

  const fyr::FyrClient& fyrc = **client;
  PositionPager<fyr::ListVersionsOutput> pager(
      [&fyrc, &input](const ListingPosition& from, int64_t maxEntries) {
        // One input serves all the pages: only the markers and the page size change, while bucket,
        // prefix and delimiter stay as set above.
        input.KeyMarker = from.key;
        input.VersionIdMarker = from.id;
        // Zero or less leaves MaxKeys as it was.
        if (maxEntries > 0) input.MaxKeys = static_cast<int>(maxEntries);
        return fyrc.ListVersions(&input);
      },
      nextVersionPosition, bucket, {marker, versionIdMarker}, limit);
  std::optional<assist::Error> failed = takeAllPages(pager, [&](const auto& page) {
    received.fetch_add(
        static_cast<int64_t>(page.Versions.size() + page.DeleteMarkers.size() + page.CommonPrefixes.size()));
    VersionsResult split = getVersionsResult(page);
    for (const auto& f : split.folders) folders.add({listedUrl(bucket, f)});
    for (const auto& v : split.versions) addVersion(v);
    for (const auto& m : split.deleteMarkers) addMarker(m);
  });
  spinner.End();
  if (failed) {
    printError(*failed);
    return assist::fail(assist::UncompeletedError);
  }

  // A section that fails to print ends the command, so neither the later sections nor the counts
  // appear.
  for (ListingSection* section : {&folders, &versions, &markers}) {
    if (auto st = section->print(); !st) {
      printError(st.error());
      return assist::fail(assist::UncompeletedError);
    }
  }
  const ListingPosition& next = pager.stoppedAt();
  // One non-empty marker is enough to show both. The total is then left out, because it would
  // cover only the versions received so far.
  if (!next.key.empty() || !next.id.empty()) {
    printLine("Next key marker is: %s", assist::EscapeControls(next.key));
    printLine("Next version id marker is: %s", assist::EscapeControls(next.id));
  } else if (!dir) {
    if (!prefix.empty()) {
      printLine("Total size of prefix [%s] is: %s", assist::EscapeControls(prefix),
                normalizeBytesByBytesFormat(bytesFormat, total));
    } else {
      printLine("Total size of bucket is: %s", normalizeBytesByBytesFormat(bytesFormat, total));
    }
  }
  printLine("Folder number is: %d", folders.entries());
  printLine("Versioning file number is: %d", versions.entries());
  printLine("DeleteMarker number is: %d", markers.entries());
  return {};
}

}  // namespace command
