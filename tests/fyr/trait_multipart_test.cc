/*
 * Checks how the multipart upload records become requests: starting an upload, sending or copying
 * a part, completing and aborting. Records go through mustTrans, or straight through trans where
 * an error is expected, and the resulting parameters, headers and body are compared with literal
 * values. The sorting helper is tested on its own, because completing an upload writes the parts
 * in the order of the list it is given.
 */
#include "fyr/trait_multipart.h"

#include <gtest/gtest.h>

#include "records_test_support.h"

namespace fyr {
namespace {

TEST(InitiateMultipartUploadInputTest, ObjectHeadersContentTypeAndUploads) {
  InitiateMultipartUploadInput in;
  in.StorageClass = "GLACIER";
  in.ContentType = "application/zip";
  // The payer exists in the base and in the record itself. Both are set here, and the record's own
  // "b" is the one expected.
  in.ObjectOperationInput::RequestPayer = "a";
  in.RequestPayer = "b";
  auto r = mustTrans(in);
  EXPECT_EQ(r.params, (ParamMap{{"uploads", ""}}));
  EXPECT_EQ(r.headers, (HeaderMap{{"x-amz-storage-class", {"GLACIER"}},
                                  {"Content-Type", {"application/zip"}},
                                  {"x-amz-request-payer", {"b"}}}));
}

TEST(UploadPartInputTest, ParametersLengthAndEncryption) {
  UploadPartInput in;
  in.UploadId = "u1";
  in.PartNumber = 7;
  auto r = mustTrans(in);
  EXPECT_EQ(r.params, (ParamMap{{"uploadId", "u1"}, {"partNumber", "7"}}));
  EXPECT_TRUE(r.headers.empty());  // PartSize 0: no Content-Length
  EXPECT_TRUE(std::holds_alternative<std::monostate>(r.body));

  // A KMS record on a part is accepted but writes nothing: the full header comparison below has no
  // encryption entry.
  SseKmsHeader kms;
  kms.Key = "id";
  in.SseHeader = kms;
  in.PartSize = 5242880;
  in.ContentMD5 = "md5";
  in.RequestPayer = "requester";
  r = mustTrans(in);
  EXPECT_EQ(r.headers, (HeaderMap{{"Content-Length", {"5242880"}},
                                  {"Content-MD5", {"md5"}},
                                  {"x-amz-request-payer", {"requester"}}}));
}

TEST(CompleteMultipartUploadInputTest, BodyInListOrderWithEscapedETags) {
  CompleteMultipartUploadInput in;
  in.UploadId = "u";
  in.RequestPayer = "requester";
  // Listed as 3 then 1 on purpose. The body must keep that order, so a caller who needs ascending
  // numbers has to call sortParts first. Only the number and the ETag of each part reach the XML.
  in.Parts = {{3, "\"c\"", std::nullopt, 1}, {1, "a&b", std::nullopt, 2}};
  auto r = mustTrans(in);
  EXPECT_EQ(r.params, (ParamMap{{"uploadId", "u"}}));
  EXPECT_EQ(r.headers, (HeaderMap{{"x-amz-request-payer", {"requester"}}}));  // no Content-MD5
  // Quotes become &quot; here, while the multi-object delete body writes them as &#34;. Both mean
  // the same to an XML parser, but these comparisons are on exact text.
  EXPECT_EQ(std::get<std::string>(r.body),
            "<CompleteMultipartUpload><Part><PartNumber>3</PartNumber><ETag>&quot;c&quot;</ETag></Part>"
            "<Part><PartNumber>1</PartNumber><ETag>a&amp;b</ETag></Part></CompleteMultipartUpload>");
}

// Sorts the caller's vector in place and moves whole parts, so each ETag stays with its number:
// 3c, 1a, 2b becomes 1a, 2b, 3c.
TEST(SortPartsTest, AscendingPartNumbers) {
  std::vector<Part> parts = {{3, "c", {}, 0}, {1, "a", {}, 0}, {2, "b", {}, 0}};
  sortParts(parts);
  // Stops the test on a wrong size, before the indexing below could run past the end.
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].ETag, "a");
  EXPECT_EQ(parts[1].ETag, "b");
  EXPECT_EQ(parts[2].ETag, "c");
}

