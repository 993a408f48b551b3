/*
 * Formats listed entries as text and prints them in a fixed order once the listing is done. A page
 * is split into folders and objects, and the entries become finished lines as they are added, so
 * the size format and layout are settled at that point and print replays stored text. Folders and
 * objects wait in separate sections, which lets pages mix them freely. The total size grows with
 * each added object, so print belongs after the last page.
 */
#include "command/task/listing.h"

#include <malloc.h>

#include "assist/escape.h"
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
  // The prefix is changed on the raw URL and the escaping comes last, so ChangePrefixFromUser sees
  // the key's own characters and not their escapes.
  return assist::EscapeControls(ChangePrefixFromUser("oss://" + std::string(bucket) + "/" + std::string(key)));
}

std::string listedTime(const std::optional<fyr::TimePoint>& t) {
  return t ? assist::FormatUtc(*t, "%Y-%m-%dT%H:%M:%SZ") : std::string("0001-01-01T00:00:00Z");
}

// The pad, 4194304 bytes, is also added whenever the heap grows. In glibc, setting M_TOP_PAD turns
// off the automatic adjustment of the mmap threshold as well.
void keepFreedPageMemory() { ::mallopt(M_TOP_PAD, 4 << 20); }

ListingSection::ListingSection(std::vector<std::string> opening, bool closingBlank, size_t memoryBytes)
    : opening_(std::move(opening)), closingBlank_(closingBlank), lines_(memoryBytes) {}

void ListingSection::add(std::initializer_list<std::string_view> lines) {
  for (std::string_view l : lines) lines_.add(l);
  // An entry counts once however many lines it takes, because the folder and file numbers are read
  // from this counter.
  ++entries_;
}

void ListingSection::add(std::span<const std::string> lines) {
  for (const auto& l : lines) lines_.add(l);
  ++entries_;
}

assist::Status ListingSection::print() {
  if (entries_ == 0) return {};
  for (const auto& l : opening_) writeLine(l);
  // The opening lines are already out when reading back fails, and the closing empty line is then
  // left out.
  if (auto st = lines_.replay([](std::string_view l) { writeLine(std::string(l)); }); !st) return st;
  if (closingBlank_) writeLine("");
  return {};
}

ListingSection folderSection(size_t memoryBytes) { return ListingSection({"Folder list:"}, true, memoryBytes); }

ObjectsResult getObjectsResult(const fyr::ListObjectsOutput& page) {
  ObjectsResult out;
  out.folders = page.CommonPrefixes;
  for (const auto& c : page.Contents) {
    // "a/b/" goes to the folders, after the page's common prefixes, while "a/b" stays an object.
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
  // Delete markers are taken over whole, without the test for a trailing "/" that versions go
  // through.
  out.deleteMarkers = page.DeleteMarkers;
  return out;
}

namespace {

// The columns before Size are 50 and 30 wide, so Size starts after 80 characters. addObject relies
// on that sum when it puts a size on its own line, so change both together.
constexpr const char* kRow = "%-50s%-30s%-10s%-20s%-20s";

std::vector<std::string> objectOpening(bool shortFormat) {
  if (shortFormat) return {"Object list:"};
  return {"Object list:", i18n::format(kRow, {"key", "LastModified", "Size", "StorageClass", "ETag"})};
}

}  // namespace

ObjectListingOutput::ObjectListingOutput(bool shortFormat, bool delimiter, std::string bucket, std::string prefix,
                                         std::string bytesFormat, size_t memoryBytes)
    : shortFormat_(shortFormat),
      delimiter_(delimiter),
      bucket_(std::move(bucket)),
      prefix_(std::move(prefix)),
      bytesFormat_(std::move(bytesFormat)),
      folders_(folderSection(memoryBytes)),
      objects_(objectOpening(shortFormat), shortFormat, memoryBytes) {}

// Keys ending in "/" arrive here as folders, so their sizes do not enter the total.
void ObjectListingOutput::addPage(const fyr::ListObjectsOutput& page) {
  ObjectsResult split = getObjectsResult(page);
  for (const auto& f : split.folders) addFolder(f);
  for (const auto& c : split.objects) addObject(c);
}

void ObjectListingOutput::addFolder(std::string_view key) { folders_.add({listedUrl(bucket_, key)}); }

void ObjectListingOutput::addObject(const fyr::Content& c) {
  // Counted before the short form returns, so the total is right in both forms.
  total_ += c.Size;
  std::string url = listedUrl(bucket_, c.Key);
  if (shortFormat_) {
    objects_.add({url});
    return;
  }
  std::string size = normalizeBytesByBytesFormat(bytesFormat_, c.Size);
  // A URL of 49 bytes still leaves one space before the next column, while one of 50 would touch
  // it.
  bool urlAlone = url.size() >= 50 || assist::HasUnicode(url);
  // The same rule for the column of 10: "12345678B" has 9 characters and fits, "123456789B" has 10
  // and gets its own line.
  bool sizeAlone = size.size() >= 10;
  // Four is the most an entry can need: the URL, the size, the table row and the empty line. A new
  // kind of line needs a larger array.
  std::string lines[4];
  size_t n = 0;
  // A long size moves the URL out too, so that the URL stays above it. With a short URL and the
  // size "123456789B", the lines are the URL, 80 spaces and the size, then a row whose key and
  // size are blank.
  if (urlAlone || sizeAlone) lines[n++] = url;
  if (sizeAlone) lines[n++] = std::string(80, ' ') + size;
  lines[n++] = i18n::format(kRow, {urlAlone || sizeAlone ? std::string() : url, listedTime(c.LastModified),
                                   sizeAlone ? std::string() : size, transStorageClassType(c.StorageClass),
                                   assist::EscapeControls(c.ETag)});
  // Table entries bring their own empty line, which is why the object section asks for a closing
  // one in the short form alone.
  lines[n++] = "";
  objects_.add(std::span<const std::string>(lines, n));
}

assist::Status ObjectListingOutput::print(std::string_view nextMarker) {
  if (auto st = folders_.print(); !st) return st;
  if (auto st = objects_.print(); !st) return st;
  // A marker means that more keys follow, so the total would cover just a part. With a delimiter,
  // the objects below the common prefixes are not in the pages, so no total is shown either.
  if (!nextMarker.empty()) {
    printLine("Next marker is: %s", assist::EscapeControls(nextMarker));
  } else if (!delimiter_) {
    if (!prefix_.empty()) {
      printLine("Total size of prefix [%s] is: %s", assist::EscapeControls(ChangePrefixFromUser(prefix_)),
                normalizeBytesByBytesFormat(bytesFormat_, total_));
    } else {
      printLine("Total size of bucket is: %s", normalizeBytesByBytesFormat(bytesFormat_, total_));
    }
  }
  printLine("Folder number is: %d", folders_.entries());
  printLine("File number is: %d", objects_.entries());
  return {};
}

void printListObjectsResult(const std::vector<std::string>& folders, const std::vector<fyr::Content>& objects,
                            bool shortFormat, bool delimiter, std::string_view bucket, std::string_view prefix,
                            std::string_view nextMarker, std::string_view bytesFormat) {
  ObjectListingOutput out(shortFormat, delimiter, std::string(bucket), std::string(prefix), std::string(bytesFormat));
  for (const auto& f : folders) out.addFolder(f);
  for (const auto& c : objects) out.addObject(c);
  // The caller gets no result, so printing the error is the one sign of a failure.
  if (auto st = out.print(nextMarker); !st) printError(st.error());
}

}  // namespace command
