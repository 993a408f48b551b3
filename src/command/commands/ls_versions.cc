// The version listing of ls: every version and delete marker under a prefix, paged like the
// object listing, then printed once as folders, versions and delete markers, with the next
// markers when the limit ended it early, else the total size of the versions.

#include <algorithm>
#include <atomic>
#include <optional>
#include <vector>

#include "assist/exit_codes.h"
#include "assist/hint.h"
#include "command/commands/ls.h"
#include "command/core/client.h"
#include "command/core/console.h"
#include "command/i18n/format.h"
#include "command/task/helpers.h"
#include "command/task/listing.h"
#include "command/transfer/listing_pager.h"

namespace command {

namespace {

constexpr const char* kVersionRow = "%-30s%-40s%-30s%-10s%-20s%-20s";
constexpr const char* kMarkerRow = "%-30s%-40s%-30s%-20s";

}  // namespace

assist::Status lsCommand::listVersions(const std::string& bucket, const std::string& prefix) {
  auto client = storageClient();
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
  VersionsResult all;
  all.folders.reserve(scope.room);
  all.versions.reserve(scope.room);

  std::atomic<int64_t> received{0};
  assist::HintV2 spinner;
  spinner.MessageFunc = [&received] {
    int64_t n = received.load();
    return i18n::format("Listing versioning objects %s", {n > 0 ? "[" + std::to_string(n) + "]" : std::string()});
  };
  spinner.Start();

  const fyr::FyrClient& fyrc = **client;
  PositionPager<fyr::ListVersionsOutput> pager(
      [&fyrc, &input](const ListingPosition& from, int64_t maxEntries) {
        input.KeyMarker = from.key;
        input.VersionIdMarker = from.id;
        if (maxEntries > 0) input.MaxKeys = static_cast<int>(maxEntries);
        return fyrc.ListVersions(&input);
      },
      nextVersionPosition, bucket, {marker, versionIdMarker}, limit);
  std::optional<assist::Error> failed = takeAllPages(pager, [&](const auto& page) {
    received.fetch_add(
        static_cast<int64_t>(page.Versions.size() + page.DeleteMarkers.size() + page.CommonPrefixes.size()));
    VersionsResult split = getVersionsResult(page);
    all.folders.insert(all.folders.end(), split.folders.begin(), split.folders.end());
    all.versions.insert(all.versions.end(), split.versions.begin(), split.versions.end());
    all.deleteMarkers.insert(all.deleteMarkers.end(), split.deleteMarkers.begin(), split.deleteMarkers.end());
  });
  spinner.End();
  if (failed) {
    printError(*failed);
    return assist::fail(assist::UncompeletedError);
  }

  printFolderList(all.folders, bucket);
  int64_t total = 0;
  for (const auto& v : all.versions) total += v.Size;
  if (brief) {
    if (!all.versions.empty()) {
      printLine("Versioning Object list:");
      for (const auto& v : all.versions) printLine("%s", listedUrl(bucket, v.Key));
      printLine("");
    }
    if (!all.deleteMarkers.empty()) {
      printLine("DeleteMarker list:");
      for (const auto& m : all.deleteMarkers) printLine("%s", listedUrl(bucket, m.Key));
      printLine("");
    }
  } else {
    if (!all.versions.empty()) {
      printLine("Versioning Object list:");
      printLine(kVersionRow, "Key", "VersionId", "LastModified", "Size", "StorageClass", "ETag");
      for (const auto& v : all.versions) {
        printLine("%s", listedUrl(bucket, v.Key));
        std::string size = normalizeBytesByBytesFormat(bytesFormat, v.Size);
        bool sizeAlone = size.size() >= 10;
        if (sizeAlone) printLine("%-100s%s", "", size);
        printLine(kVersionRow, "", v.VersionId, listedTime(v.LastModified), sizeAlone ? "" : size,
                  transStorageClassType(v.StorageClass), v.ETag);
        printLine("");
      }
    }
    if (!all.deleteMarkers.empty()) {
      printLine("DeleteMarker list:");
      printLine(kMarkerRow, "Key", "VersionId", "LastModified", "StorageClass");
      for (const auto& m : all.deleteMarkers) {
        printLine("%s", listedUrl(bucket, m.Key));
        printLine(kMarkerRow, "", m.VersionId, listedTime(m.LastModified), transStorageClassType(m.StorageClass));
        printLine("");
      }
    }
  }
  const ListingPosition& next = pager.stoppedAt();
  if (!next.key.empty() || !next.id.empty()) {
    printLine("Next key marker is: %s", next.key);
    printLine("Next version id marker is: %s", next.id);
  } else if (!dir) {
    if (!prefix.empty()) {
      printLine("Total size of prefix [%s] is: %s", prefix, normalizeBytesByBytesFormat(bytesFormat, total));
    } else {
      printLine("Total size of bucket is: %s", normalizeBytesByBytesFormat(bytesFormat, total));
    }
  }
  printLine("Folder number is: %d", static_cast<int64_t>(all.folders.size()));
  printLine("Versioning file number is: %d", static_cast<int64_t>(all.versions.size()));
  printLine("DeleteMarker number is: %d", static_cast<int64_t>(all.deleteMarkers.size()));
  return {};
}

}  // namespace command
