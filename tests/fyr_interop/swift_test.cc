// The storage client against a real S3 server: OpenStack Swift with its S3 API, started by the
// "swift" test fixture. Each test works in a bucket of its own, so tests may run in parallel.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

#include "assist/crypto.h"
#include "assist/strings.h"
#include "fyr/client.h"
#include "fyr/trait_reader.h"
#include "support/standin.h"
#include "support/swift_native.h"

namespace fyr {
namespace {

constexpr const char* kAk = "test:tester";
constexpr const char* kSk = "testing";

// Swift answers "503 Please reduce your request rate" while it is busy (a loaded machine, a node
// just started). S3 clients retry that back-pressure after a back-off, and so does every client
// of these tests, through the client's own retries; what a test asserts is the answer after them.
constexpr int kRetries = 5;

// A client of Swift with the given keys and the tests' retries.
FyrClient swiftClient(const std::string& ak, const std::string& sk, const std::string& endpoint) {
  auto c = New(ak, sk, endpoint, {WithMaxRetryCount(kRetries)});
  if (!c) throw std::runtime_error("no client of " + endpoint + ": " + c.error().text());
  return *c;
}

class SwiftTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto ep = testsupport::swiftEndpoint();
    if (!ep) GTEST_SKIP() << "no Swift server (run through CTest with the swift fixture)";
    endpoint_ = *ep;
    client_.emplace(swiftClient(kAk, kSk, endpoint_));
    std::random_device rd;
    bucket_ = "it-" + std::to_string(rd()) + "-" + std::to_string(rd());
    HeaderMap headers;
    auto made = client_->doHttp("PUT", bucket_, "", {}, headers, Body{}, true);
    ASSERT_TRUE(made) << made.error().text();
  }

  // Stores data at key; the ETag of the reply (empty on a failure, which is reported).
  std::string put(const std::string& key, const std::string& data) {
    MemoryReader body(data);
    PutObjectInput in;
    in.Bucket = bucket_;
    in.Key = key;
    in.Body = &body;
    auto out = client_->PutObject(&in);
    EXPECT_TRUE(out) << key << ": " << out.error().text();
    return out ? out->ETag : "";
  }

  std::string get(const std::string& key, std::optional<std::pair<int64_t, int64_t>> range = std::nullopt) {
    GetObjectInput in;
    in.Bucket = bucket_;
    in.Key = key;
    if (range) in.setRange(range->first, range->second);
    auto out = client_->GetObject(&in);
    if (!out) {
      ADD_FAILURE() << key << ": " << out.error().text();
      return "";
    }
    auto data = readAll(*out->Body);
    EXPECT_TRUE(data);
    return data ? *data : "";
  }

  std::string initiate(const std::string& key) {
    InitiateMultipartUploadInput in;
    in.Bucket = bucket_;
    in.Key = key;
    auto out = client_->InitiateMultipartUpload(&in);
    EXPECT_TRUE(out) << (out ? "" : out.error().text());
    return out ? out->UploadId : "";
  }
  // Part n of the upload uploadId of key, sent from data.
  auto uploadPart(const std::string& key, const std::string& uploadId, int n, const std::string& data) {
    MemoryReader body(data);
    UploadPartInput in;
    in.Bucket = bucket_;
    in.Key = key;
    in.UploadId = uploadId;
    in.PartNumber = n;
    in.Body = &body;
    in.PartSize = static_cast<int64_t>(data.size());
    return client_->UploadPart(&in);
  }
  // key joined from two parts, the first `cut` bytes long; the completion's ETag.
  std::string putJoined(const std::string& key, const std::string& data, size_t cut) {
    const std::string uploadId = initiate(key);
    std::vector<Part> parts;
    for (int n = 1; n <= 2; ++n) {
      auto out = uploadPart(key, uploadId, n, n == 1 ? data.substr(0, cut) : data.substr(cut));
      EXPECT_TRUE(out) << out.error().text();
      parts.push_back({n, out ? out->ETag : "", {}, 0});
    }
    CompleteMultipartUploadInput done;
    done.Bucket = bucket_;
    done.Key = key;
    done.UploadId = uploadId;
    done.Parts = parts;
    auto out = client_->CompleteMultipartUpload(&done);
    EXPECT_TRUE(out) << out.error().text();
    return out ? out->ETag : "";
  }

  std::string endpoint_;
  std::optional<FyrClient> client_;
  std::string bucket_;
};

int statusOf(const assist::Error& e) {
  const auto* fe = e.find<FyrError>();
  return fe != nullptr ? fe->StatusCode : -1;
}

