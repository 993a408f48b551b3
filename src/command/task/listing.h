#pragma once
// Size texts of reports, metrics and result lines, and the printing of an object listing for
// the listing commands (which page through, collect folders and objects, then print once).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fyr/output_bucket.h"

namespace command {

// The plain size text: the count and "B", "0B" for 0 and below.
std::string rawBytesText(int64_t count);
// The human-readable size text (NormalizeBytes) when configMap's "humanReadableFormat" is
// exactly "true", else the plain text.
std::string normalizeBytes(int64_t count);
// By a listing's bytes format: "" follows the configuration, "raw" the plain text, anything
// else the human-readable text.
std::string normalizeBytesByBytesFormat(std::string_view bytesFormat, int64_t count);

// A listed key as the user sees it: ChangePrefixFromUser of "oss://", the bucket, "/" and key.
std::string listedUrl(std::string_view bucket, std::string_view key);
// A listed time as year-month-day "T" hours:minutes:seconds "Z" (the zero time when absent).
std::string listedTime(const std::optional<fyr::TimePoint>& t);

// "Folder list:", the folders' URLs and an empty line; nothing when there are no folders.
void printFolderList(const std::vector<std::string>& folders, std::string_view bucket);

// The folders and objects of a listing.
struct ObjectsResult {
  std::vector<std::string> folders;
  std::vector<fyr::Content> objects;
};
// The page's common prefixes, then the keys ending in "/", as folders; every other entry as an
// object; each in reply order.
ObjectsResult getObjectsResult(const fyr::ListObjectsOutput& page);

// The folders, versions and delete markers of a version listing.
struct VersionsResult {
  std::vector<std::string> folders;
  std::vector<fyr::Version> versions;
  std::vector<fyr::DeleteMarker> deleteMarkers;
};
// The page's common prefixes, then the version keys ending in "/", as folders; every other
// version as a version; every delete marker as one; each in reply order.
VersionsResult getVersionsResult(const fyr::ListVersionsOutput& page);

// Prints a collected listing: "Folder list:" with the folders, "Object list:" with the objects
// (the short form: one URL a line; else the table of key, LastModified, Size, StorageClass and
// ETag), then "Next marker is: %s" when the listing stopped early, else the total size (left
// out for a folder-by-folder listing), then the folder and file numbers. Every URL is shown in
// the user's form; every size follows bytesFormat.
void printListObjectsResult(const std::vector<std::string>& folders, const std::vector<fyr::Content>& objects,
                            bool shortFormat, bool delimiter, std::string_view bucket, std::string_view prefix,
                            std::string_view nextMarker, std::string_view bytesFormat);

}  // namespace command
