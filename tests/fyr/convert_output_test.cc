#include "fyr/convert_output.h"

#include <gtest/gtest.h>

#include "fyr/convert.h"

namespace fyr {
namespace {

using namespace std::chrono;

// Cleans headers the way the reply decoder does before a conversion runs.
template <class T>
T withHeaders(HeaderMap raw) {
  T out;
  out.ResponseHeaders = cleanHeaderPrefix(raw);
  return out;
}

TEST(ValueSetsTest, OnlyExactValuesPass) {
  for (auto [in, want] : {std::pair{"STANDARD", "STANDARD"}, {"STANDARD_IA", "STANDARD_IA"}, {"GLACIER", "GLACIER"},
                          {"WARM", ""}, {"standard", ""}, {"STANDARD ", ""}}) {
    EXPECT_EQ(ParseStringToStorageClassType(in), want) << in;
  }
  for (auto [in, want] : {std::pair{"Enabled", "Enabled"}, {"Disabled", "Disabled"}, {"enabled", ""}}) {
    EXPECT_EQ(ParseStringToFSStatusType(in), want) << in;
  }
  EXPECT_EQ(ParseStringToAvailableZoneType("3az"), "3az");
  EXPECT_EQ(ParseStringToAvailableZoneType("3AZ"), "");
}

TEST(ParseSseHeaderTest, CustomerKeyFirstThenKms) {
  auto sse = parseSseHeader(cleanHeaderPrefix({{"x-amz-server-side-encryption-customer-algorithm", {"AES256"}},
                                               {"x-amz-server-side-encryption-customer-key-MD5", {"md5"}},
                                               {"x-amz-server-side-encryption", {"aws:kms"}}}));
  ASSERT_TRUE(std::holds_alternative<SseCHeader>(sse));
  EXPECT_EQ(std::get<SseCHeader>(sse).Encryption, "AES256");
  EXPECT_EQ(std::get<SseCHeader>(sse).KeyMD5, "md5");
  EXPECT_EQ(std::get<SseCHeader>(sse).Key, "");

  sse = parseSseHeader(cleanHeaderPrefix({{"x-amz-server-side-encryption", {"aws:kms"}}}));
  ASSERT_TRUE(std::holds_alternative<SseKmsHeader>(sse));
  EXPECT_EQ(std::get<SseKmsHeader>(sse).Key, "");
  EXPECT_TRUE(std::holds_alternative<std::monostate>(parseSseHeader({})));
}

TEST(ParseGetObjectMetadataOutputTest, HeaderFields) {
  struct Case {
    const char* name;
    HeaderMap headers;
    int64_t length;
    int maxAge;
    std::string storageClass;
  };
  const Case cases[] = {
      {"no content-length", {}, -1, 0, ""},
      {"bad content-length", {{"Content-Length", {"abc"}}}, -1, 0, ""},
      {"zero", {{"Content-Length", {"0"}}}, 0, 0, ""},
      {"blanks are not a number", {{"Content-Length", {" 5"}}}, -1, 0, ""},
      {"max age", {{"Access-Control-Max-Age", {"600"}}}, -1, 600, ""},
      {"bad max age", {{"Access-Control-Max-Age", {"ten"}}}, -1, 0, ""},
      {"storage class", {{"x-amz-storage-class", {"STANDARD_IA"}}}, -1, 0, "STANDARD_IA"},
      {"unknown storage class", {{"x-amz-storage-class", {"COLD"}}}, -1, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = withHeaders<GetObjectMetadataOutput>(c.headers);
    ParseGetObjectMetadataOutput(out);
    EXPECT_EQ(out.ContentLength, c.length);
    EXPECT_EQ(out.MaxAgeSeconds, c.maxAge);
    EXPECT_EQ(out.StorageClass, c.storageClass);
  }

  auto out = withHeaders<GetObjectMetadataOutput>({{"ETag", {"\"e\""}},
                                                   {"Last-Modified", {"Fri, 01 Mar 2024 08:00:00 GMT"}},
                                                   {"Content-Type", {"application/zip"}},
                                                   {"x-amz-version-id", {"v"}},
                                                   {"x-amz-website-redirect-location", {"/r"}}});
  ParseGetObjectMetadataOutput(out);
  EXPECT_EQ(out.ETag, "\"e\"");
  EXPECT_EQ(out.LastModified, sys_days(2024y / 3 / 1) + 8h);
  EXPECT_EQ(out.ContentType, "application/zip");
  EXPECT_EQ(out.VersionId, "v");
  EXPECT_EQ(out.WebsiteRedirectLocation, "/r");

  auto other = withHeaders<GetObjectMetadataOutput>({{"Last-Modified", {"2024-03-01T08:00:00Z"}}});
  ParseGetObjectMetadataOutput(other);
  EXPECT_FALSE(other.LastModified.has_value());
}

TEST(ParseGetObjectMetadataOutputTest, UserMetadataMovesToBareNames) {
  auto out = withHeaders<GetObjectMetadataOutput>({{"x-amz-meta-a", {"1", "1b"}}, {"X-Amz-Meta-B", {"2"}}, {"x-amz-meta-", {"e"}}});
  ParseGetObjectMetadataOutput(out);
  EXPECT_EQ(out.Metadata, (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}, {"", "e"}}));
  EXPECT_EQ(out.ResponseHeaders["a"], (std::vector<std::string>{"1", "1b"}));
  for (const auto& [key, values] : out.ResponseHeaders) EXPECT_FALSE(key.starts_with("meta-")) << key;

