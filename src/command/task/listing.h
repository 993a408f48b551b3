#pragma once
// Size texts of reports, metrics and result lines, and the output of the listing commands:
// each page's folders and objects go into sections that keep their lines (ListingSection), and
// the sections are printed in order once the listing has ended, so a failed page prints nothing
// and the output is the same however the listing was paged.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assist/error.h"
#include "command/task/listing_spool.h"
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

// A listed key as the user sees it: ChangePrefixFromUser of "oss://", the bucket, "/" and key,
// in the escaped form of names (assist::EscapeControls), so a key holding a line feed shows on
// one line.
std::string listedUrl(std::string_view bucket, std::string_view key);
// A listed time as year-month-day "T" hours:minutes:seconds "Z" (the zero time when absent).
std::string listedTime(const std::optional<fyr::TimePoint>& t);

// Asks the allocator to keep 4 MiB above the top of the heap when memory is freed: a listing
// frees each page's reply and entries before the next page comes, and handing that memory back
// to the system only to fault it in again took a third of a long listing's CPU. Process-wide.
void keepFreedPageMemory();

// One titled part of a listing's output ("Folder list:", "Object list:", ...): its opening
// lines (the title, a table's header), then every entry's lines, then an empty line when
// closingBlank; nothing at all while it has no entry. The entries' lines wait in a LineSpool
// until print.
class ListingSection {
 public:
  ListingSection(std::vector<std::string> opening, bool closingBlank, size_t memoryBytes = kSpoolMemoryBytes);
  // Adds one entry, shown on lines.
  void add(std::initializer_list<std::string_view> lines);
  void add(std::span<const std::string> lines);
  // The number of entries added.
  int64_t entries() const { return entries_; }
  // Prints the section; the error of reading its lines back (printed as far as they were read).
  assist::Status print();

 private:
  std::vector<std::string> opening_;
  bool closingBlank_;
  LineSpool lines_;
  int64_t entries_ = 0;
};

// The "Folder list:" section: one URL a line, then an empty line.
ListingSection folderSection(size_t memoryBytes = kSpoolMemoryBytes);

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

// The output of an object listing, fed page by page: "Folder list:" with the folders, "Object
// list:" with the objects (the short form: one URL a line; else the table of key,
// LastModified, Size, StorageClass and ETag), then "Next marker is: %s" when the listing
// stopped early, else the total size (left out for a folder-by-folder listing), then the folder
// and file numbers. Every URL is shown in the user's form; every size follows bytesFormat.
class ObjectListingOutput {
 public:
  ObjectListingOutput(bool shortFormat, bool delimiter, std::string bucket, std::string prefix,
                      std::string bytesFormat, size_t memoryBytes = kSpoolMemoryBytes);
  // Adds a page's entries, split as getObjectsResult splits them.
  void addPage(const fyr::ListObjectsOutput& page);
  // Adds one folder by its key.
  void addFolder(std::string_view key);
  // Adds one object, counted into the total size.
  void addObject(const fyr::Content& c);
  // Prints everything added and the closing lines; the error of reading the kept lines back.
  assist::Status print(std::string_view nextMarker);

 private:
  bool shortFormat_;
  bool delimiter_;
  std::string bucket_;
  std::string prefix_;
  std::string bytesFormat_;
  ListingSection folders_;
  ListingSection objects_;
  int64_t total_ = 0;
};

// Prints a collected listing as ObjectListingOutput prints it (a failure to read the kept
// lines back is printed too).
void printListObjectsResult(const std::vector<std::string>& folders, const std::vector<fyr::Content>& objects,
                            bool shortFormat, bool delimiter, std::string_view bucket, std::string_view prefix,
                            std::string_view nextMarker, std::string_view bytesFormat);

}  // namespace command