TEST_F(SwiftTest, PutGetRangesHeadDelete) {
  std::string data = "0123456789abcdefghijklmnopqrstuvwxyz";
  put("dir/obj.txt", data);
  EXPECT_EQ(get("dir/obj.txt"), data);
  struct Range {
    int64_t start, end;
    std::string expected;
  };
  const Range ranges[] = {{0, 9, "0123456789"}, {10, 10, "a"}, {35, 35, "z"}, {30, 35, "uvwxyz"}};
  for (const auto& r : ranges) EXPECT_EQ(get("dir/obj.txt", std::make_pair(r.start, r.end)), r.expected);

  GetObjectMetadataInput head;
  head.Bucket = bucket_;
  head.Key = "dir/obj.txt";
  auto meta = client_->GetObjectMetadata(&head);
  ASSERT_TRUE(meta) << meta.error().text();
  EXPECT_EQ(meta->ContentLength, static_cast<int64_t>(data.size()));
  EXPECT_EQ(meta->ContentType, "text/plain");
  EXPECT_EQ(meta->ETag, "\"" + assist::HexMd5(data) + "\"");
  EXPECT_TRUE(meta->LastModified);

  DeleteObjectInput del;
  del.Bucket = bucket_;
  del.Key = "dir/obj.txt";
  ASSERT_TRUE(client_->DeleteObject(&del));
  auto gone = client_->GetObjectMetadata(&head);
  ASSERT_FALSE(gone);
  EXPECT_EQ(statusOf(gone.error()), 404);

  put("empty", "");
  EXPECT_EQ(get("empty"), "");
}

TEST_F(SwiftTest, UserMetadataAndALargeStreamedObject) {
  std::string big(5u << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + i / 977);
  MemoryReader body(big);
  PutObjectInput in;
  in.Bucket = bucket_;
  in.Key = "big.bin";
  in.Body = &body;
  in.ContentLength = static_cast<int64_t>(big.size());
  in.Metadata = {{"color", "red"}, {"md5chksum", assist::HexMd5(big)}};
  ASSERT_TRUE(client_->PutObject(&in));
  GetObjectInput g;
  g.Bucket = bucket_;
  g.Key = "big.bin";
  auto out = client_->GetObject(&g);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->Metadata.at("color"), "red");
  assist::Md5Hash md5;
  char buf[7000];
  for (;;) {
    auto n = out->Body->read(std::span<char>(buf, sizeof buf));
    ASSERT_TRUE(n);
    if (*n == 0) break;
    md5.update(std::string_view(buf, *n));
  }
  EXPECT_EQ(md5.hexDigest(), out->Metadata.at("md5chksum"));
}

TEST_F(SwiftTest, ListingWithMarkerAndMaxKeys) {
  std::vector<std::string> keys = {"a/1", "a/2", "a/3", "a/4", "b/1"};
  for (const auto& k : keys) put(k, k);
  ListObjectsInput list;
  list.Bucket = bucket_;
  list.Prefix = "a/";
  list.MaxKeys = 3;
  std::vector<std::string> seen;
  for (int page = 0; page < 5; ++page) {
    auto out = client_->ListObjects(&list);
    ASSERT_TRUE(out) << out.error().text();
    for (const auto& c : out->Contents) seen.push_back(c.Key);
    if (!out->IsTruncated) break;
    list.Marker = out->Contents.back().Key;  // generic servers give NextMarker only with a delimiter
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"a/1", "a/2", "a/3", "a/4"}));

  ListObjectsInput folders;
  folders.Bucket = bucket_;
  folders.Delimiter = "/";
  auto top = client_->ListObjects(&folders);
  ASSERT_TRUE(top);
  EXPECT_EQ(top->CommonPrefixes, (std::vector<std::string>{"a/", "b/"}));

}