  auto none = withHeaders<GetObjectMetadataOutput>({{"ETag", {"e"}}});
  none.Metadata = {{"stale", "x"}};
  ParseGetObjectMetadataOutput(none);
  EXPECT_TRUE(none.Metadata.empty());
}

TEST(ParseGetObjectOutputTest, DownloadHeadersSeeMetadataOfTheSameName) {
  auto out = withHeaders<GetObjectOutput>({{"Cache-Control", {"no-cache"}},
                                           {"x-amz-meta-cache-control", {"from-metadata"}},
                                           {"Content-Disposition", {"attachment"}},
                                           {"Expires", {"0"}},
                                           {"x-amz-delete-marker", {"true"}}});
  ParseGetObjectOutput(out);
  EXPECT_EQ(out.CacheControl, "from-metadata");
  EXPECT_EQ(out.ContentDisposition, "attachment");
  EXPECT_EQ(out.Expires, "0");
  EXPECT_TRUE(out.DeleteMarker);
  for (const char* v : {"True", "1"}) {
    auto o = withHeaders<GetObjectOutput>({{"x-amz-delete-marker", {v}}});
    ParseGetObjectOutput(o);
    EXPECT_FALSE(o.DeleteMarker) << v;
  }
}

TEST(ParseGetAttributeOutputTest, ModeComesFromTheReplyNotFromMetadata) {
  struct Case {
    const char* name;
    HeaderMap headers;
    int mode;
  };
  const Case cases[] = {
      {"folder mode", {{"x-amz-mode", {"16877"}}}, 16877},
      {"no mode", {}, -1},
      {"not a number", {{"x-amz-mode", {"rwx"}}}, -1},
      {"metadata named mode cannot make a file a folder", {{"x-amz-mode", {"33188"}}, {"x-amz-meta-mode", {"16877"}}}, 33188},
      {"metadata alone gives no mode", {{"x-amz-meta-mode", {"16877"}}}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = withHeaders<GetAttributeOutput>(c.headers);
    ParseGetAttributeOutput(out);
    EXPECT_EQ(out.Mode, c.mode);
  }
}

TEST(ParseGetBucketFSStatusOutputTest, BucketHeaders) {
  auto out = withHeaders<GetBucketFSStatusOutput>({{"x-default-storage-class", {"STANDARD"}},
                                                   {"x-amz-bucket-region", {"r1"}},
                                                   {"x-fyr-version", {"3.0"}},
                                                   {"Access-Control-Max-Age", {"ten"}},
                                                   {"x-fyr-az-redundancy", {"3az"}},
                                                   {"x-fyr-fs-file-interface", {"Enabled"}}});
  ParseGetBucketFSStatusOutput(out);
  EXPECT_EQ(out.StorageClass, "STANDARD");
  EXPECT_EQ(out.Location, "r1");
  EXPECT_EQ(out.FyrVersion, "3.0");
  EXPECT_EQ(out.MaxAgeSeconds, 0);
  EXPECT_EQ(out.AvailableZone, "3az");
  EXPECT_EQ(out.FSStatus, "Enabled");

  for (auto [value, want] : {std::pair{"enabled", ""}, {"Disabled", "Disabled"}}) {
    auto o = withHeaders<GetBucketFSStatusOutput>({{"x-fyr-fs-file-interface", {value}}});
    ParseGetBucketFSStatusOutput(o);
    EXPECT_EQ(o.FSStatus, want);
  }
  auto none = withHeaders<GetBucketFSStatusOutput>({});
  ParseGetBucketFSStatusOutput(none);
  EXPECT_EQ(none.FSStatus, "");
}

TEST(WriteResultConversionsTest, HeadersOfUploadsCopiesPartsAndDeletes) {
  auto put = withHeaders<PutObjectOutput>({{"ETag", {"\"p\""}}, {"x-amz-version-id", {"v"}}, {"x-amz-storage-class", {"GLACIER"}},
                                           {"x-amz-server-side-encryption", {"AES256"}}});
  ParsePutObjectOutput(put);
  EXPECT_EQ(put.ETag, "\"p\"");
  EXPECT_EQ(put.VersionId, "v");
  EXPECT_EQ(put.StorageClass, "GLACIER");
  EXPECT_TRUE(std::holds_alternative<SseKmsHeader>(put.SseHeader));

  auto copy = withHeaders<CopyObjectOutput>({{"x-amz-copy-source-version-id", {"sv"}}, {"x-amz-version-id", {"v"}}});
  ParseCopyObjectOutput(copy);
  EXPECT_EQ(copy.CopySourceVersionId, "sv");
  EXPECT_EQ(copy.VersionId, "v");

  auto part = withHeaders<UploadPartOutput>({{"ETag", {"\"e1\""}}});
  ParseUploadPartOutput(part);
  EXPECT_EQ(part.ETag, "\"e1\"");

  auto complete = withHeaders<CompleteMultipartUploadOutput>({{"x-amz-version-id", {"cv"}}});
  ParseCompleteMultipartUploadOutput(complete);
  EXPECT_EQ(complete.VersionId, "cv");

  auto drop = withHeaders<DropFileOutput>({{"x-amz-delete-marker", {"true"}}, {"x-amz-version-id", {"dv"}}});
  ParseDropFileOutput(drop);
  EXPECT_TRUE(drop.DeleteMarker);
  EXPECT_EQ(drop.VersionId, "dv");
}

}  // namespace
}  // namespace fyr