TEST(AbortMultipartUploadInputTest, UploadIdAndPayer) {
  AbortMultipartUploadInput in;
  // A blank upload id is not trimmed or rejected; it goes out as one space.
  in.UploadId = " ";
  auto r = mustTrans(in);
  EXPECT_EQ(r.params, (ParamMap{{"uploadId", " "}}));
  EXPECT_TRUE(r.headers.empty());
}

TEST(CopyPartInputTest, SourceRangeAndETagConditionAreSentWheneverSet) {
  struct Case {
    const char* name;
    bool set;
    // Both ends are inclusive, so 0 to 20971519 is 20971520 bytes. Start and end both 0 is a valid
    // one-byte range, which is why a separate flag, not the numbers, tells whether a range is set.
    int64_t start, end;
    const char* range;  // nullptr: no header
    std::string ifMatch = "";  // empty: no condition
  };
  const Case cases[] = {
      {"unset copies the whole source", false, 0, 0, nullptr},
      {"a part", true, 0, 20971519, "bytes=0-20971519"},
      // The one-byte last part of an object of k parts plus one byte.
      {"one-byte last part", true, 104857600, 104857600, "bytes=104857600-104857600"},
      {"one-byte first part", true, 0, 0, "bytes=0-0"},
      {"a part pinned to its source's ETag", true, 0, 9, "bytes=0-9", "\"9b2cf535f27731c974343645a3985328-3\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CopyPartInput in;
    in.UploadId = "u";
    in.PartNumber = 6;
    in.CopySourceBucket = "src";
    in.CopySourceKey = "a/b.zip";
    in.CopySourceRangeSet = c.set;
    in.CopySourceRangeStart = c.start;
    in.CopySourceRangeEnd = c.end;
    in.CopySourceIfMatch = c.ifMatch;
    auto r = mustTrans(in);
    EXPECT_EQ(r.params, (ParamMap{{"uploadId", "u"}, {"partNumber", "6"}}));
    // The slash inside the key is escaped as %2F, so the only plain slash is the one between
    // bucket and key.
    EXPECT_EQ(r.headers["x-amz-copy-source"], std::vector<std::string>{"src/a%2Fb.zip"});
    if (c.range == nullptr) {
      // Absence is tested with contains, because operator[] would insert an empty entry.
      EXPECT_FALSE(r.headers.contains("x-amz-copy-source-range"));
    } else {
      EXPECT_EQ(r.headers["x-amz-copy-source-range"], std::vector<std::string>{c.range});
    }
    if (c.ifMatch.empty()) {
      EXPECT_FALSE(r.headers.contains("x-amz-copy-source-if-match"));
    } else {
      EXPECT_EQ(r.headers["x-amz-copy-source-if-match"], std::vector<std::string>{c.ifMatch});
    }
  }
}

TEST(CopyPartInputTest, InvalidSetRangeFailsAndEncryptionOfBothSides) {
  CopyPartInput in;
  // An end before the start and a negative start are both reported by trans as errors. Dropping
  // the range instead would copy the whole source.
  in.setRange(10, 9);
  EXPECT_FALSE(in.trans().has_value());
  in.setRange(-1, 9);
  EXPECT_FALSE(in.trans().has_value());

  // Bucket and key stay empty here, which leaves just the separator and the version in the source
  // header: "/?versionId=v".
  CopyPartInput enc;
  SseCHeader target;
  target.Key = "t";
  target.KeyMD5 = "tm";
  // The two sides get different keys and digests, so a mix-up of the target's and the source's
  // headers would be seen.
  SseCHeader source;
  source.Key = "s";
  source.KeyMD5 = "sm";
  enc.SseHeader = target;
  enc.SourceSseHeader = source;
  enc.CopySourceVersionId = "v";
  auto h = mustTrans(enc).headers;
  EXPECT_EQ(h["x-amz-copy-source"], std::vector<std::string>{"/?versionId=v"});
  EXPECT_EQ(h["x-amz-server-side-encryption-customer-key"], std::vector<std::string>{"t"});
  EXPECT_EQ(h["x-amz-copy-source-server-side-encryption-customer-key"], std::vector<std::string>{"s"});
  EXPECT_EQ(h["x-amz-copy-source-server-side-encryption-customer-key-MD5"], std::vector<std::string>{"sm"});
}

}  // namespace
}  // namespace fyr
