/*
 * Checks the headers, parameters and body that the object records produce: reading, metadata,
 * upload, copy and folder creation. Many of the rules tested concern optional values: what is left
 * out, what is filled in, and which of several payer fields wins. Encryption is first tested on
 * setSseHeader directly and then through the records that carry it. Two small builders make the
 * encryption records, and mustTrans does the conversions that are expected to succeed.
 */
#include "fyr/trait_object.h"

#include <gtest/gtest.h>

#include "assist/crypto.h"
#include "records_test_support.h"

namespace fyr {
namespace {

using namespace std::chrono;

// Values are passed on as they are, so an empty algorithm or digest reaches the code under test,
// which has to fill it in.
SseCHeader sseC(std::string encryption, std::string key, std::string keyMd5) {
  SseCHeader c;
  c.Encryption = std::move(encryption);
  c.Key = std::move(key);
  c.KeyMD5 = std::move(keyMd5);
  return c;
}

// An empty encryption name is kept as well; setSseHeader is expected to send "aws:kms" for it.
SseKmsHeader sseKms(std::string encryption, std::string key) {
  SseKmsHeader k;
  k.Encryption = std::move(encryption);
  k.Key = std::move(key);
  return k;
}

TEST(GetObjectInputTest, RangeIsSentOnlyWhenSet) {
  struct Case {
    const char* name;
    // The flag alone decides whether a range is sent. Start and end both 0 already mean the first
    // byte, so zeros cannot stand for "no range".
    bool set;
    int64_t start, end;
    const char* range;  // nullptr: no header
  };
  const Case cases[] = {
      {"unset with zeros is the whole object", false, 0, 0, nullptr},
      {"unset with a range is still the whole object", false, 0, 99, nullptr},
      {"first hundred bytes", true, 0, 99, "bytes=0-99"},
      {"one byte in the middle", true, 5, 5, "bytes=5-5"},
      {"one byte at the start", true, 0, 0, "bytes=0-0"},
      {"large offsets", true, 104857600, 104857600, "bytes=104857600-104857600"},
  };
  // The ends are inclusive, as in HTTP: 0 and 99 give "bytes=0-99", one hundred bytes, and 5 and 5
  // give a single byte.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GetObjectInput in;
    in.RangeSet = c.set;
    in.RangeStart = c.start;
    in.RangeEnd = c.end;
    auto r = mustTrans(in);
    if (c.range == nullptr) {
      // Uses contains, because operator[] on a missing name would add it.
      EXPECT_FALSE(r.headers.contains("Range"));
    } else {
      EXPECT_EQ(r.headers["Range"], std::vector<std::string>{c.range});
    }
  }
}

TEST(GetObjectInputTest, SetRangeThatCannotBeSentFails) {
  // A negative start and an end before the start. The first pair spells out its type, and the
  // second takes the same one.
  for (auto [start, end] : {std::pair<int64_t, int64_t>{-1, 10}, {10, 9}}) {
    GetObjectInput in;
    in.setRange(start, end);
    // The error must come from trans; ignoring the bad range would fetch the whole object.
    EXPECT_FALSE(in.trans().has_value()) << start << "-" << end;
  }
}

TEST(GetObjectInputTest, ConditionsOverridesAndPayers) {
  GetObjectInput in;
  in.Bucket = "b";
  in.Key = "k";
  in.VersionId = "v";
  in.Origin = "  o  ";  // sent as given on object requests
  in.IfMatch = "\"e1\"";
  in.IfNoneMatch = "\"e2\"";
  // 09:00 at UTC+1 is 08:00 GMT.
  in.IfModifiedSince = utc(2024, 3, 1, 9, 0, 0) - hours{1};
  in.ResponseContentType = "text/plain";
  // Passed through as text: "0" is not a date and is still sent unchanged.
  in.ResponseExpires = "0";
  in.ImageProcess = "image/resize,w_10";
  // Base and own payer are both set; the full comparison below accepts only the own one, "c".
  in.GetObjectMetadataInput::RequestPayer = "a";
  in.RequestPayer = "c";
  auto r = mustTrans(in);
  EXPECT_EQ(r.params, (ParamMap{{"versionId", "v"},
                                {"response-content-type", "text/plain"},
                                {"response-expires", "0"},
                                {"x-image-process", "image/resize,w_10"}}));
  EXPECT_EQ(r.headers, (HeaderMap{{"Origin", {"  o  "}},
                                  {"If-Match", {"\"e1\""}},
                                  {"If-None-Match", {"\"e2\""}},
                                  {"If-Modified-Since", {"Fri, 01 Mar 2024 08:00:00 GMT"}},
                                  {"x-amz-request-payer", {"c"}}}));
}

TEST(SseHeaderTest, RecordsBecomeHeaders) {
  // Base64 of a 32-byte key, the size AES-256 needs. The record holds the key in this encoded
  // form.
  const std::string key = assist::Base64Encode("0123456789abcdef0123456789abcdef");
  // The digest is taken over the decoded 32 bytes, not over the Base64 text. Hashing the text
  // would give another value.
  const std::string keyMd5 = assist::Base64Encode(assist::Md5("0123456789abcdef0123456789abcdef"));
  struct Case {
    const char* name;
    SseHeaderField sse;
    // When true, a KMS record is skipped without an error, as the last row shows; customer keys
    // are written either way.
    bool customerKeyOnly;
    HeaderMap headers;
  };
  // A missing algorithm becomes AES256 and a missing digest is computed, but a given digest is
  // sent without being checked, as "given" shows. A key that is not Base64 does not fail: it goes
  // out as it is, with an empty digest. A KMS record on an upload writes its key id header even
  // when the id is empty.
  std::vector<Case> cases = {
      {"none", std::monostate{}, false, {}},
      {"customer key, default algorithm, digest computed", sseC("", key, ""), true,
       {{"x-amz-server-side-encryption-customer-algorithm", {"AES256"}},
        {"x-amz-server-side-encryption-customer-key", {key}},
        {"x-amz-server-side-encryption-customer-key-MD5", {keyMd5}}}},
      {"customer key with its digest given", sseC("AES256", key, "given"), false,
       {{"x-amz-server-side-encryption-customer-algorithm", {"AES256"}},
        {"x-amz-server-side-encryption-customer-key", {key}},
        {"x-amz-server-side-encryption-customer-key-MD5", {"given"}}}},
      {"customer key not Base64: empty digest", sseC("", "not base64!", ""), false,
       {{"x-amz-server-side-encryption-customer-algorithm", {"AES256"}},
        {"x-amz-server-side-encryption-customer-key", {"not base64!"}},
        {"x-amz-server-side-encryption-customer-key-MD5", {""}}}},
      {"kms on an upload keeps an empty key id", sseKms("", ""), false,
       {{"x-amz-server-side-encryption", {"aws:kms"}}, {"x-amz-server-side-encryption-aws-kms-key-id", {""}}}},
      {"kms where only customer keys count", sseKms("aws:kms", "id"), true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // setSseHeader writes into the caller's map, so each row starts with an empty one.
    HeaderMap h;
    setSseHeader(h, c.sse, c.customerKeyOnly);
    EXPECT_EQ(h, c.headers);
  }
}

TEST(GetObjectMetadataInputTest, SendsOnlyCustomerKeyEncryption) {
  GetObjectMetadataInput in;
  in.SseHeader = sseKms("aws:kms", "");
  // Asking for metadata with a KMS record succeeds and sends no encryption header, rather than
  // failing.
  EXPECT_TRUE(mustTrans(in).headers.empty());
  GetAttributeInput attr;
  attr.SseHeader = sseC("", "k", "m");
  attr.GetObjectMetadataInput::RequestPayer = "a";
  attr.RequestPayer = "b";
  auto h = mustTrans(attr).headers;
  EXPECT_EQ(h["x-amz-server-side-encryption-customer-key-MD5"], std::vector<std::string>{"m"});
  EXPECT_EQ(h["x-amz-request-payer"], std::vector<std::string>{"b"});
}

TEST(ObjectOperationInputTest, UserMetadataNames) {
  ObjectOperationInput in;
  // Names are trimmed and get the x-amz-meta- prefix unless they already have it. The check for
  // the prefix is case-sensitive, so "X-AMZ-META-upper" gets a second one, while "x-amz-meta-kept"
  // stays as it is. An empty name leaves the bare prefix.
  in.Metadata = {{" colour ", "red"}, {"x-amz-meta-kept", "1"}, {"X-AMZ-META-upper", "2"}, {"", "e"}};
  auto r = mustTrans(in);
  EXPECT_EQ(r.headers, (HeaderMap{{"x-amz-meta-colour", {"red"}},
                                  {"x-amz-meta-kept", {"1"}},
                                  {"x-amz-meta-X-AMZ-META-upper", {"2"}},
                                  {"x-amz-meta-", {"e"}}}));
}

// Three payer fields are in play: the record's own wins, then the basic input's, then the one of
// the object operation base. An empty value passes the choice on to the next, so "a", "b", ""
// gives "b".
TEST(PutObjectInputTest, HeadersPayersAndBody) {
  struct Case {
    const char* name;
    const char* base;
    const char* basic;
    const char* own;
    const char* sent;
  };
  const Case cases[] = {
      {"own payer wins", "a", "", "c", "c"},
      {"base payer when the others are empty", "a", "", "", "a"},
      {"basic payer over base", "a", "b", "", "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PutObjectInput in;
    in.ObjectOperationInput::RequestPayer = c.base;
    in.PutObjectBasicInput::RequestPayer = c.basic;
    in.RequestPayer = c.own;
    EXPECT_EQ(mustTrans(in).headers["x-amz-request-payer"], std::vector<std::string>{c.sent});
  }

  PutObjectInput in;
  in.ACL = "private";
  in.StorageClass = "STANDARD_IA";
  in.WebsiteRedirectLocation = "/x";
  in.ContentType = "application/zip";
  in.ContentMD5 = "md5";
  // A length of 0 counts as not set, so the expected headers have no Content-Length.
  in.ContentLength = 0;
  auto r = mustTrans(in);
  EXPECT_EQ(r.headers, (HeaderMap{{"x-amz-acl", {"private"}},
                                  {"x-amz-storage-class", {"STANDARD_IA"}},
                                  {"x-amz-website-redirect-location", {"/x"}},
                                  {"Content-Type", {"application/zip"}},
                                  {"Content-MD5", {"md5"}}}));
  // Without a reader the body is the empty alternative, not a null reader pointer.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(r.body));

  // Reports the end of the stream on the first read. Its content does not matter, since the test
  // only follows the pointer.
  class NullReader : public assist::Reader {
    assist::Result<size_t> read(std::span<char>) override { return size_t{0}; }
  } body;
  in.ContentLength = 150;
  in.Body = &body;
  r = mustTrans(in);
  EXPECT_EQ(r.headers["Content-Length"], std::vector<std::string>{"150"});
  ASSERT_TRUE(std::holds_alternative<assist::Reader*>(r.body));
  // The result carries the caller's own pointer, neither a copy nor a wrapper, so the reader has
  // to outlive the use of the result.
  EXPECT_EQ(std::get<assist::Reader*>(r.body), &body);
}

TEST(CopyObjectInputTest, SourceDirectiveAndConditions) {
  CopyObjectInput in;
  in.Bucket = "dst";
  in.Key = "k";
  in.CopySourceBucket = "src bucket";
  // Covers the characters that need escaping in the key: the slash becomes %2F, the space %20, the
  // plus sign %2B, and each UTF-8 byte its own escape. The bucket part keeps its space.
  in.CopySourceKey = "dir/a b+c\xE4\xB8\xAD.zip";
  in.ContentType = "text/plain";
  in.CacheControl = "no-cache";
  in.Metadata = {{"m", "1"}};

  // Any directive is sent as given, but only REPLACE brings the content headers along. With
  // REPLACE_NEW the content type set above is held back, while user metadata is sent all the same.
  in.MetadataDirective = "REPLACE_NEW";
  auto h = mustTrans(in).headers;
  EXPECT_EQ(h["x-amz-copy-source"], std::vector<std::string>{"src bucket/dir%2Fa%20b%2Bc%E4%B8%AD.zip"});
  EXPECT_EQ(h["x-amz-metadata-directive"], std::vector<std::string>{"REPLACE_NEW"});
  EXPECT_FALSE(h.contains("content-type"));
  EXPECT_EQ(h["x-amz-meta-m"], std::vector<std::string>{"1"});

  in.MetadataDirective = "REPLACE";
  // The version is appended after "?versionId=" without escaping, so its space stays a space.
  in.CopySourceVersionId = "v 1";
  in.CopySourceIfMatch = "e";
  in.CopySourceIfUnmodifiedSince = utc(2024, 3, 1, 8, 0, 0);
  // Source and target use different kinds of encryption: the customer key must appear only under
  // the copy-source names, the KMS id under the plain ones.
  in.SourceSseHeader = sseC("", "k", "m");
  in.SseHeader = sseKms("", "id");
  h = mustTrans(in).headers;
  EXPECT_EQ(h["x-amz-copy-source"], std::vector<std::string>{"src bucket/dir%2Fa%20b%2Bc%E4%B8%AD.zip?versionId=v 1"});
  EXPECT_EQ(h["content-type"], std::vector<std::string>{"text/plain"});
  EXPECT_EQ(h["cache-control"], std::vector<std::string>{"no-cache"});
  EXPECT_EQ(h["x-amz-copy-source-if-match"], std::vector<std::string>{"e"});
  EXPECT_EQ(h["x-amz-copy-source-if-unmodified-since"], std::vector<std::string>{"Fri, 01 Mar 2024 08:00:00 GMT"});
  // The modified-since time was not set, and an unset time must give no header.
  EXPECT_FALSE(h.contains("x-amz-copy-source-if-modified-since"));
  EXPECT_EQ(h["x-amz-copy-source-server-side-encryption-customer-key-MD5"], std::vector<std::string>{"m"});
  EXPECT_EQ(h["x-amz-server-side-encryption-aws-kms-key-id"], std::vector<std::string>{"id"});

  // A KMS source record writes no copy-source header.
  in.SourceSseHeader = sseKms("aws:kms", "id");
  h = mustTrans(in).headers;
  EXPECT_FALSE(h.contains("x-amz-copy-source-server-side-encryption-customer-algorithm"));
}

TEST(NewFolderInputTest, ObjectHeadersAndOwnPayer) {
  NewFolderInput in;
  // Again the base payer gives way to the record's own.
  in.ObjectOperationInput::RequestPayer = "a";
  in.RequestPayer = "b";
  in.ACL = "private";
  auto r = mustTrans(in);
  EXPECT_EQ(r.headers, (HeaderMap{{"x-amz-acl", {"private"}}, {"x-amz-request-payer", {"b"}}}));
  EXPECT_TRUE(r.params.empty());
  EXPECT_TRUE(std::holds_alternative<std::monostate>(r.body));
}

}  // namespace
}  // namespace fyr