// A key with a control character makes Swift's XML writer fail a listing with 500, unless the
// listing asks for its keys URL-encoded, as every listing of the client does: then each page
// names every key below the prefix, the odd ones and their plain siblings, and so do the
// listings of versions and of uploads. (Swift writes a blank of a listing as %20, where S3 writes
// "+", and a "+" as %2B.)
TEST_F(SwiftTest, KeysWithControlCharactersAreListed) {
  std::vector<std::string> keys = {"ctl/a\x01" "b", "ctl/\x7f", "ctl/new\nline", "ctl/cr\rx", "ctl/tab\tx",
                                   "ctl/plus+sign", "ctl/pct%41", "ctl/\xe4\xb8\xad", "ctl/plain"};
  for (const auto& k : keys) put(k, k);
  // A key with a blank goes in through Swift's own API, so the listing's decoding is checked
  // against a key no request of this client stored.
  ASSERT_EQ(testsupport::SwiftNative(endpoint_).put(bucket_, "ctl/sp ace", "blank"), 201);
  keys.push_back("ctl/sp ace");
  std::sort(keys.begin(), keys.end());

  // The listing asked without the encoding: its 500 is not sent again, only a 503 of back-pressure.
  auto strict = New(kAk, kSk, endpoint_, {WithMaxRetryCount(0)});
  ASSERT_TRUE(strict);
  assist::Result<Response> unencoded = assist::fail("not sent");
  for (int i = 0; i <= kRetries; ++i) {
    HeaderMap headers;
    unencoded = strict->doHttp("GET", bucket_, "", {{"prefix", "ctl/"}}, headers, Body{}, true);
    if (unencoded || statusOf(unencoded.error()) != 503) break;
    std::this_thread::sleep_for(std::chrono::seconds(i + 1));
  }
  ASSERT_FALSE(unencoded) << "Swift lists such keys now without the encoding";
  EXPECT_EQ(statusOf(unencoded.error()), 500);

  ListObjectsInput list;
  list.Bucket = bucket_;
  list.Prefix = "ctl/";
  list.MaxKeys = 3;
  std::vector<std::string> seen;
  for (int page = 0; page < 10; ++page) {
    auto out = client_->ListObjects(&list);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(out->Prefix, "ctl/");
    EXPECT_EQ(out->Marker, list.Marker);
    for (const auto& c : out->Contents) seen.push_back(c.Key);
    if (!out->IsTruncated) break;
    list.Marker = out->Contents.back().Key;
  }
  EXPECT_EQ(seen, keys);

  ListObjectsInput folders;
  folders.Bucket = bucket_;
  folders.Prefix = "ctl/";
  folders.Delimiter = "\x01";
  folders.MaxKeys = 1;
  auto grouped = client_->ListObjects(&folders);
  ASSERT_TRUE(grouped) << grouped.error().text();
  EXPECT_EQ(grouped->Delimiter, "\x01");
  EXPECT_EQ(grouped->CommonPrefixes, std::vector<std::string>{"ctl/a\x01"});
  EXPECT_TRUE(grouped->IsTruncated);
  EXPECT_EQ(grouped->NextMarker, "ctl/a\x01");

  // Uploads of keys the decoding must not change, and (on a versioned bucket) the versions of a
  // key with a control character. (Swift's answer to the start of an upload names the key as it
  // is, so it cannot start one of a key with a control character but line breaks and tabs.)
  std::map<std::string, std::string> open;  // upload id -> key
  for (const std::string k : {"ctl/cr\rx", "ctl/pct%41", "ctl/plus+sign"}) open[initiate(k)] = k;
  ListMultipartUploadsInput uploads;
  uploads.Bucket = bucket_;
  uploads.Prefix = "ctl/";
  auto pending = client_->ListMultipartUploads(&uploads);
  ASSERT_TRUE(pending) << pending.error().text();
  ASSERT_EQ(pending->Uploads.size(), 3u);
  for (const auto& u : pending->Uploads) EXPECT_EQ(open[u.UploadId], u.Key);
  for (const auto& [id, key] : open) {
    AbortMultipartUploadInput abort;
    abort.Bucket = bucket_;
    abort.Key = key;
    abort.UploadId = id;
    EXPECT_TRUE(client_->AbortMultipartUpload(&abort));
  }
  std::string enable =
      "<VersioningConfiguration xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Status>Enabled</Status>"
      "</VersioningConfiguration>";
  HeaderMap versioning;
  auto enabled = client_->doHttp("PUT", bucket_, "", {{"versioning", ""}}, versioning, Body{enable}, true);
  ASSERT_TRUE(enabled) << enabled.error().text();
  const std::string controlled = "ctl/a\x01" "b";
  put(controlled, "again");
  ListVersionsInput versions;
  versions.Bucket = bucket_;
  versions.Prefix = controlled;
  auto listed = client_->ListVersions(&versions);
  ASSERT_TRUE(listed) << listed.error().text();
  EXPECT_EQ(listed->Prefix, controlled);
  ASSERT_EQ(listed->Versions.size(), 2u);
  for (const auto& v : listed->Versions) EXPECT_EQ(v.Key, controlled);
}

TEST_F(SwiftTest, BatchDelete) {
  std::vector<std::string> keys = {"d/1", "d/2", "d/3"};
  for (const auto& k : keys) put(k, k);
  DeleteObjectsInput del;
  del.Bucket = bucket_;
  for (const auto& k : keys) del.Objects.push_back({k, ""});
  auto deleted = client_->DeleteObjects(&del);
  ASSERT_TRUE(deleted) << deleted.error().text();
  EXPECT_EQ(deleted->Deleteds.size(), keys.size());
  ListObjectsInput all;
  all.Bucket = bucket_;
  EXPECT_TRUE(client_->ListObjects(&all)->Contents.empty());
}

