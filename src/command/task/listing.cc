#include "command/task/listing.h"

#include "assist/sizes.h"
#include "assist/strings.h"
#include "assist/time_util.h"
#include "command/core/account.h"
#include "command/core/config.h"
#include "command/core/console.h"
#include "command/task/helpers.h"

namespace command {

std::string rawBytesText(int64_t count) { return count > 0 ? std::to_string(count) + "B" : "0B"; }

std::string normalizeBytes(int64_t count) {
  return configValue("humanReadableFormat") == "true" ? assist::NormalizeBytes(count) : rawBytesText(count);
}

std::string normalizeBytesByBytesFormat(std::string_view bytesFormat, int64_t count) {
  if (bytesFormat.empty()) return normalizeBytes(count);
  if (bytesFormat == "raw") return rawBytesText(count);
  return assist::NormalizeBytes(count);
}

std::string listedUrl(std::string_view bucket, std::string_view key) {
  return ChangePrefixFromUser("oss://" + std::string(bucket) + "/" + std::string(key));
}

std::string listedTime(const std::optional<fyr::TimePoint>& t) {
  return t ? assist::FormatUtc(*t, "%Y-%m-%dT%H:%M:%SZ") : std::string("0001-01-01T00:00:00Z");
}

void printFolderList(const std::vector<std::string>& folders, std::string_view bucket) {
  if (folders.empty()) return;
  printLine("Folder list:");
  for (const auto& f : folders) printLine("%s", listedUrl(bucket, f));
  printLine("");
}

ObjectsResult getObjectsResult(const fyr::ListObjectsOutput& page) {
  ObjectsResult out;
  out.folders = page.CommonPrefixes;
  for (const auto& c : page.Contents) {
    if (c.Key.ends_with("/")) {
      out.folders.push_back(c.Key);
    } else {
      out.objects.push_back(c);
    }
  }
  return out;
}

VersionsResult getVersionsResult(const fyr::ListVersionsOutput& page) {
  VersionsResult out;
  out.folders = page.CommonPrefixes;
  for (const auto& v : page.Versions) {
    if (v.Key.ends_with("/")) {
      out.folders.push_back(v.Key);
    } else {
      out.versions.push_back(v);
    }
  }
  out.deleteMarkers = page.DeleteMarkers;
  return out;
}

namespace {

constexpr const char* kRow = "%-50s%-30s%-10s%-20s%-20s";

void printObjectRow(const fyr::Content& c, std::string_view bucket, std::string_view bytesFormat) {
  std::string url = listedUrl(bucket, c.Key);
  std::string size = normalizeBytesByBytesFormat(bytesFormat, c.Size);
  std::string modified = listedTime(c.LastModified);
  bool urlAlone = url.size() >= 50 || assist::HasUnicode(url);
  bool sizeAlone = size.size() >= 10;
  if (urlAlone || sizeAlone) printLine("%s", url);
  if (sizeAlone) printLine("%s", std::string(80, ' ') + size);
  printLine(kRow, urlAlone || sizeAlone ? "" : url, modified, sizeAlone ? "" : size,
         transStorageClassType(c.StorageClass), c.ETag);
  printLine("");
}

}  // namespace

void printListObjectsResult(const std::vector<std::string>& folders, const std::vector<fyr::Content>& objects,
                            bool shortFormat, bool delimiter, std::string_view bucket, std::string_view prefix,
                            std::string_view nextMarker, std::string_view bytesFormat) {
  printFolderList(folders, bucket);
  int64_t total = 0;
  if (!objects.empty()) {
    printLine("Object list:");
    if (shortFormat) {
      for (const auto& c : objects) printLine("%s", listedUrl(bucket, c.Key));
      printLine("");
    } else {
      printLine(kRow, "key", "LastModified", "Size", "StorageClass", "ETag");
      for (const auto& c : objects) printObjectRow(c, bucket, bytesFormat);
    }
    for (const auto& c : objects) total += c.Size;
  }
  if (!nextMarker.empty()) {
    printLine("Next marker is: %s", nextMarker);
  } else if (!delimiter) {
    if (!prefix.empty()) {
      printLine("Total size of prefix [%s] is: %s", ChangePrefixFromUser(prefix),
             normalizeBytesByBytesFormat(bytesFormat, total));
    } else {
      printLine("Total size of bucket is: %s", normalizeBytesByBytesFormat(bytesFormat, total));
    }
  }
  printLine("Folder number is: %d", static_cast<int64_t>(folders.size()));
  printLine("File number is: %d", static_cast<int64_t>(objects.size()));
}

}  // namespace command
