// The multipart-upload listing of ls: every unfinished multipart upload under a prefix, paged
// like the object listing, kept page by page as the lines of two sections, then printed once as
// folders and uploads, with the next markers when the limit ended it early. There is no total
// size: an unfinished upload has none yet.

#include <atomic>
#include <optional>
#include <vector>

#include "assist/escape.h"
#include "assist/exit_codes.h"
#include "assist/hint.h"
#include "assist/strings.h"
#include "command/commands/ls.h"
#include "command/core/console.h"
#include "command/i18n/format.h"
#include "command/task/helpers.h"
#include "command/task/listing.h"
#include "command/transfer/listing_pager.h"

namespace command {

namespace {

constexpr const char* kUploadRow = "%-50s%-30s%-20s%-20s";

// The folders and uploads of an upload listing.
struct UploadsResult {
  std::vector<std::string> folders;
  std::vector<fyr::Upload> uploads;
};

// The page's common prefixes, then the upload keys ending in "/", as folders; every other
// upload as an upload; each in reply order.
UploadsResult getUploadsResult(const fyr::ListMultipartUploadsOutput& page) {
  UploadsResult out;
  out.folders = page.CommonPrefixes;
  for (const auto& u : page.Uploads) {
    if (u.Key.ends_with("/")) {
      out.folders.push_back(u.Key);
    } else {
      out.uploads.push_back(u);
    }
  }
  return out;
}

}  // namespace

assist::Status lsCommand::listMultipartUploads(const std::string& bucket, const std::string& prefix) {
  auto client = storage();
  if (!client) {
    printError(client.error());
    return assist::fail(assist::UncompeletedError);
  }
  const ListingScope scope = listingScopeOf(*this, prefix);
  fyr::ListMultipartUploadsInput input;
  input.Bucket = bucket;
  input.Prefix = scope.prefix;
  input.Delimiter = scope.delimiter;
  input.RequestPayer = payer;
  ListingSection folders = folderSection();
  ListingSection uploads =
      brief ? ListingSection({"Upload list:"}, true)
            : ListingSection({"Upload list:", i18n::format(kUploadRow, {"Key", "Initiated", "StorageClass", "UploadId"})},
                             false);
  auto addUpload = [&](const fyr::Upload& u) {
    std::string url = listedUrl(bucket, u.Key);
    std::string id = assist::EscapeControls(u.UploadId);
    if (brief) {
      uploads.add({url + " " + id});
      return;
    }
    bool urlAlone = url.size() >= 50 || assist::HasUnicode(url);
    std::string row = i18n::format(kUploadRow, {urlAlone ? std::string() : url, listedTime(u.Initiated),
                                                transStorageClassType(u.StorageClass), id});
    if (urlAlone) {
      uploads.add({url, row, ""});
    } else {
      uploads.add({row, ""});
    }
  };

  std::atomic<int64_t> received{0};
  assist::HintV2 spinner;
  spinner.MessageFunc = [&received] { return i18n::format("Listing multipart uploads [%d]", {received.load()}); };
  spinner.Start();

  const fyr::FyrClient& fyrc = **client;
  PositionPager<fyr::ListMultipartUploadsOutput> pager(
      [&fyrc, &input](const ListingPosition& from, int64_t maxEntries) {
        input.KeyMarker = from.key;
        input.UploadIdMarker = from.id;
        if (maxEntries > 0) input.MaxUploads = static_cast<int>(maxEntries);
        return fyrc.ListMultipartUploads(&input);
      },
      nextUploadPosition, bucket, {marker, uploadIdMarker}, limit);
  std::optional<assist::Error> failed = takeAllPages(pager, [&](const auto& page) {
    received.fetch_add(static_cast<int64_t>(page.Uploads.size() + page.CommonPrefixes.size()));
    UploadsResult split = getUploadsResult(page);
    for (const auto& f : split.folders) folders.add({listedUrl(bucket, f)});
    for (const auto& u : split.uploads) addUpload(u);
  });
  spinner.End();
  if (failed) {
    printError(*failed);
    return assist::fail(assist::UncompeletedError);
  }

  for (ListingSection* section : {&folders, &uploads}) {
    if (auto st = section->print(); !st) {
      printError(st.error());
      return assist::fail(assist::UncompeletedError);
    }
  }
  const ListingPosition& next = pager.stoppedAt();
  if (!next.key.empty() || !next.id.empty()) {
    printLine("Next keyMarker is: %s", assist::EscapeControls(next.key));
    printLine("Next uploadIdMarker is: %s", assist::EscapeControls(next.id));
  }
  printLine("Folder number is: %d", folders.entries());
  printLine("Upload number is: %d", uploads.entries());
  return {};
}

}  // namespace command