TEST_F(SwiftTest, MultipartUploadListCompleteAndAbort) {
  const std::string key = "mp.tar.gz";
  std::string uploadId = initiate(key);
  ASSERT_FALSE(uploadId.empty());
  std::string part1(5u << 20, 'x');
  std::string part2 = "tail";
  std::vector<Part> parts;
  int n = 1;
  for (const std::string* data : {&part1, &part2}) {
    auto out = uploadPart(key, uploadId, n, *data);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(out->ETag, "\"" + assist::HexMd5(*data) + "\"");
    parts.push_back({n, out->ETag, {}, 0});
    ++n;
  }
  HeaderMap headers;
  auto listed = client_->doHttp("GET", bucket_, key, {{"uploadId", uploadId}}, headers, Body{}, true);
  ASSERT_TRUE(listed) << listed.error().text();
  auto listing = readAll(*listed->Body);
  ASSERT_TRUE(listing);
  EXPECT_NE(listing->find("<PartNumber>2</PartNumber>"), std::string::npos) << *listing;

  CompleteMultipartUploadInput done;
  done.Bucket = bucket_;
  done.Key = key;
  done.UploadId = uploadId;
  done.Parts = {parts[1], parts[0]};
  auto complete = client_->CompleteMultipartUpload(&done);
  ASSERT_TRUE(complete) << complete.error().text();
  EXPECT_EQ(get(key), part1 + part2);

  std::string abandoned = initiate("abandoned");
  AbortMultipartUploadInput abort;
  abort.Bucket = bucket_;
  abort.Key = "abandoned";
  abort.UploadId = abandoned;
  ASSERT_TRUE(client_->AbortMultipartUpload(&abort));
  HeaderMap h2;
  auto after = client_->doHttp("GET", bucket_, "abandoned", {{"uploadId", abandoned}}, h2, Body{}, true);
  ASSERT_FALSE(after);
  EXPECT_EQ(statusOf(after.error()), 404);
}

TEST_F(SwiftTest, TheBucketListNamesTheTestsBucket) {
  ListBucketsInput in;
  in.QueryLocation = true;  // Swift does not give locations; the listing is the same
  for (const ListBucketsInput* input : {static_cast<const ListBucketsInput*>(nullptr), static_cast<const ListBucketsInput*>(&in)}) {
    auto out = client_->ListBuckets(input);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(out->Owner.ID, kAk);
    auto it = std::find_if(out->Buckets.begin(), out->Buckets.end(), [&](const Bucket& b) { return b.Name == bucket_; });
    ASSERT_NE(it, out->Buckets.end());
    EXPECT_TRUE(it->CreationDate.has_value());
    EXPECT_EQ(it->BucketType, "");
    EXPECT_TRUE(std::is_sorted(out->Buckets.begin(), out->Buckets.end(),
                               [](const Bucket& a, const Bucket& b) { return a.Name < b.Name; }));
  }
}

TEST_F(SwiftTest, UploadsLeftOpenAreListedPageByPage) {
  std::map<std::string, std::string> open;  // upload id -> key
  for (const char* key : {"dir/a.zip", "dir/b.zip", "dir/sub/c.zip", "top.zip"}) open[initiate(key)] = key;
  ListMultipartUploadsInput all;
  all.Bucket = bucket_;
  auto out = client_->ListMultipartUploads(&all);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(out->Bucket, bucket_);
  EXPECT_FALSE(out->IsTruncated);
  ASSERT_EQ(out->Uploads.size(), 4u);
  for (const auto& u : out->Uploads) {
    EXPECT_EQ(open[u.UploadId], u.Key);
    EXPECT_TRUE(u.Initiated.has_value());
  }

  ListMultipartUploadsInput folder;
  folder.Bucket = bucket_;
  folder.Prefix = "dir/";
  folder.Delimiter = "/";
  out = client_->ListMultipartUploads(&folder);
  ASSERT_TRUE(out) << out.error().text();
  ASSERT_EQ(out->Uploads.size(), 2u);
  EXPECT_EQ(out->Uploads[0].Key, "dir/a.zip");
  EXPECT_EQ(out->CommonPrefixes, std::vector<std::string>{"dir/sub/"});

  // One upload a page, each page starting after the last upload of the one before: the markers
  // lead through all four, each once. (Swift leaves NextKeyMarker and NextUploadIdMarker empty
  // on a truncated page, so the test continues from the last upload itself.)
  ListMultipartUploadsInput page;
  page.Bucket = bucket_;
  page.MaxUploads = 1;
  std::vector<std::string> seen;
  for (int i = 0; i < 10; ++i) {
    auto got = client_->ListMultipartUploads(&page);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->MaxUploads, 1);
    EXPECT_EQ(got->KeyMarker, page.KeyMarker);
    EXPECT_EQ(got->UploadIdMarker, page.UploadIdMarker);
    for (const auto& u : got->Uploads) seen.push_back(u.UploadId);
    if (!got->IsTruncated) break;
    ASSERT_EQ(got->Uploads.size(), 1u);
    page.KeyMarker = got->Uploads.back().Key;
    page.UploadIdMarker = got->Uploads.back().UploadId;
  }
  EXPECT_EQ(seen.size(), 4u);
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 4u);
}

