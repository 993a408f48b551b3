#include <gtest/gtest.h>

#include "fyr/error.h"
#include "fyr/output.h"
#include "records_test_support.h"

namespace fyr {
namespace {

using namespace std::chrono;

TEST(ListObjectsOutputTest, DecodesAListingPage) {
  ListObjectsOutput out;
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
  ASSERT_TRUE(st.has_value()) << st.error().text();
  EXPECT_EQ(out.Name, "bucket");
  EXPECT_EQ(out.Prefix, "dir/");
  EXPECT_EQ(out.NextMarker, "dir/b");
  EXPECT_EQ(out.MaxKeys, 2);
  EXPECT_EQ(out.Delimiter, "/");
  EXPECT_TRUE(out.IsTruncated);
  ASSERT_EQ(out.Contents.size(), 4u);
  EXPECT_EQ(out.Contents[0].Key, "dir/a & b.zip");
  EXPECT_EQ(out.Contents[0].ETag, "\"abc\"");
  EXPECT_EQ(out.Contents[0].Size, 10);
  EXPECT_EQ(out.Contents[0].StorageClass, "COLD");  // listing classes stay as sent
  EXPECT_EQ(out.Contents[0].LastModified, utc(2024, 3, 1, 8, 0, 0));
  EXPECT_EQ(out.Contents[0].Owner.ID, "o1");
  EXPECT_EQ(out.Contents[0].Owner.DisplayName, "Owner One");
  EXPECT_EQ(out.Contents[1].Key, "dir/\xE4\xB8\xAD<x>");
  EXPECT_FALSE(out.Contents[1].LastModified.has_value());
  EXPECT_EQ(out.Contents[2].Key, " ");  // a key of one blank is not empty
  EXPECT_EQ(out.Contents[3].Key, "line\r\nbreak");
  EXPECT_EQ(out.CommonPrefixes, (std::vector<std::string>{"dir/sub1/", "dir/sub2/"}));
}

TEST(ListObjectsOutputTest, MissingElementsKeepDefaultsAndListsAppend) {
  ListObjectsOutput out;
  ASSERT_TRUE(out.unmarshalXml("<ListBucketResult><Contents><Key>a</Key></Contents></ListBucketResult>").has_value());
  EXPECT_FALSE(out.IsTruncated);
  EXPECT_EQ(out.MaxKeys, 0);
  ASSERT_TRUE(out.unmarshalXml("<s3:ListBucketResult xmlns:s3=\"urn:x\"><s3:Contents><s3:Key>b</s3:Key></s3:Contents>"
                               "<s3:IsTruncated>1</s3:IsTruncated></s3:ListBucketResult>")
                  .has_value());
  ASSERT_EQ(out.Contents.size(), 2u);
  EXPECT_EQ(out.Contents[1].Key, "b");
  EXPECT_TRUE(out.IsTruncated);
}

TEST(DeleteObjectsOutputTest, DeletedAndErrors) {
  DeleteObjectsOutput out;
  ASSERT_TRUE(out.unmarshalXml("<DeleteResult><Deleted><Key>a</Key><DeleteMarker>true</DeleteMarker>"
                               "<DeleteMarkerVersionId>m</DeleteMarkerVersionId></Deleted>"
                               "<Error><Key>b</Key><Code>AccessDenied</Code><Message>no</Message></Error>"
                               "<Deleted><Key>c</Key><VersionId>v</VersionId></Deleted></DeleteResult>")
                  .has_value());
  ASSERT_EQ(out.Deleteds.size(), 2u);
  EXPECT_EQ(out.Deleteds[0].Key, "a");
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
    EXPECT_FALSE(out.unmarshalXml("<LocationConstraint>r1</LocationConstraint>").has_value());
    ASSERT_TRUE(out.unmarshalXml("<CreateBucketConfiguration><LocationConstraint>r1</LocationConstraint>"
                                 "</CreateBucketConfiguration>")
                    .has_value());
    EXPECT_EQ(out.Location, "r1");
  }
  {
    GetBucketQuotaOutput out;
    ASSERT_TRUE(out.unmarshalXml("<Quota><StorageQuota>1099511627776</StorageQuota></Quota>").has_value());
    EXPECT_EQ(out.Quota, 1099511627776);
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
    EXPECT_EQ(out.LastModified, utc(2024, 3, 1, 8, 0, 0));
    CopyPartOutput part;
    ASSERT_TRUE(part.unmarshalXml("<CopyPartResult><ETag>p</ETag></CopyPartResult>").has_value());
    EXPECT_EQ(part.ETag, "p");
    EXPECT_FALSE(CopyPartOutput{}.unmarshalXml("<CopyObjectResult/>").has_value());
  }
}

TEST(HeaderOnlyRecordsTest, AcceptAnyRootAndFillFieldsOfTheSameName) {
  GetAttributeOutput out;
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
  EXPECT_FALSE(e.unmarshalXml("<html><body>x</body></html>").has_value());
  ASSERT_TRUE(e.unmarshalXml("<Error><Code>NoSuchKey</Code><Message>gone</Message><Resource>/b/k</Resource>"
                             "<HostId>h</HostId><RequestId>r</RequestId></Error>")
                  .has_value());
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
  const Case cases[] = {{"true", true, true}, {" 1 ", true, true}, {"T", true, true}, {"False", true, false},
                        {"0", true, false},   {"", true, false},   {"yes", false, false}};
  for (const auto& c : cases) {
    ListObjectsOutput out;
    out.IsTruncated = !c.value;
    auto st = out.unmarshalXml(std::string("<ListBucketResult><IsTruncated>") + c.text + "</IsTruncated></ListBucketResult>");
    EXPECT_EQ(st.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(out.IsTruncated, c.value) << c.text;
    }
  }
  for (const char* bad : {"1.5", "+-1", "0x10", "- 1", "2147483648"}) {
    ListObjectsOutput out;
    EXPECT_FALSE(out.unmarshalXml(std::string("<ListBucketResult><MaxKeys>") + bad + "</MaxKeys></ListBucketResult>")
                     .has_value())
        << bad;
  }
  ListObjectsOutput out;
  ASSERT_TRUE(out.unmarshalXml("<ListBucketResult><MaxKeys>+7</MaxKeys></ListBucketResult>").has_value());
  EXPECT_EQ(out.MaxKeys, 7);
}

}  // namespace
}  // namespace fyr
