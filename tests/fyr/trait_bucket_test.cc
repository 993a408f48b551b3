/*
 * Checks how the listing, bucket status, delete and rename records turn into query parameters,
 * headers and, for the multi-object delete, an XML body. A test fills a record and passes it to
 * mustTrans, which reports a failed conversion and hands back an empty result for the checks that
 * follow. Where a whole map is compared, an unexpected entry fails the test just as a missing one
 * does. Tables of cases run under SCOPED_TRACE so that a failure names its row.
 */
#include "fyr/trait_bucket.h"

#include <gtest/gtest.h>

#include <functional>

#include "assist/crypto.h"
#include "fyr/model.h"
#include "records_test_support.h"

namespace fyr {
namespace {

TEST(ListObjectsInputTest, FieldsBecomeParametersAndHeaders) {
  struct Case {
    const char* name;
    ListObjectsInput in;
    ParamMap params;
    HeaderMap headers;
  };
  // Lets a table row build its record by assigning just the fields it needs. The generic parameter
  // takes any lambda, and the record is returned by value, so rows share nothing.
  auto make = [](auto fill) {
    ListObjectsInput in;
    fill(in);
    return in;
  };
  // encoding-type=url is expected in every row, even for the empty record, while unset fields must
  // leave no key behind.
  std::vector<Case> cases = {
      {"empty", {}, {{"encoding-type", "url"}}, {}},
      {"max-keys zero and negative are left out", make([](auto& in) { in.MaxKeys = 0; }), {{"encoding-type", "url"}}, {}},
      {"negative max-keys", make([](auto& in) { in.MaxKeys = -3; }), {{"encoding-type", "url"}}, {}},
      {"all set",
       make([](auto& in) {
         // The bucket is set but expected in neither map: trans gives only parameters, headers and
         // body.
         in.Bucket = "b";
         in.Prefix = "dir/";
         in.MaxKeys = 1000;
         in.Delimiter = "/";
         in.Marker = "dir/a";
         in.RequestPayer = "requester";
       }),
       {{"prefix", "dir/"}, {"max-keys", "1000"}, {"delimiter", "/"}, {"marker", "dir/a"}, {"encoding-type", "url"}},
       {{"x-amz-request-payer", {"requester"}}}},
      {"blank origin sends nothing", make([](auto& in) { in.Origin = "   "; }), {{"encoding-type", "url"}}, {}},
      {"origin and request headers are trimmed",
       make([](auto& in) {
         in.Origin = " \thttp://a.example \n";
         // U+3000 is the ideographic space, three bytes in UTF-8. Trimming that knew only ASCII
         // blanks would leave it in the header.
         in.RequestHeader = "\u3000x-y ";
       }),
       {{"encoding-type", "url"}},
       {{"Origin", {"http://a.example"}}, {"Access-Control-Request-Headers", {"x-y"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = mustTrans(c.in);
    EXPECT_EQ(r.params, c.params);
    EXPECT_EQ(r.headers, c.headers);
    // monostate is the "no body" alternative of the body variant.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(r.body));
  }
}

TEST(ListingInputsTest, BucketsVersionsAndUploads) {
  struct Case {
    const char* name;
    // Hides the record type, so that one table can hold three kinds of record. The conversion runs
    // inside the loop, where a failure in mustTrans still gets the row's name.
    std::function<TransResult()> trans;
    ParamMap params;
    HeaderMap headers;
  };
  // "versions" and "uploads" are expected with an empty value even when no field is set, since
  // they select the kind of listing. The bucket list has no such marker and no encoding-type.
  const Case cases[] = {
      {"bucket list", [] { return mustTrans(ListBucketsInput{}); }, {}, {}},
      {"bucket list with locations",
       [] {
         ListBucketsInput in;
         // This flag travels as a header with the text "true"; the parameters stay empty.
         in.QueryLocation = true;
         return mustTrans(in);
       },
       {},
       {{"x-amz-location", {"true"}}}},
      {"versions, every field empty", [] { return mustTrans(ListVersionsInput{}); },
       {{"versions", ""}, {"encoding-type", "url"}}, {}},
      {"versions, all set",
       [] {
         ListVersionsInput in;
         in.Bucket = "b";
         in.Prefix = "dir/";
         in.MaxKeys = 1000;
         in.Delimiter = "/";
         in.KeyMarker = "dir/a";
         in.VersionIdMarker = "v1";
         in.RequestPayer = "requester";
         in.Origin = " http://a.example ";
         return mustTrans(in);
       },
       {{"versions", ""}, {"prefix", "dir/"}, {"max-keys", "1000"}, {"delimiter", "/"}, {"key-marker", "dir/a"},
        {"version-id-marker", "v1"}, {"encoding-type", "url"}},
       {{"x-amz-request-payer", {"requester"}}, {"Origin", {"http://a.example"}}}},
      {"versions, max-keys below 1 left out",
       [] {
         ListVersionsInput in;
         in.MaxKeys = -1;
         return mustTrans(in);
       },
       {{"versions", ""}, {"encoding-type", "url"}},
       {}},
      {"uploads, every field empty", [] { return mustTrans(ListMultipartUploadsInput{}); },
       {{"uploads", ""}, {"encoding-type", "url"}}, {}},
      {"uploads, all set",
       [] {
         ListMultipartUploadsInput in;
         in.Bucket = "b";
         in.Prefix = "dir/";
         // The limit of this listing goes out as max-uploads, not as the max-keys of the other
         // two.
         in.MaxUploads = 1000;
         in.Delimiter = "/";
         in.KeyMarker = "dir/a";
         in.UploadIdMarker = "u1";
         in.RequestPayer = "requester";
         return mustTrans(in);
       },
       {{"uploads", ""}, {"prefix", "dir/"}, {"max-uploads", "1000"}, {"delimiter", "/"}, {"key-marker", "dir/a"},
        {"upload-id-marker", "u1"}, {"encoding-type", "url"}},
       {{"x-amz-request-payer", {"requester"}}}},
      {"uploads, max-uploads 0 left out", [] { return mustTrans(ListMultipartUploadsInput{}); },
       {{"uploads", ""}, {"encoding-type", "url"}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = c.trans();
    EXPECT_EQ(r.params, c.params);
    EXPECT_EQ(r.headers, c.headers);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(r.body));
  }
}

// "  word  " is sent as "word", and a request header of three blanks trims to nothing and is
// dropped. The payer keeps its blanks, so " requester " arrives unchanged.
TEST(GetBucketMetadataInputTest, TrimsCorsHeadersButNotThePayer) {
  GetBucketFSStatusInput in;
  in.Bucket = "b";
  in.Origin = "  word  ";
  in.RequestHeader = "   ";
  in.RequestPayer = " requester ";
  auto r = mustTrans(in);
  EXPECT_TRUE(r.params.empty());
  EXPECT_EQ(r.headers, (HeaderMap{{"Origin", {"word"}}, {"x-amz-request-payer", {" requester "}}}));
}

TEST(DeleteObjectInputTest, VersionAndPayer) {
  DeleteObjectInput in;
  in.Bucket = "b";
  in.Key = "k";
  // Converted before the version is set: an empty VersionId must give no versionId parameter at
  // all, not one with an empty value.
  EXPECT_TRUE(mustTrans(in).params.empty());
  in.VersionId = "v1";
  in.RequestPayer = "requester";
  auto r = mustTrans(in);
  EXPECT_EQ(r.params, (ParamMap{{"versionId", "v1"}}));
  EXPECT_EQ(r.headers, (HeaderMap{{"x-amz-request-payer", {"requester"}}}));
}

// The record has two fields called RequestPayer, its own hiding the one of its base. The own value
// wins if it is not empty, otherwise the embedded one is sent: "a" and "b" give "b", "a" and ""
// give "a", and two empty ones give no header.
TEST(DropFileInputTest, OwnPayerReplacesTheEmbeddedOne) {
  struct Case {
    const char* embedded;
    const char* own;
    const char* sent;  // nullptr: no header
  };
  for (const Case& c : {Case{"", "requester", "requester"}, Case{"a", "b", "b"}, Case{"a", "", "a"}, Case{"", "", nullptr}}) {
    DropFileInput in;
    // The qualified name is the only way to reach the hidden base field; the plain name below sets
    // the record's own.
    in.DeleteObjectInput::RequestPayer = c.embedded;
    in.RequestPayer = c.own;
    auto r = mustTrans(in);
    if (c.sent == nullptr) {
      EXPECT_FALSE(r.headers.contains("x-amz-request-payer"));
    } else {
      EXPECT_EQ(r.headers["x-amz-request-payer"], std::vector<std::string>{c.sent});
    }
  }
}

TEST(DeleteObjectsInputTest, BodyAndDigest) {
  struct Case {
    const char* name;
    bool quiet;
    std::vector<ObjectToDelete> objects;
    std::string payer;
    std::string body;
  };
  // Optional elements appear only when they have something to say: Quiet when true, VersionId when
  // not empty, RequestPayer as the last element. Tab, line feed and carriage return must be
  // character references, because an XML parser turns a raw carriage return into a line feed and
  // the key would then name another object.
  std::vector<Case> cases = {
      {"one key, not quiet, no payer", false, {{"a.zip", ""}}, "",
       "<Delete><Object><Key>a.zip</Key></Object></Delete>"},
      {"quiet, versions, payer", true, {{"a", "v1"}, {"b", ""}}, "requester",
       "<Delete><Quiet>true</Quiet><Object><Key>a</Key><VersionId>v1</VersionId></Object>"
       "<Object><Key>b</Key></Object><RequestPayer>requester</RequestPayer></Delete>"},
      {"markup and line breaks are escaped", false, {{"a&b<c>\"d'\te\nf\rg", ""}}, "",
       "<Delete><Object><Key>a&amp;b&lt;c&gt;&#34;d&#39;&#x9;e&#xA;f&#xD;g</Key></Object>"
       "</Delete>"},
      {"non-ASCII keys as UTF-8", false, {{"\xE4\xB8\xAD/x", ""}}, "",
       "<Delete><Object><Key>\xE4\xB8\xAD/x</Key></Object></Delete>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteObjectsInput in;
    // A name that would stand out in the exact body comparison if the bucket ever got into the
    // XML.
    in.Bucket = "bucket-never-in-body";
    in.Quiet = c.quiet;
    in.Objects = c.objects;
    in.RequestPayer = c.payer;
    auto r = mustTrans(in);
    EXPECT_EQ(r.params, (ParamMap{{"delete", ""}}));
    // An assertion that stops the test, because std::get throws when the variant holds another
    // alternative.
    ASSERT_TRUE(std::holds_alternative<std::string>(r.body));
    const std::string& body = std::get<std::string>(r.body);
    EXPECT_EQ(body, c.body);
    // The digest is taken from the returned body, so it has to match those exact bytes; a change
    // to the XML after hashing would show here.
    EXPECT_EQ(r.headers["Content-MD5"], std::vector<std::string>{assist::Base64Encode(assist::Md5(body))});
    // The payer is sent twice, as this header and as an element of the body, or not at all.
    EXPECT_EQ(r.headers.contains("x-amz-request-payer"), !c.payer.empty());
  }
}

TEST(DeleteObjectsInputTest, KeysXmlCannotCarryFailInsteadOfBeingChanged) {
  // The literal "a\x01" "b" is split because \x01b would be read as one escape. The key with a NUL
  // needs its length, or the string would end after "a". \xff is not valid UTF-8, and EF BF BE is
  // U+FFFE, which XML 1.0 does not allow.
  for (std::string key : {std::string("a\x01" "b"), std::string("a\0b", 3), std::string("bad\xff"), std::string("\xEF\xBF\xBE")}) {
    DeleteObjectsInput in;
    // The bad key comes after a good one: a single key that cannot be written fails the whole
    // request, and no shorter list is sent.
    in.Objects = {{"fine", ""}, {key, ""}};
    // Calls trans directly, since mustTrans would count the expected error as a test failure.
    auto r = in.trans();
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().text().find("cannot encode key"), std::string::npos) << r.error().text();
  }
}

TEST(RenameFileInputTest, NameIsAlwaysSent) {
  RenameFolderInput in;
  in.Bucket = "b";
  in.Key = "x/";
  auto r = mustTrans(in);
  // With no new key set, name still goes out with an empty value, unlike the optional parameters
  // of the other records.
  EXPECT_EQ(r.params, (ParamMap{{"rename", ""}, {"name", ""}}));
  EXPECT_TRUE(r.headers.empty());
  in.NewObjectKey = "y/z/";
  in.RequestPayer = "requester";
  r = mustTrans(in);
  EXPECT_EQ(r.params, (ParamMap{{"rename", ""}, {"name", "y/z/"}}));
  EXPECT_EQ(r.headers, (HeaderMap{{"x-amz-request-payer", {"requester"}}}));
}

TEST(TransTest, TwoCallsGiveEqualIndependentResults) {
  DeleteObjectsInput in;
  in.Objects = {{"a", ""}};
  auto first = mustTrans(in);
  // Changes the first result only. If results shared storage with each other or with the record,
  // the second call would show the changed digest.
  first.headers["Content-MD5"] = {"changed"};
  auto second = mustTrans(in);
  EXPECT_NE(second.headers["Content-MD5"], std::vector<std::string>{"changed"});
  EXPECT_EQ(std::get<std::string>(second.body), std::get<std::string>(first.body));
}

}  // namespace
}  // namespace fyr