TEST_F(SwiftTest, VersionsAndDeleteMarkersOfAVersionedBucket) {
  HeaderMap headers;
  std::string enable =
      "<VersioningConfiguration xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Status>Enabled</Status>"
      "</VersioningConfiguration>";
  auto enabled = client_->doHttp("PUT", bucket_, "", {{"versioning", ""}}, headers, Body{enable}, true);
  ASSERT_TRUE(enabled) << enabled.error().text();
  put("a/k", "one");
  put("a/k", "two2");
  put("a/sub/x", "x");
  DeleteObjectInput del;
  del.Bucket = bucket_;
  del.Key = "a/k";
  ASSERT_TRUE(client_->DeleteObject(&del));

  ListVersionsInput in;
  in.Bucket = bucket_;
  in.Prefix = "a/";
  in.Delimiter = "/";
  auto out = client_->ListVersions(&in);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(out->Name, bucket_);
  EXPECT_FALSE(out->IsTruncated);
  ASSERT_EQ(out->Versions.size(), 2u);
  std::set<int64_t> sizes;
  for (const auto& v : out->Versions) {
    EXPECT_EQ(v.Key, "a/k");
    EXPECT_FALSE(v.VersionId.empty());
    EXPECT_FALSE(v.IsLatest);
    sizes.insert(v.Size);
  }
  EXPECT_EQ(sizes, (std::set<int64_t>{3, 4}));
  ASSERT_EQ(out->DeleteMarkers.size(), 1u);
  EXPECT_EQ(out->DeleteMarkers[0].Key, "a/k");
  EXPECT_TRUE(out->DeleteMarkers[0].IsLatest);
  EXPECT_EQ(out->CommonPrefixes, std::vector<std::string>{"a/sub/"});

  // One entry a page, each page starting after the entry of the one before: the markers lead
  // through the three entries of "a/k", each once. (Swift names "null" as NextVersionIdMarker
  // of every truncated page, so the test continues from the entry itself.)
  ListVersionsInput page;
  page.Bucket = bucket_;
  page.Prefix = "a/k";
  page.MaxKeys = 1;
  std::vector<std::string> seen;
  for (int i = 0; i < 10; ++i) {
    auto got = client_->ListVersions(&page);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->KeyMarker, page.KeyMarker);
    EXPECT_EQ(got->VersionIdMarker, page.VersionIdMarker);
    ASSERT_LE(got->Versions.size() + got->DeleteMarkers.size(), 1u);
    for (const auto& v : got->Versions) seen.push_back(v.VersionId);
    for (const auto& m : got->DeleteMarkers) seen.push_back(m.VersionId);
    if (!got->IsTruncated) break;
    EXPECT_EQ(got->NextKeyMarker, "a/k");
    page.KeyMarker = "a/k";
    page.VersionIdMarker = seen.back();
  }
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 3u);
}

TEST_F(SwiftTest, CopyAndPartCopyIncludingAOneByteLastPart) {
  std::string data(5u << 20, 'c');
  data += "Z";
  MemoryReader body(data);
  PutObjectInput in;
  in.Bucket = bucket_;
  in.Key = "src";
  in.Body = &body;
  ASSERT_TRUE(client_->PutObject(&in));

  CopyObjectInput copy;
  copy.Bucket = bucket_;
  copy.Key = "copied";
  copy.CopySourceBucket = bucket_;
  copy.CopySourceKey = "src";
  copy.MetadataDirective = "REPLACE";
  copy.ContentType = "application/x-test";
  auto copied = client_->CopyObject(&copy);
  ASSERT_TRUE(copied) << copied.error().text();
  GetObjectMetadataInput head;
  head.Bucket = bucket_;
  head.Key = "copied";
  EXPECT_EQ(client_->GetObjectMetadata(&head)->ContentType, "application/x-test");

  std::string uploadId = initiate("assembled");
  std::vector<Part> parts;
  const std::pair<int64_t, int64_t> ranges[] = {{0, static_cast<int64_t>(data.size()) - 2},
                                                {static_cast<int64_t>(data.size()) - 1, static_cast<int64_t>(data.size()) - 1}};
  int n = 1;
  for (auto [start, end] : ranges) {
    CopyPartInput part;
    part.Bucket = bucket_;
    part.Key = "assembled";
    part.UploadId = uploadId;
    part.PartNumber = n;
    part.CopySourceBucket = bucket_;
    part.CopySourceKey = "src";
    part.setRange(start, end);
    auto out = client_->CopyPart(&part);
    ASSERT_TRUE(out) << out.error().text();
    parts.push_back({n, out->ETag, {}, 0});
    ++n;
  }
  CompleteMultipartUploadInput done;
  done.Bucket = bucket_;
  done.Key = "assembled";
  done.UploadId = uploadId;
  done.Parts = parts;
  ASSERT_TRUE(client_->CompleteMultipartUpload(&done));
  GetObjectMetadataInput assembled;
  assembled.Bucket = bucket_;
  assembled.Key = "assembled";
  EXPECT_EQ(client_->GetObjectMetadata(&assembled)->ContentLength, static_cast<int64_t>(data.size()));
  EXPECT_EQ(get("assembled", std::make_pair(static_cast<int64_t>(data.size()) - 2, static_cast<int64_t>(data.size()) - 1)), "cZ");
}

