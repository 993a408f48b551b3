/*
 * Feeds literal XML replies to the unmarshalXml methods of the output records and of FyrError,
 * then compares the filled fields with values written out by hand. Tests share no records; within
 * a test, a record is sometimes decoded twice, because a second reply adds to its lists rather
 * than replacing them. The returned status is checked before the decoded fields are read. Refused
 * replies are checked by status alone or by a fragment of the error text, and what a record holds
 * after a refusal is not asserted.
 */
#include <gtest/gtest.h>

#include <functional>

#include "fyr/error.h"
#include "fyr/output.h"
#include "records_test_support.h"

namespace fyr {
namespace {

using namespace std::chrono;

TEST(ListObjectsOutputTest, DecodesAListingPage) {
  ListObjectsOutput out;
  // The adjacent literals join into one document that mixes the ways XML can carry text: entities,
  // CDATA, numeric character references, an empty element, blanks around a number and an element
  // the record does not know.
  auto st = out.unmarshalXml(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">\n"
      "  <Name>bucket</Name><Prefix>dir/</Prefix><Marker></Marker><NextMarker>dir/b</NextMarker>\n"
      "  <MaxKeys> 2 </MaxKeys><Delimiter>/</Delimiter><IsTruncated>true</IsTruncated>\n"
      "  <Contents><Key>dir/a &amp; b.zip</Key><LastModified>2024-03-01T08:00:00.000Z</LastModified>"
      "<ETag>&quot;abc&quot;</ETag><Size>10</Size><StorageClass>COLD</StorageClass>"
      "<Owner><ID>o1</ID><DisplayName>Owner One</DisplayName></Owner></Contents>\n"
      "  <Contents><Key><![CDATA[dir/\xE4\xB8\xAD<x>]]></Key><Size>0</Size></Contents>\n"
      "  <Contents><Key> </Key><Size>1</Size></Contents>\n"
      "  <Contents><Key>line&#13;&#10;break</Key><Size>2</Size></Contents>\n"
      "  <CommonPrefixes><Prefix>dir/sub1/</Prefix></CommonPrefixes>\n"
      "  <CommonPrefixes><Prefix>dir/sub2/</Prefix></CommonPrefixes>\n"
      "  <Unknown><Key>ignored</Key></Unknown>\n"
      "</ListBucketResult>");
  // The fields mean nothing after a failed decode, so this ends the test early. gtest evaluates
  // the streamed operands only on failure, so error() is not called on a success.
  ASSERT_TRUE(st.has_value()) << st.error().text();
  EXPECT_EQ(out.Name, "bucket");
  EXPECT_EQ(out.Prefix, "dir/");
  EXPECT_EQ(out.NextMarker, "dir/b");
  // The reply says " 2 " with blanks on both sides: numbers are trimmed before parsing, while the
  // text of a key is not, as Contents[2] shows.
  EXPECT_EQ(out.MaxKeys, 2);
  EXPECT_EQ(out.Delimiter, "/");
  EXPECT_TRUE(out.IsTruncated);
  // Four entries, not five: the Key inside <Unknown> must not leak into the list. ASSERT also
  // guards the indexing that follows, which would run past the end of a shorter list.
  ASSERT_EQ(out.Contents.size(), 4u);
  EXPECT_EQ(out.Contents[0].Key, "dir/a & b.zip");
  EXPECT_EQ(out.Contents[0].ETag, "\"abc\"");
  EXPECT_EQ(out.Contents[0].Size, 10);
  EXPECT_EQ(out.Contents[0].StorageClass, "COLD");  // listing classes stay as sent
  EXPECT_EQ(out.Contents[0].LastModified, utc(2024, 3, 1, 8, 0, 0));
  EXPECT_EQ(out.Contents[0].Owner.ID, "o1");
  EXPECT_EQ(out.Contents[0].Owner.DisplayName, "Owner One");
  // Inside CDATA "<x>" is plain text, not a tag, and the three bytes before it are one UTF-8
  // character that must come through unchanged.
  EXPECT_EQ(out.Contents[1].Key, "dir/\xE4\xB8\xAD<x>");
  // An entry without LastModified has no value at all, so a reader can tell a missing time from a
  // real one.
  EXPECT_FALSE(out.Contents[1].LastModified.has_value());
  EXPECT_EQ(out.Contents[2].Key, " ");  // a key of one blank is not empty
  // The CR and LF are sent as &#13; and &#10; because an XML parser turns a literal CR LF pair
  // into a single LF; written as references, both characters survive.
  EXPECT_EQ(out.Contents[3].Key, "line\r\nbreak");
  // Each CommonPrefixes element is flattened to the text of its inner Prefix, in reply order. The
  // listing's own Prefix has the same element name one level up and must stay "dir/", as checked
  // above.
  EXPECT_EQ(out.CommonPrefixes, (std::vector<std::string>{"dir/sub1/", "dir/sub2/"}));
}

TEST(ListObjectsOutputTest, MissingElementsKeepDefaultsAndListsAppend) {
  ListObjectsOutput out;
  // The reply has neither IsTruncated nor MaxKeys, so both must still hold their initial false and
  // 0 afterwards.
  ASSERT_TRUE(out.unmarshalXml("<ListBucketResult><Contents><Key>a</Key></Contents></ListBucketResult>").has_value());
  EXPECT_FALSE(out.IsTruncated);
  EXPECT_EQ(out.MaxKeys, 0);
  // The same record is decoded again, now with every element behind the s3: prefix. Elements match
  // by local name, and neither the prefix nor the urn:x namespace makes the root unknown.
  ASSERT_TRUE(out.unmarshalXml("<s3:ListBucketResult xmlns:s3=\"urn:x\"><s3:Contents><s3:Key>b</s3:Key></s3:Contents>"
                               "<s3:IsTruncated>1</s3:IsTruncated></s3:ListBucketResult>")
                  .has_value());
  // The "a" of the first reply is still at index 0 and "b" is added behind it. Anyone reusing a
  // record for a fresh listing therefore has to start from a new one.
  ASSERT_EQ(out.Contents.size(), 2u);
  EXPECT_EQ(out.Contents[1].Key, "b");
  EXPECT_TRUE(out.IsTruncated);
}

// The fyr service's form: each bucket with its location and type when they were asked for.
TEST(ListBucketsOutputTest, DecodesTheBucketListInReplyOrder) {
  ListBucketsOutput out;
  auto st = out.unmarshalXml(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<ListAllMyBucketsResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
      "<Owner><ID>o1</ID><DisplayName>owner</DisplayName></Owner><Buckets>"
      "<Bucket><Name>zeta</Name><CreationDate>2024-03-01T08:00:00.000Z</CreationDate><Location>region-1</Location>"
      "<BucketType>POSIX</BucketType></Bucket>"
      "<Bucket><Name>alpha</Name><CreationDate>2009-02-03T16:45:09.000Z</CreationDate></Bucket>"
      "</Buckets><RequestId>r1</RequestId></ListAllMyBucketsResult>");
  ASSERT_TRUE(st.has_value()) << st.error().text();
  EXPECT_EQ(out.Owner.ID, "o1");
  EXPECT_EQ(out.Owner.DisplayName, "owner");
  EXPECT_EQ(out.RequestId, "r1");
  ASSERT_EQ(out.Buckets.size(), 2u);
  // Sorting by name would put alpha first; zeta comes first here because the order of the reply is
  // kept.
  EXPECT_EQ(out.Buckets[0].Name, "zeta");
  EXPECT_EQ(out.Buckets[0].CreationDate, utc(2024, 3, 1, 8, 0, 0));
  EXPECT_EQ(out.Buckets[0].Location, "region-1");
  EXPECT_EQ(out.Buckets[0].BucketType, "POSIX");
  EXPECT_EQ(out.Buckets[1].Name, "alpha");
  // The second bucket has no Location or BucketType element. Both are plain strings, so an absent
  // element reads the same as an empty one.
  EXPECT_EQ(out.Buckets[1].Location, "");
  EXPECT_EQ(out.Buckets[1].BucketType, "") << "no type given";

  // A self-closed <Buckets/> is a valid reply from an owner without buckets: the decode succeeds
  // and the list stays empty.
  ListBucketsOutput none;
  ASSERT_TRUE(none.unmarshalXml("<ListAllMyBucketsResult><Owner><ID>o</ID></Owner><Buckets/></ListAllMyBucketsResult>")
                  .has_value());
  EXPECT_TRUE(none.Buckets.empty());
}

// Swift's form of a versioned listing: a delete marker, then two versions of one key.
TEST(ListVersionsOutputTest, DecodesVersionsDeleteMarkersAndPrefixes) {
  ListVersionsOutput out;
  // This reply quotes its XML declaration with single quotes and sends empty markers as
  // self-closed elements; both are ordinary XML and must not upset the decoder.
  auto st = out.unmarshalXml(
      "<?xml version='1.0' encoding='UTF-8'?>\n"
      "<ListVersionsResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Name>vb</Name><Prefix>a/</Prefix>"
      "<KeyMarker/><VersionIdMarker/><NextKeyMarker>a/k1</NextKeyMarker>"
      "<NextVersionIdMarker>1797399028.63623</NextVersionIdMarker><MaxKeys>3</MaxKeys><Delimiter>/</Delimiter>"
      "<IsTruncated>true</IsTruncated>"
      "<DeleteMarker><Key>a/k1</Key><VersionId>1797399028.83102</VersionId><IsLatest>true</IsLatest>"
      "<LastModified>2026-12-16T05:30:29.000Z</LastModified><Owner><ID>t</ID><DisplayName>t</DisplayName></Owner>"
      "</DeleteMarker>"
      "<Version><Key>a/k1</Key><VersionId>1797399028.74871</VersionId><IsLatest>false</IsLatest>"
      "<LastModified>2026-12-16T05:30:29.000Z</LastModified><ETag>\"54d7c9069d63f1fa5525dd789ab6ba98\"</ETag>"
      "<Size>4</Size><Owner><ID>t</ID><DisplayName>t</DisplayName></Owner><StorageClass>STANDARD</StorageClass></Version>"
      "<Version><Key>a/k1</Key><VersionId>null</VersionId><IsLatest>false</IsLatest><Size>3</Size></Version>"
      "<CommonPrefixes><Prefix>a/sub/</Prefix></CommonPrefixes></ListVersionsResult>");
  ASSERT_TRUE(st.has_value()) << st.error().text();
  EXPECT_EQ(out.Name, "vb");
  EXPECT_EQ(out.Prefix, "a/");
  EXPECT_EQ(out.Delimiter, "/");
  EXPECT_EQ(out.MaxKeys, 3);
  EXPECT_TRUE(out.IsTruncated);
  EXPECT_EQ(out.NextKeyMarker, "a/k1");
  // Version ids are kept as text. Read as a floating-point number, an id such as 1797399028.63623
  // could come back with other digits and no longer name the same version.
  EXPECT_EQ(out.NextVersionIdMarker, "1797399028.63623");
  // Delete markers and versions are sorted into separate lists by element name, so the two lists
  // alone no longer tell which entry stood first in the reply.
  ASSERT_EQ(out.DeleteMarkers.size(), 1u);
  EXPECT_EQ(out.DeleteMarkers[0].Key, "a/k1");
  EXPECT_EQ(out.DeleteMarkers[0].VersionId, "1797399028.83102");
  EXPECT_TRUE(out.DeleteMarkers[0].IsLatest);
  EXPECT_EQ(out.DeleteMarkers[0].LastModified, utc(2026, 12, 16, 5, 30, 29));
  EXPECT_EQ(out.DeleteMarkers[0].StorageClass, "");
  ASSERT_EQ(out.Versions.size(), 2u);
  EXPECT_EQ(out.Versions[0].VersionId, "1797399028.74871");
  // The quotes are part of the ETag value and are kept, here sent as bare quote characters and in
  // the object listing as &quot;.
  EXPECT_EQ(out.Versions[0].ETag, "\"54d7c9069d63f1fa5525dd789ab6ba98\"");
  EXPECT_EQ(out.Versions[0].Size, 4);
  EXPECT_EQ(out.Versions[0].StorageClass, "STANDARD");
  EXPECT_EQ(out.Versions[0].Owner.ID, "t");
  EXPECT_FALSE(out.Versions[0].IsLatest);
  // The word null is an ordinary version id in the reply and must arrive as that text, not as an
  // empty or missing id.
  EXPECT_EQ(out.Versions[1].VersionId, "null");
  EXPECT_FALSE(out.Versions[1].LastModified.has_value());
  EXPECT_EQ(out.CommonPrefixes, std::vector<std::string>{"a/sub/"});
}

TEST(ListMultipartUploadsOutputTest, DecodesUploadsAndTheNextMarkers) {
  ListMultipartUploadsOutput out;
  auto st = out.unmarshalXml(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<ListMultipartUploadsResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Bucket>b</Bucket>"
      "<KeyMarker>a</KeyMarker><UploadIdMarker>u0</UploadIdMarker><NextKeyMarker>dir/x.zip</NextKeyMarker>"
      "<NextUploadIdMarker>u2</NextUploadIdMarker><Delimiter>/</Delimiter><Prefix>dir/</Prefix>"
      "<MaxUploads>2</MaxUploads><IsTruncated>true</IsTruncated>"
      "<Upload><Key>dir/x.zip</Key><UploadId>u1</UploadId><Initiator><ID>i1</ID><DisplayName>init</DisplayName>"
      "</Initiator><Owner><ID>o1</ID><DisplayName>own</DisplayName></Owner><StorageClass>STANDARD</StorageClass>"
      "<Initiated>2024-03-01T08:00:00.000Z</Initiated></Upload>"
      "<Upload><Key>dir/x.zip</Key><UploadId>u2</UploadId></Upload>"
      "<CommonPrefixes><Prefix>dir/sub/</Prefix></CommonPrefixes></ListMultipartUploadsResult>");
  ASSERT_TRUE(st.has_value()) << st.error().text();
  EXPECT_EQ(out.Bucket, "b");
  EXPECT_EQ(out.KeyMarker, "a");
  EXPECT_EQ(out.UploadIdMarker, "u0");
  EXPECT_EQ(out.NextKeyMarker, "dir/x.zip");
  EXPECT_EQ(out.NextUploadIdMarker, "u2");
  EXPECT_EQ(out.Delimiter, "/");
  EXPECT_EQ(out.Prefix, "dir/");
  EXPECT_EQ(out.MaxUploads, 2);
  EXPECT_TRUE(out.IsTruncated);
  // Both uploads are for the same key, which is legal: only the UploadId tells them apart, so
  // entries must not be merged by key.
  ASSERT_EQ(out.Uploads.size(), 2u);
  EXPECT_EQ(out.Uploads[0].Key, "dir/x.zip");
  EXPECT_EQ(out.Uploads[0].UploadId, "u1");
  // Initiator and Owner have the same child elements, ID and DisplayName, but different values
  // here, so a decoder that mixed up the two would be caught.
  EXPECT_EQ(out.Uploads[0].Initiator.DisplayName, "init");
  EXPECT_EQ(out.Uploads[0].Owner.ID, "o1");
  EXPECT_EQ(out.Uploads[0].StorageClass, "STANDARD");
  EXPECT_EQ(out.Uploads[0].Initiated, utc(2024, 3, 1, 8, 0, 0));
  EXPECT_EQ(out.Uploads[1].UploadId, "u2");
  EXPECT_FALSE(out.Uploads[1].Initiated.has_value());
  EXPECT_EQ(out.CommonPrefixes, std::vector<std::string>{"dir/sub/"});
}

// A listing that says <EncodingType>url</EncodingType> names its keys, prefixes, delimiter and
// key markers percent-encoded, a blank as "+" (S3) or "%20" (Swift); one that does not say so
// is read as it stands, "%" and "+" included. Ids are never encoded.
TEST(ListingOutputsTest, UrlEncodedRepliesAreDecodedAndOnlyThose) {
  // One key as it stands in the reply, and what it must become when the reply declares url
  // encoding. In a reply without that declaration, sent itself is the expected value.
  struct Text {
    const char* sent;
    std::string decoded;
  };
  // "\x01" and "b" are separate literals because a hex escape takes as many hex digits as follow:
  // "\x01b" would be the single byte 0x1b. The %e4%b8%AD row mixes the case of the hex digits, and
  // both cases must be accepted.
  const Text texts[] = {
      {"d/a%01b", "d/a\x01" "b"},
      {"d/%7F", "d/\x7f"},
      {"d/new%0Aline%0D", "d/new\nline\r"},
      {"d/blank+plus%2B", "d/blank plus+"},
      {"d/sp%20ace", "d/sp ace"},
      {"d/%e4%b8%AD", "d/\xE4\xB8\xAD"},
      {"d/%FF%FE", "d/\xFF\xFE"},  // bytes that are not UTF-8 are kept as they are
      {"d/bad%zz%4", "d/bad%zz%4"},  // a "%" without two hex digits stands for itself
      {"d/%", "d/%"},
  };
  // Both passes send the same texts and differ only in the EncodingType element, so any difference
  // in the result comes from that element.
  for (bool encoded : {true, false}) {
    SCOPED_TRACE(encoded ? "encoded" : "not encoded");
    const std::string type = encoded ? "<EncodingType>url</EncodingType>" : "";
    auto want = [&](const Text& t) { return encoded ? t.decoded : std::string(t.sent); };
    // EncodingType stands behind the prefix, markers and delimiter but before the entries. Values
    // met before the encoding is known must be decoded as well, so decoding each text as it is
    // read would miss these.
    std::string objects = "<ListBucketResult><Prefix>d%2F+</Prefix><Marker>d/m%01</Marker><NextMarker>d/n%0A</NextMarker>"
                          "<Delimiter>%2F</Delimiter>" + type;
    // The texts go into the document without XML escaping, so a row added to the table must not
    // contain "&" or "<".
    for (const Text& t : texts) objects += std::string("<Contents><Key>") + t.sent + "</Key></Contents>";
    objects += "<CommonPrefixes><Prefix>d/%01/</Prefix></CommonPrefixes></ListBucketResult>";
    ListObjectsOutput listed;
    ASSERT_TRUE(listed.unmarshalXml(objects).has_value());
    // Sent as "d%2F+": %2F becomes "/" and "+" becomes a blank, which gives "d/ " when the
    // encoding is declared.
    EXPECT_EQ(listed.Prefix, encoded ? "d/ " : "d%2F+");
    EXPECT_EQ(listed.Marker, encoded ? "d/m\x01" : "d/m%01");
    EXPECT_EQ(listed.NextMarker, encoded ? "d/n\n" : "d/n%0A");
    EXPECT_EQ(listed.Delimiter, encoded ? "/" : "%2F");
    ASSERT_EQ(listed.Contents.size(), std::size(texts));
    // EXPECT lets the loop go on after a mismatch, and the sent text printed with it says which
    // row failed.
    for (size_t i = 0; i < std::size(texts); ++i) EXPECT_EQ(listed.Contents[i].Key, want(texts[i])) << texts[i].sent;
    EXPECT_EQ(listed.CommonPrefixes, std::vector<std::string>{encoded ? "d/\x01/" : "d/%01/"});

    ListVersionsOutput versions;
    // The ids in this reply hold escapes too, such as id%41, so that decoding one by mistake would
    // show up as "idA".
    ASSERT_TRUE(versions
                    .unmarshalXml("<ListVersionsResult><Prefix>v%2B</Prefix><KeyMarker>v/k%01</KeyMarker>"
                                  "<VersionIdMarker>id%41</VersionIdMarker><NextKeyMarker>v/n+1</NextKeyMarker>"
                                  "<NextVersionIdMarker>id%42</NextVersionIdMarker><Delimiter>%2F</Delimiter>" + type +
                                  "<Version><Key>v/a%01b</Key><VersionId>v%31</VersionId></Version>"
                                  "<DeleteMarker><Key>v/%7F</Key><VersionId>d%32</VersionId></DeleteMarker>"
                                  "<CommonPrefixes><Prefix>v/%0A/</Prefix></CommonPrefixes></ListVersionsResult>")
                    .has_value());
    EXPECT_EQ(versions.Prefix, encoded ? "v+" : "v%2B");
    EXPECT_EQ(versions.KeyMarker, encoded ? "v/k\x01" : "v/k%01");
    EXPECT_EQ(versions.NextKeyMarker, encoded ? "v/n 1" : "v/n+1");
    EXPECT_EQ(versions.Delimiter, encoded ? "/" : "%2F");
    EXPECT_EQ(versions.VersionIdMarker, "id%41");
    EXPECT_EQ(versions.NextVersionIdMarker, "id%42");
    ASSERT_EQ(versions.Versions.size(), 1u);
    EXPECT_EQ(versions.Versions[0].Key, encoded ? "v/a\x01" "b" : "v/a%01b");
    // Must stay "v%31" in both passes; treated like a key it would turn into "v1", which is
    // another id.
    EXPECT_EQ(versions.Versions[0].VersionId, "v%31");
    ASSERT_EQ(versions.DeleteMarkers.size(), 1u);
    EXPECT_EQ(versions.DeleteMarkers[0].Key, encoded ? "v/\x7f" : "v/%7F");
    EXPECT_EQ(versions.DeleteMarkers[0].VersionId, "d%32");
    EXPECT_EQ(versions.CommonPrefixes, std::vector<std::string>{encoded ? "v/\n/" : "v/%0A/"});

    // The same check for uploads. Here EncodingType follows the listing's Prefix, and the upload
    // ids take the place of the version ids as the texts left alone.
    ListMultipartUploadsOutput uploads;
    ASSERT_TRUE(uploads
                    .unmarshalXml("<ListMultipartUploadsResult><KeyMarker>u/k%01</KeyMarker>"
                                  "<UploadIdMarker>id%41</UploadIdMarker><NextKeyMarker>u/n+1</NextKeyMarker>"
                                  "<NextUploadIdMarker>id%42</NextUploadIdMarker><Delimiter>%2F</Delimiter>"
                                  "<Prefix>u%2B</Prefix>" + type +
                                  "<Upload><Key>u/a%01b</Key><UploadId>up%31</UploadId></Upload>"
                                  "<CommonPrefixes><Prefix>u/%0A/</Prefix></CommonPrefixes></ListMultipartUploadsResult>")
                    .has_value());
    EXPECT_EQ(uploads.KeyMarker, encoded ? "u/k\x01" : "u/k%01");
    EXPECT_EQ(uploads.NextKeyMarker, encoded ? "u/n 1" : "u/n+1");
    EXPECT_EQ(uploads.Delimiter, encoded ? "/" : "%2F");
    EXPECT_EQ(uploads.Prefix, encoded ? "u+" : "u%2B");
    EXPECT_EQ(uploads.UploadIdMarker, "id%41");
    EXPECT_EQ(uploads.NextUploadIdMarker, "id%42");
    ASSERT_EQ(uploads.Uploads.size(), 1u);
    EXPECT_EQ(uploads.Uploads[0].Key, encoded ? "u/a\x01" "b" : "u/a%01b");
    EXPECT_EQ(uploads.Uploads[0].UploadId, "up%31");
    EXPECT_EQ(uploads.CommonPrefixes, std::vector<std::string>{encoded ? "u/\n/" : "u/%0A/"});
  }
  // A record read again (lists append) keeps what it decoded before as it was: nothing is
  // decoded twice.
  ListObjectsOutput again;
  // %25 is an escaped "%", so "%2541" decodes once to "%41". A second decoding would turn that
  // into "A", which makes a repeat visible.
  ASSERT_TRUE(again.unmarshalXml("<ListBucketResult><NextMarker>n%2541</NextMarker><EncodingType>url</EncodingType>"
                                 "<Contents><Key>a%2541</Key></Contents>"
                                 "<CommonPrefixes><Prefix>p%2541/</Prefix></CommonPrefixes></ListBucketResult>")
                  .has_value());
  // This reply also declares url but has no NextMarker and no CommonPrefixes. Those fields still
  // hold text decoded from the first reply, and decoding the whole record again would change
  // "n%41" into "nA".
  ASSERT_TRUE(again.unmarshalXml("<ListBucketResult><EncodingType>url</EncodingType><Contents><Key>b%2542</Key>"
                                 "</Contents></ListBucketResult>")
                  .has_value());
  EXPECT_EQ(again.NextMarker, "n%41");
  ASSERT_EQ(again.Contents.size(), 2u);
  EXPECT_EQ(again.Contents[0].Key, "a%41");
  EXPECT_EQ(again.Contents[1].Key, "b%42");
  EXPECT_EQ(again.CommonPrefixes, std::vector<std::string>{"p%41/"});

  // Another encoding named is not url: the texts stay as sent.
  ListObjectsOutput other;
  ASSERT_TRUE(other.unmarshalXml("<ListBucketResult><EncodingType>base64</EncodingType><Contents><Key>a%01</Key>"
                                 "</Contents></ListBucketResult>")
                  .has_value());
  // at() throws on an empty list, where operator[] would be undefined behaviour, so no size check
  // is needed first.
  EXPECT_EQ(other.Contents.at(0).Key, "a%01");
}

TEST(ListingOutputsTest, RepliesThatAreNotTheirListingAreErrors) {
  struct Case {
    const char* name;
    // The records have different types, so each row wraps its decode in a function that returns
    // only the status. The records are temporaries and are gone once the call returns.
    std::function<assist::Status()> decode;
    // A fragment that the error text must contain: the expected root element, or the name of the
    // element whose value could not be read. The rest of the wording is free to change.
    const char* message;
  };
  const Case cases[] = {
      {"buckets, wrong root", [] { return ListBucketsOutput{}.unmarshalXml("<ListBucketResult/>"); },
       "expected element type <ListAllMyBucketsResult>"},
      {"buckets, bad date",
       [] {
         return ListBucketsOutput{}.unmarshalXml(
             "<ListAllMyBucketsResult><Buckets><Bucket><CreationDate>today</CreationDate></Bucket></Buckets>"
             "</ListAllMyBucketsResult>");
       },
       "CreationDate"},
      {"versions, wrong root", [] { return ListVersionsOutput{}.unmarshalXml("<ListBucketResult/>"); },
       "expected element type <ListVersionsResult>"},
      {"versions, bad size",
       [] { return ListVersionsOutput{}.unmarshalXml("<ListVersionsResult><Version><Size>big</Size></Version></ListVersionsResult>"); },
       "Size"},
      {"versions, bad flag",
       [] {
         return ListVersionsOutput{}.unmarshalXml(
             "<ListVersionsResult><DeleteMarker><IsLatest>perhaps</IsLatest></DeleteMarker></ListVersionsResult>");
       },
       "IsLatest"},
      {"uploads, wrong root", [] { return ListMultipartUploadsOutput{}.unmarshalXml("<ListPartsResult/>"); },
       "expected element type <ListMultipartUploadsResult>"},
      {"uploads, bad time",
       [] {
         return ListMultipartUploadsOutput{}.unmarshalXml(
             "<ListMultipartUploadsResult><Upload><Initiated>soon</Initiated></Upload></ListMultipartUploadsResult>");
       },
       "Initiated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = c.decode();
    // error() may be read only from a failed status, so a decode that wrongly succeeds has to end
    // the test here.
    ASSERT_FALSE(st.has_value());
    EXPECT_NE(st.error().text().find(c.message), std::string::npos) << st.error().text();
  }
  // Asked of freshly made records, so the answer belongs to the type and does not depend on a
  // reply having been decoded.
  EXPECT_TRUE(ListBucketsOutput{}.requiresDocument());
  EXPECT_TRUE(ListVersionsOutput{}.requiresDocument());
  EXPECT_TRUE(ListMultipartUploadsOutput{}.requiresDocument());
}

TEST(DeleteObjectsOutputTest, DeletedAndErrors) {
  DeleteObjectsOutput out;
  // The Error stands between the two Deleted elements, so each list has to collect its entries
  // across the other kind, keeping a before c.
  ASSERT_TRUE(out.unmarshalXml("<DeleteResult><Deleted><Key>a</Key><DeleteMarker>true</DeleteMarker>"
                               "<DeleteMarkerVersionId>m</DeleteMarkerVersionId></Deleted>"
                               "<Error><Key>b</Key><Code>AccessDenied</Code><Message>no</Message></Error>"
                               "<Deleted><Key>c</Key><VersionId>v</VersionId></Deleted></DeleteResult>")
                  .has_value());
  ASSERT_EQ(out.Deleteds.size(), 2u);
  EXPECT_EQ(out.Deleteds[0].Key, "a");
  // DeleteMarker is a flag inside a Deleted entry here, unlike in a versioned listing, where an
  // element of that name is an entry of its own.
  EXPECT_TRUE(out.Deleteds[0].DeleteMarker);
  EXPECT_EQ(out.Deleteds[0].DeleteMarkerVersionId, "m");
  EXPECT_EQ(out.Deleteds[1].VersionId, "v");
  ASSERT_EQ(out.Errors.size(), 1u);
  EXPECT_EQ(out.Errors[0].Key, "b");
  EXPECT_EQ(out.Errors[0].Code, "AccessDenied");
  EXPECT_EQ(out.Errors[0].Message, "no");
}

TEST(RootedRecordsTest, RootNamesAndFields) {
  {
    GetBucketLocationOutput out;
    // LocationConstraint alone is refused because the root must be CreateBucketConfiguration. The
    // same record then accepts the proper form, so a refusal does not spoil it for later use.
    EXPECT_FALSE(out.unmarshalXml("<LocationConstraint>r1</LocationConstraint>").has_value());
    ASSERT_TRUE(out.unmarshalXml("<CreateBucketConfiguration><LocationConstraint>r1</LocationConstraint>"
                                 "</CreateBucketConfiguration>")
                    .has_value());
    EXPECT_EQ(out.Location, "r1");
  }
  {
    GetBucketQuotaOutput out;
    ASSERT_TRUE(out.unmarshalXml("<Quota><StorageQuota>1099511627776</StorageQuota></Quota>").has_value());
    // 1099511627776 is 2^40, which does not fit in 32 bits, so the quota has to be read and stored
    // as a wider number.
    EXPECT_EQ(out.Quota, 1099511627776);
    // Twenty nines exceed even the unsigned 64-bit maximum of 18446744073709551615. The decode
    // must fail rather than clamp or wrap to some other quota.
    EXPECT_FALSE(out.unmarshalXml("<Quota><StorageQuota>99999999999999999999</StorageQuota></Quota>").has_value());
  }
  {
    InitiateMultipartUploadOutput out;
    ASSERT_TRUE(out.unmarshalXml("<InitiateMultipartUploadResult><Bucket>b</Bucket><Key>k</Key><UploadId>u1</UploadId>"
                                 "</InitiateMultipartUploadResult>")
                    .has_value());
    EXPECT_EQ(out.UploadId, "u1");
    EXPECT_FALSE(InitiateMultipartUploadOutput{}.unmarshalXml("<Error><Code>x</Code></Error>").has_value());
  }
  {
    CompleteMultipartUploadOutput out;
    ASSERT_TRUE(out.unmarshalXml("<CompleteMultipartUploadResult><Location>l</Location><Bucket>b</Bucket><Key>k</Key>"
                                 "<ETag>\"e-2\"</ETag></CompleteMultipartUploadResult>")
                    .has_value());
    EXPECT_EQ(out.ETag, "\"e-2\"");
    EXPECT_EQ(out.Location, "l");
    // A 200 reply that is an error document is a failure, not an empty success.
    EXPECT_FALSE(CompleteMultipartUploadOutput{}.unmarshalXml("<Error><Code>InternalError</Code></Error>").has_value());
  }
  {
    CopyObjectOutput out;
    ASSERT_TRUE(out.unmarshalXml("<CopyObjectResult><LastModified>2024-03-01T08:00:00Z</LastModified><ETag>e</ETag>"
                                 "</CopyObjectResult>")
                    .has_value());
    // This time has no fractional seconds, unlike the .000Z of the listings above; both forms must
    // give the same instant.
    EXPECT_EQ(out.LastModified, utc(2024, 3, 1, 8, 0, 0));
    CopyPartOutput part;
    ASSERT_TRUE(part.unmarshalXml("<CopyPartResult><ETag>p</ETag></CopyPartResult>").has_value());
    EXPECT_EQ(part.ETag, "p");
    // The two copy results look alike but have different roots, and one is not accepted for the
    // other.
    EXPECT_FALSE(CopyPartOutput{}.unmarshalXml("<CopyObjectResult/>").has_value());
  }
}

TEST(HeaderOnlyRecordsTest, AcceptAnyRootAndFillFieldsOfTheSameName) {
  GetAttributeOutput out;
  // The root name <Anything> is not checked for this record; the children are matched to fields by
  // name, and the decimal text of Mode is read as a number.
  ASSERT_TRUE(out.unmarshalXml("<Anything><ETag>e</ETag><Mode>33188</Mode><RequestId>r</RequestId></Anything>").has_value());
  EXPECT_EQ(out.ETag, "e");
  EXPECT_EQ(out.Mode, 33188);
  EXPECT_EQ(out.RequestId, "r");
  BaseModel base;
  ASSERT_TRUE(base.unmarshalXml("<X><RequestId>r2</RequestId></X>").has_value());
  EXPECT_EQ(base.RequestId, "r2");
}

TEST(FyrErrorTest, DecodesOnlyAnErrorDocument) {
  FyrError e;
  // An HTML page is well-formed XML here, so it is the root name and not the syntax that gets it
  // refused.
  EXPECT_FALSE(e.unmarshalXml("<html><body>x</body></html>").has_value());
  ASSERT_TRUE(e.unmarshalXml("<Error><Code>NoSuchKey</Code><Message>gone</Message><Resource>/b/k</Resource>"
                             "<HostId>h</HostId><RequestId>r</RequestId></Error>")
                  .has_value());
  // XMLName takes the name of the root element, not of a child.
  EXPECT_EQ(e.XMLName, "Error");
  EXPECT_EQ(e.Code, "NoSuchKey");
  EXPECT_EQ(e.Message, "gone");
  EXPECT_EQ(e.Resource, "/b/k");
  EXPECT_EQ(e.HostId, "h");
  EXPECT_EQ(e.RequestId, "r");
}

TEST(XmlDecodingTest, NumberAndBooleanForms) {
  struct Case {
    const char* text;
    bool ok;
    bool value;
  };
  // Blanks around the value are trimmed, "T" and "False" are accepted besides the lower-case
  // words, and an empty element reads as false. Any other word, such as "yes", is an error.
  const Case cases[] = {{"true", true, true}, {" 1 ", true, true}, {"T", true, true}, {"False", true, false},
                        {"0", true, false},   {"", true, false},   {"yes", false, false}};
  for (const auto& c : cases) {
    ListObjectsOutput out;
    // The flag starts as the opposite of the expected value, so a decoder that leaves it alone
    // fails. For the empty element it starts as true and must be set to false.
    out.IsTruncated = !c.value;
    auto st = out.unmarshalXml(std::string("<ListBucketResult><IsTruncated>") + c.text + "</IsTruncated></ListBucketResult>");
    EXPECT_EQ(st.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(out.IsTruncated, c.value) << c.text;
    }
  }
  // In turn: a fraction, two signs, a hex prefix, a blank between sign and digit, and 2147483648,
  // which is 2^31 and one more than a signed 32-bit integer holds.
  for (const char* bad : {"1.5", "+-1", "0x10", "- 1", "2147483648"}) {
    ListObjectsOutput out;
    EXPECT_FALSE(out.unmarshalXml(std::string("<ListBucketResult><MaxKeys>") + bad + "</MaxKeys></ListBucketResult>")
                     .has_value())
        << bad;
  }
  ListObjectsOutput out;
  // A single leading plus sign is valid, in contrast to the "+-1" refused above.
  ASSERT_TRUE(out.unmarshalXml("<ListBucketResult><MaxKeys>+7</MaxKeys></ListBucketResult>").has_value());
  EXPECT_EQ(out.MaxKeys, 7);
}

}  // namespace
}  // namespace fyr
