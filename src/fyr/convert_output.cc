/*
 * Fills the typed fields of output records from their ResponseHeaders, whose names are already
 * lower-case and free of the "x-amz-" prefix. Text and flag fields are assigned only when their
 * header is present, so a value decoded earlier from the XML body survives a missing header and
 * yields to a present one. Several records reuse the conversion of a simpler record and add their
 * own headers. The object metadata conversion also renames entries in ResponseHeaders, so it must
 * run once per record.
 */
#include "fyr/convert_output.h"

#include "assist/numbers.h"
#include "fyr/util.h"

namespace fyr {

namespace {

// The first value of key, or nullptr when the key is absent.
const std::string* header(const HeaderMap& headers, const std::string& key) {
  auto it = headers.find(key);
  return it == headers.end() || it->second.empty() ? nullptr : &it->second.front();
}

// dst = the first value of key, when present.
void readText(const HeaderMap& headers, const std::string& key, std::string& dst) {
  if (const std::string* v = header(headers, key)) dst = *v;
}

// "true" exactly, when present.
void readFlag(const HeaderMap& headers, const std::string& key, bool& dst) {
  // Any other text, "True" included, sets the flag to false; a missing header leaves it as it was.
  if (const std::string* v = header(headers, key)) dst = *v == "true";
}

// The CORS answer headers shared by object and bucket metadata.
void readCors(const HeaderMap& h, std::string& allowOrigin, std::string& allowHeader, std::string& allowMethod,
              std::string& exposeHeader, int& maxAgeSeconds) {
  readText(h, "access-control-allow-origin", allowOrigin);
  readText(h, "access-control-allow-headers", allowHeader);
  readText(h, "access-control-allow-methods", allowMethod);
  readText(h, "access-control-expose-headers", exposeHeader);
  if (const std::string* v = header(h, "access-control-max-age")) maxAgeSeconds = assist::StringToInt(*v, 0);
}

}  // namespace

// The match is by exact case, and an unlisted class such as "DEEP_ARCHIVE" gives empty text
// instead of passing through.
std::string ParseStringToStorageClassType(const std::string& value) {
  return value == "STANDARD" || value == "STANDARD_IA" || value == "GLACIER" ? value : std::string();
}

std::string ParseStringToFSStatusType(const std::string& value) {
  return value == "Enabled" || value == "Disabled" ? value : std::string();
}

std::string ParseStringToAvailableZoneType(const std::string& value) { return value == "3az" ? value : std::string(); }

SseHeaderField parseSseHeader(const HeaderMap& headers) {
  // This header settles the kind: when it is present the KMS headers are not looked at, and a
  // missing digest leaves KeyMD5 at its default.
  if (const std::string* algorithm = header(headers, "server-side-encryption-customer-algorithm")) {
    SseCHeader c;
    c.Encryption = *algorithm;
    readText(headers, "server-side-encryption-customer-key-md5", c.KeyMD5);
    return c;
  }
  if (const std::string* encryption = header(headers, "server-side-encryption")) {
    SseKmsHeader k;
    k.Encryption = *encryption;
    readText(headers, "server-side-encryption-aws-kms-key-id", k.Key);
    return k;
  }
  // Neither header was found. The callers assign this result too, so an earlier SseHeader does not
  // survive.
  return std::monostate{};
}

void ParseGetObjectMetadataOutput(GetObjectMetadataOutput& o) {
  const HeaderMap& h = o.ResponseHeaders;
  readText(h, "version-id", o.VersionId);
  readText(h, "website-redirect-location", o.WebsiteRedirectLocation);
  readText(h, "expiration", o.Expiration);
  readText(h, "restore", o.Restore);
  // A present but unlisted class empties StorageClass, while an absent header keeps what the
  // document gave.
  if (const std::string* v = header(h, "storage-class")) o.StorageClass = ParseStringToStorageClassType(*v);
  const std::string* length = header(h, "content-length");
  // Assigned in both cases, unlike the text fields: -1 marks a missing length and keeps it apart
  // from an empty object's 0.
  o.ContentLength = length != nullptr ? assist::StringToInt64(*length, -1) : -1;
  readText(h, "content-type", o.ContentType);
  readText(h, "etag", o.ETag);
  readCors(h, o.AllowOrigin, o.AllowHeader, o.AllowMethod, o.ExposeHeader, o.MaxAgeSeconds);
  if (const std::string* v = header(h, "last-modified")) {
    // A date that does not parse leaves LastModified unchanged.
    if (auto t = ParseRfc1123(*v)) o.LastModified = t;
  }
  o.SseHeader = parseSseHeader(h);

  // User metadata moves to its bare name, in ResponseHeaders too.
  o.Metadata.clear();
  // The names are collected first because extracting and inserting while walking the map would
  // disturb the walk and could visit a renamed entry again.
  std::vector<std::string> metaKeys;
  for (const auto& entry : o.ResponseHeaders) {
    if (entry.first.starts_with("meta-")) metaKeys.push_back(entry.first);
  }
  for (const auto& key : metaKeys) {
    auto node = o.ResponseHeaders.extract(key);
    // Drops the five characters of "meta-": "meta-color" becomes "color".
    std::string name = key.substr(5);
    // front() needs a non-empty list, which cleanHeaderPrefix ensures by dropping headers without
    // values. The value is copied before the next line moves the whole list.
    o.Metadata[name] = node.mapped().front();
    // Replaces a list already held under the bare name; the fields above were read before that can
    // happen.
    o.ResponseHeaders[name] = std::move(node.mapped());
  }
}

void ParseGetAttributeOutput(GetAttributeOutput& o) {
  // The mode decides whether a key is moved as a folder, so it comes from the reply's own header,
  // read before user metadata (which any uploader chooses) can replace a list of that name.
  const std::string* mode = header(o.ResponseHeaders, "mode");
  // -1 when the reply has no mode header. The pointer is used before the next call changes the map
  // it leads into.
  o.Mode = mode != nullptr ? assist::StringToInt(*mode, -1) : -1;
  ParseGetObjectMetadataOutput(o);
}

void ParseGetObjectOutput(GetObjectOutput& o) {
  ParseGetObjectMetadataOutput(o);
  const HeaderMap& h = o.ResponseHeaders;
  readFlag(h, "delete-marker", o.DeleteMarker);
  readText(h, "cache-control", o.CacheControl);
  readText(h, "content-disposition", o.ContentDisposition);
  readText(h, "content-encoding", o.ContentEncoding);
  readText(h, "content-language", o.ContentLanguage);
  readText(h, "expires", o.Expires);
}

void ParseGetBucketMetadataOutput(GetBucketMetadataOutput& o) {
  const HeaderMap& h = o.ResponseHeaders;
  // Cleaning removes just "x-amz-", so this name keeps its "x-".
  if (const std::string* v = header(h, "x-default-storage-class")) o.StorageClass = ParseStringToStorageClassType(*v);
  readText(h, "bucket-region", o.Location);
  readText(h, "x-fyr-version", o.FyrVersion);
  readCors(h, o.AllowOrigin, o.AllowHeader, o.AllowMethod, o.ExposeHeader, o.MaxAgeSeconds);
  if (const std::string* v = header(h, "x-fyr-az-redundancy")) o.AvailableZone = ParseStringToAvailableZoneType(*v);
}

void ParseGetBucketFSStatusOutput(GetBucketFSStatusOutput& o) {
  ParseGetBucketMetadataOutput(o);
  if (const std::string* v = header(o.ResponseHeaders, "x-fyr-fs-file-interface")) {
    o.FSStatus = ParseStringToFSStatusType(*v);
  }
}

void ParsePutObjectOutput(PutObjectOutput& o) {
  const HeaderMap& h = o.ResponseHeaders;
  readText(h, "version-id", o.VersionId);
  o.SseHeader = parseSseHeader(h);
  if (const std::string* v = header(h, "storage-class")) o.StorageClass = ParseStringToStorageClassType(*v);
  readText(h, "etag", o.ETag);
}

void ParseNewFolderOutput(NewFolderOutput& o) { ParsePutObjectOutput(o); }

// The new object's ETag and LastModified are not read here; they come from the reply's document.
void ParseCopyObjectOutput(CopyObjectOutput& o) {
  const HeaderMap& h = o.ResponseHeaders;
  readText(h, "version-id", o.VersionId);
  o.SseHeader = parseSseHeader(h);
  readText(h, "copy-source-version-id", o.CopySourceVersionId);
}

void ParseInitiateMultipartUploadOutput(InitiateMultipartUploadOutput& o) { o.SseHeader = parseSseHeader(o.ResponseHeaders); }

void ParseUploadPartOutput(UploadPartOutput& o) {
  o.SseHeader = parseSseHeader(o.ResponseHeaders);
  readText(o.ResponseHeaders, "etag", o.ETag);
}

void ParseCompleteMultipartUploadOutput(CompleteMultipartUploadOutput& o) {
  o.SseHeader = parseSseHeader(o.ResponseHeaders);
  readText(o.ResponseHeaders, "version-id", o.VersionId);
}

void ParseCopyPartOutput(CopyPartOutput& o) { o.SseHeader = parseSseHeader(o.ResponseHeaders); }

void ParseDeleteObjectOutput(DeleteObjectOutput& o) {
  readText(o.ResponseHeaders, "version-id", o.VersionId);
  readFlag(o.ResponseHeaders, "delete-marker", o.DeleteMarker);
}

void ParseDropFileOutput(DropFileOutput& o) { ParseDeleteObjectOutput(o); }

}  // namespace fyr