// A copy pins the source it started from: CopyObject and UploadPartCopy carry
// "x-amz-copy-source-if-match" and a ranged GET "If-Match" with the ETag read at the start. Swift
// answers 412 once the source was overwritten, for an object of one PUT and one joined from parts
// (whose ETag names its parts). It copies an object of one PUT while it has the ETag; one joined
// from parts it refuses even then (it compares the copy conditions with its own manifest's ETag),
// which is why the copy engine sends a refused request again without the condition and looks at
// the source afterwards. A GET it serves while the ETag holds, whatever the object.
TEST_F(SwiftTest, CopiesAndReadsPinnedToAnOverwrittenETagAreRefused) {
  // The source in its two versions of equal size; the ETag each version had.
  auto putWhole = [&](const std::string& key, const std::string& data) { return put(key, data); };
  auto putJoined = [&](const std::string& key, const std::string& data) { return this->putJoined(key, data, 5u << 20); };
  const std::string v1 = std::string(5u << 20, 'a') + "first";
  const std::string v2 = std::string(5u << 20, 'b') + "other";
  struct Source {
    std::string key;
    std::function<std::string(const std::string&, const std::string&)> put;
    int copyWhileTheETagHolds;  // the status of a copy pinned to the current ETag
  } sources[] = {{"pinned-whole", putWhole, 200}, {"pinned-joined", putJoined, 412}};
  for (const auto& source : sources) {
    SCOPED_TRACE(source.key);
    const std::string& key = source.key;
    const std::string old = source.put(key, v1);
    const std::string now = source.put(key, v2);
    ASSERT_FALSE(old.empty());
    ASSERT_NE(old, now);
    GetObjectMetadataInput headIn;
    headIn.Bucket = bucket_;
    headIn.Key = key;
    auto head = client_->GetObjectMetadata(&headIn);
    ASSERT_TRUE(head) << head.error().text();
    EXPECT_EQ(head->ETag, now) << "a HEAD names the ETag the copy pins";

    const std::string uploadId = initiate("assembled");
    int partNumber = 0;
    for (const auto& [etag, holds] : {std::pair{now, true}, std::pair{old, false}}) {
      SCOPED_TRACE(holds ? "the ETag holds" : "an overwritten ETag");
      const int wanted = holds ? source.copyWhileTheETagHolds : 412;
      CopyObjectInput copy;
      copy.Bucket = bucket_;
      copy.Key = "copied";
      copy.CopySourceBucket = bucket_;
      copy.CopySourceKey = key;
      copy.MetadataDirective = "COPY";
      copy.CopySourceIfMatch = etag;
      auto copied = client_->CopyObject(&copy);
      EXPECT_EQ(copied ? 200 : statusOf(copied.error()), wanted);

      CopyPartInput part;
      part.Bucket = bucket_;
      part.Key = "assembled";
      part.UploadId = uploadId;
      part.PartNumber = ++partNumber;
      part.CopySourceBucket = bucket_;
      part.CopySourceKey = key;
      part.setRange(0, 9);
      part.CopySourceIfMatch = etag;
      auto parted = client_->CopyPart(&part);
      EXPECT_EQ(parted ? 200 : statusOf(parted.error()), wanted);

      GetObjectInput get;
      get.Bucket = bucket_;
      get.Key = key;
      get.setRange(static_cast<int64_t>(v2.size()) - 5, static_cast<int64_t>(v2.size()) - 1);
      get.IfMatch = etag;
      auto got = client_->GetObject(&get);
      EXPECT_EQ(got ? 200 : statusOf(got.error()), holds ? 200 : 412);
      if (got) {
        EXPECT_EQ(*readAll(*got->Body), "other");
      }
    }
    AbortMultipartUploadInput abort;
    abort.Bucket = bucket_;
    abort.Key = "assembled";
    abort.UploadId = uploadId;
    EXPECT_TRUE(client_->AbortMultipartUpload(&abort));
  }
}

TEST_F(SwiftTest, PreSignedGet) {
  put("shared.zip", "pre-signed bytes");
  CreateSignedUrlInput in;
  in.Method = "GET";
  in.Bucket = bucket_;
  in.Key = "shared.zip";
  in.Expires = 120;
  auto url = client_->CreateSignedUrl(&in);
  ASSERT_TRUE(url);
  auto anonymous = swiftClient("", "", endpoint_);
  auto got = anonymous.GetObjectWithSignedUrl(url->SignedUrl, url->ActualSignedRequestHeaders);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(readAll(*got->Body).value(), "pre-signed bytes");

  std::string tampered = url->SignedUrl;
  size_t at = tampered.find("Expires=") + 8;
  tampered[at + 3] = tampered[at + 3] == '9' ? '8' : '9';
  auto refused = anonymous.GetObjectWithSignedUrl(tampered, url->ActualSignedRequestHeaders);
  ASSERT_FALSE(refused);
  EXPECT_EQ(statusOf(refused.error()), 403);
}

// Keys with blanks and "+" are the keys another client sees: what this client stores Swift's own
// API reads at that key, and what that API stored this client reads, heads, copies (whole and by
// part), reads through a pre-signed URL and deletes. A "+" in a path is a "+" to Swift, so a
// blank written as "+" would name the decoy beside each key, which holds other bytes.
TEST_F(SwiftTest, KeysWithBlanksAndPlusSignsAreTheKeysAnotherClientSees) {
  const testsupport::SwiftNative other(endpoint_);
  const std::string keys[] = {"with space.zip", "a+b.zip", "pct%20.zip", "sp ace+plus.zip", " lead.zip",
                              "trail.zip ", "dir/sub dir/x+y z.zip"};
  for (const std::string& key : keys) {
    SCOPED_TRACE("[" + key + "]");
    std::string decoy = key;
    std::replace(decoy.begin(), decoy.end(), ' ', '+');
    if (decoy != key) {
      ASSERT_EQ(other.put(bucket_, "theirs/" + decoy, "decoy"), 201);
    }

    put("ours/" + key, "ours " + key);
    EXPECT_EQ(other.get(bucket_, "ours/" + key), "ours " + key);

    const std::string theirs = "theirs " + key;
    ASSERT_EQ(other.put(bucket_, "theirs/" + key, theirs), 201);
    EXPECT_EQ(get("theirs/" + key), theirs);
    GetObjectMetadataInput head;
    head.Bucket = bucket_;
    head.Key = "theirs/" + key;
    auto meta = client_->GetObjectMetadata(&head);
    ASSERT_TRUE(meta) << meta.error().text();
    EXPECT_EQ(meta->ContentLength, static_cast<int64_t>(theirs.size()));

    CopyObjectInput copy;
    copy.Bucket = bucket_;
    copy.Key = "copied/" + key;
    copy.CopySourceBucket = bucket_;
    copy.CopySourceKey = "theirs/" + key;
    auto copied = client_->CopyObject(&copy);
    ASSERT_TRUE(copied) << copied.error().text();
    EXPECT_EQ(other.get(bucket_, "copied/" + key), theirs);

    const std::string uploadId = initiate("parts/" + key);
    CopyPartInput part;
    part.Bucket = bucket_;
    part.Key = "parts/" + key;
    part.UploadId = uploadId;
    part.PartNumber = 1;
    part.CopySourceBucket = bucket_;
    part.CopySourceKey = "theirs/" + key;
    part.setRange(0, static_cast<int64_t>(theirs.size()) - 1);
    auto partOut = client_->CopyPart(&part);
    ASSERT_TRUE(partOut) << partOut.error().text();
    CompleteMultipartUploadInput done;
    done.Bucket = bucket_;
    done.Key = "parts/" + key;
    done.UploadId = uploadId;
    done.Parts = {{1, partOut->ETag, {}, 0}};
    auto joined = client_->CompleteMultipartUpload(&done);
    ASSERT_TRUE(joined) << joined.error().text();
    EXPECT_EQ(other.get(bucket_, "parts/" + key), theirs);

    CreateSignedUrlInput signedGet;
    signedGet.Method = "GET";
    signedGet.Bucket = bucket_;
    signedGet.Key = "theirs/" + key;
    signedGet.Expires = 120;
    auto url = client_->CreateSignedUrl(&signedGet);
    ASSERT_TRUE(url) << url.error().text();
    auto viaUrl = swiftClient("", "", endpoint_).GetObjectWithSignedUrl(url->SignedUrl, url->ActualSignedRequestHeaders);
    ASSERT_TRUE(viaUrl) << viaUrl.error().text();
    EXPECT_EQ(readAll(*viaUrl->Body).value(), theirs);

    DeleteObjectInput del;
    del.Bucket = bucket_;
    del.Key = "theirs/" + key;
    ASSERT_TRUE(client_->DeleteObject(&del));
    EXPECT_EQ(other.get(bucket_, "theirs/" + key), std::nullopt);
    if (decoy != key) {
      EXPECT_EQ(other.get(bucket_, "theirs/" + decoy), "decoy");
    }
  }
}

TEST_F(SwiftTest, AWrongSignatureIsRefused) {
  put("k", "v");
  auto wrong = swiftClient(kAk, "not-testing", endpoint_);
  GetObjectInput in;
  in.Bucket = bucket_;
  in.Key = "k";
  auto out = wrong.GetObject(&in);
  ASSERT_FALSE(out);
  EXPECT_EQ(statusOf(out.error()), 403);
  EXPECT_EQ(out.error().find<FyrError>()->Code, "SignatureDoesNotMatch");
}

// A ranged download pins the object it started from: every part's GET carries "If-Match" with the
// ETag the download read at its start (from a HEAD, or from the listing entry in a folder
// download), and a share download sends the same header beside its pre-signed URL (the header is
// not signed). Swift serves every such range of an object of one PUT and of one joined from parts
// while that ETag holds, whichever of the two names it, and refuses each with 412 once another
// client has overwritten the object.
class SwiftPinnedRanges : public SwiftTest {
 protected:
  // The ETag the listing names for key ("" when it names none).
  std::string listedETag(const std::string& key) {
    ListObjectsInput list;
    list.Bucket = bucket_;
    list.Prefix = key;
    auto out = client_->ListObjects(&list);
    EXPECT_TRUE(out) << (out ? "" : out.error().text());
    if (out) {
      for (const auto& c : out->Contents) {
        if (c.Key == key) return c.ETag;
      }
    }
    return "";
  }
  // The status of a GET of start..end pinned to etag, through the client's keys or through a
  // pre-signed URL; with a 206, its bytes must be want's and its Content-Range must name the
  // span and the object's whole length.
  int pinnedRange(const std::string& key, int64_t start, int64_t end, const std::string& etag, bool presigned,
                  const std::string& want) {
    assist::Result<GetObjectOutput> got = assist::fail("not sent");
    if (presigned) {
      CreateSignedUrlInput in;
      in.Method = "GET";
      in.Bucket = bucket_;
      in.Key = key;
      in.Expires = 120;
      auto url = client_->CreateSignedUrl(&in);
      EXPECT_TRUE(url);
      if (!url) return -1;
      HeaderMap headers = url->ActualSignedRequestHeaders;
      headers["Range"] = {"bytes=" + std::to_string(start) + "-" + std::to_string(end)};
      headers["If-Match"] = {etag};
      got = swiftClient("", "", endpoint_).GetObjectWithSignedUrl(url->SignedUrl, headers);
    } else {
      GetObjectInput in;
      in.Bucket = bucket_;
      in.Key = key;
      in.setRange(start, end);
      in.IfMatch = etag;
      got = client_->GetObject(&in);
    }
    if (!got) return statusOf(got.error());
    std::string range;
    for (const auto& [name, values] : got->ResponseHeaders) {
      if (assist::ToLowerAscii(name) == "content-range" && !values.empty()) range = values[0];
    }
    EXPECT_EQ(range, "bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" + std::to_string(want.size()));
    auto data = readAll(*got->Body);
    EXPECT_TRUE(data);
    if (data) {
      EXPECT_TRUE(*data == want.substr(static_cast<size_t>(start), static_cast<size_t>(end - start + 1)));
    }
    return got->StatusCode;
  }
};

TEST_F(SwiftPinnedRanges, RangesPinnedToTheStartingETagAreServedUntilTheObjectIsOverwritten) {
  const size_t cut = 5u << 20;
  const std::string v1 = std::string(cut, 'a') + "first part two";
  const std::string v2 = std::string(cut, 'b') + "other part two";
  struct Source {
    std::string key;
    bool joined;
  } sources[] = {{"ranged-whole", false}, {"ranged-joined", true}};
  // The spans of a plan in parts: the first part, one across the joint, the last bytes.
  const int64_t size = static_cast<int64_t>(v1.size());
  const std::pair<int64_t, int64_t> spans[] = {
      {0, static_cast<int64_t>(cut) - 1}, {static_cast<int64_t>(cut) - 3, static_cast<int64_t>(cut) + 3}, {size - 4, size - 1}};
  for (const auto& source : sources) {
    SCOPED_TRACE(source.key);
    const std::string& key = source.key;
    if (source.joined) {
      putJoined(key, v1, cut);
    } else {
      put(key, v1);
    }
    GetObjectMetadataInput headIn;
    headIn.Bucket = bucket_;
    headIn.Key = key;
    auto head = client_->GetObjectMetadata(&headIn);
    ASSERT_TRUE(head) << head.error().text();
    const std::string listed = listedETag(key);
    ASSERT_FALSE(listed.empty());
    for (bool presigned : {false, true}) {
      SCOPED_TRACE(presigned ? "pre-signed URL" : "signed by the client");
      for (const std::string& pin : {head->ETag, listed}) {
        SCOPED_TRACE("pinned to " + pin);
        for (const auto& [start, end] : spans) {
          EXPECT_EQ(pinnedRange(key, start, end, pin, presigned, v1), 206) << start << "-" << end;
        }
      }
    }
    if (source.joined) {
      putJoined(key, v2, cut);
    } else {
      put(key, v2);
    }
    for (bool presigned : {false, true}) {
      SCOPED_TRACE(presigned ? "pre-signed URL, overwritten" : "signed by the client, overwritten");
      for (const std::string& pin : {head->ETag, listed}) {
        for (const auto& [start, end] : spans) {
          EXPECT_EQ(pinnedRange(key, start, end, pin, presigned, v2), 412) << pin << " " << start << "-" << end;
        }
      }
    }
  }
}

}  // namespace
}  // namespace fyr
