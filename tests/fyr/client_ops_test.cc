// Operations against the service stand-in (signatures checked): what each sends, what it
// returns, and how replies that are not what they should be are reported.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <thread>

#include "assist/crypto.h"
#include "client_fixture.h"
#include "fyr/trait_reader.h"

namespace fyr {
namespace {

using fyrtest::statusOf;
using testsupport::Fault;

class OpsTest : public fyrtest::StandinTest {};

// Drains the download stream. A failed read is recorded as a test failure without stopping the
// test, and the empty string returned then normally fails the caller's comparison too.
std::string readBody(GetObjectOutput& out) {
  auto data = readAll(*out.Body);
  EXPECT_TRUE(data) << (data ? "" : data.error().text());
  return data ? *data : "";
}

TEST_F(OpsTest, PutObjectContentTypeLengthAndUrl) {
  struct Case {
    std::string key;
    std::string data;
    // Zero means no limit was given: "photo.JPG" passes 0 and all four of its bytes are stored. A
    // positive value caps the body, so 100 on a 150-byte stream stores the first 100 bytes.
    int64_t contentLength;
    std::optional<std::string> contentType;  // as sent
    std::string stored;
  };
  // The content type follows the key's extension without regard to case, as "photo.JPG" shows.
  // Where none is derived, as for "noext" and ".bin", the header is left out altogether instead of
  // being sent with some default, hence nullopt.
  const Case cases[] = {
      {"photo.JPG", "jpeg", 0, "image/jpeg", "jpeg"},
      {"dir/noext", "x", 0, std::nullopt, "x"},
      {"limited.bin", std::string(150, 'a'), 100, std::nullopt, std::string(100, 'a')},
      {"empty.txt", "", 0, "text/plain", ""},
  };
  for (const auto& c : cases) {
    standin_->clearLog();
    // This reader tells the client nothing about its size and cannot be rewound, yet the upload
    // must still go out unchunked, even in the rows that give no length.
    fyrtest::PlainReader body(c.data);
    PutObjectInput in;
    in.Bucket = "bkt";
    in.Key = c.key;
    in.Body = &body;
    in.ContentLength = c.contentLength;
    auto out = client().PutObject(&in);
    ASSERT_TRUE(out) << c.key << ": " << out.error().text();
    EXPECT_EQ(standin_->objectData("bkt", c.key), c.stored) << c.key;
    auto logged = requests().back();
    EXPECT_EQ(logged.header("Content-Type"), c.contentType) << c.key;
    EXPECT_FALSE(logged.chunked) << c.key;
    EXPECT_EQ(out->ObjectUrl, standin_->endpoint() + "/bkt/" + c.key);
    // The expected ETag is the quoted MD5 of what was stored, not of what the stream held: for
    // "limited.bin" it covers 100 bytes, not 150.
    EXPECT_EQ(out->ETag, "\"" + assist::HexMd5(c.stored) + "\"");
    EXPECT_EQ(in.Body, &body);  // the caller's record still holds the caller's stream
  }
  // An input with no Body set is a valid upload. It creates an empty object and states its length
  // as 0 explicitly.
  PutObjectInput none;
  none.Bucket = "bkt";
  none.Key = "nobody";
  ASSERT_TRUE(client().PutObject(&none));
  EXPECT_EQ(standin_->objectData("bkt", "nobody"), "");
  EXPECT_EQ(requests().back().header("Content-Length"), "0");
}

TEST_F(OpsTest, ZeroLengthUploadsNeverGoChunked) {
  // With this setting a chunked request would be turned down, so the upload passes only if the
  // client finds out that the stream is empty before it chooses how to send it. The reader has no
  // size to ask for; the end shows only on reading.
  standin_->setConfig("refuse_chunked", "true");
  fyrtest::RepeatableReader empty("");
  PutObjectInput in;
  in.Bucket = "bkt";
  in.Key = "zero";
  in.Body = &empty;
  auto out = client().PutObject(&in);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(requests().back().header("Content-Length"), "0");
}

TEST_F(OpsTest, PreChecksSendNothing) {
  auto c = client();
  // A name made up of blanks counts as empty, for buckets and keys alike.
  GetObjectMetadataInput blank;
  blank.Bucket = "   ";
  blank.Key = "k";
  UploadPartInput noUpload;
  noUpload.Bucket = "bkt";
  noUpload.Key = "k";
  CopyPartInput copyPart;
  copyPart.Bucket = "bkt";
  copyPart.Key = "k";
  // Copied before the upload id is set, so copyPart still lacks one while copyPartKey gets past
  // that check and fails on its blank source key. copyPart has no source either, yet must report
  // the upload id: that check comes first.
  CopyPartInput copyPartKey = copyPart;
  copyPartKey.UploadId = "u";
  copyPartKey.CopySourceBucket = "bkt";
  copyPartKey.CopySourceKey = "  ";
  DeleteObjectInput noKey;
  noKey.Bucket = "bkt";
  noKey.Key = " ";
  struct Case {
    assist::Status result;
    std::string text;
  };
  // Drops the output and keeps only the error, so that results of different output types fit in
  // one table column.
  auto st = [](const auto& r) -> assist::Status {
    if (r) return {};
    return assist::fail(r.error());
  };
  // The calls run here, while the array is being built, and not in the loop below. By the time the
  // loop starts, all requests that could have been sent are already in the log.
  const Case cases[] = {
      {st(c.GetBucketMetadata(nullptr)), "GetBucketMetadataInput is nil"},
      {st(c.GetBucketFSStatus(nullptr)), "GetBucketFSStatusInput is nil"},
      {st(c.PutObject(nullptr)), "PutObjectInput is nil"},
      {st(c.ListObjects(nullptr)), "ListObjectsInput is nil"},
      {st(c.GetObjectMetadata(&blank)), "Bucket is empty"},
      {st(c.GetBucketQuota("   ")), "Bucket is empty"},
      {st(c.DeleteObject(&noKey)), "Key is empty"},
      {st(c.UploadPart(&noUpload)), "UploadId is empty"},
      {st(c.CopyPart(&copyPart)), "UploadId is empty"},
      {st(c.CopyPart(&copyPartKey)), "Source key is empty"},
  };
  for (const auto& k : cases) {
    ASSERT_FALSE(k.result) << k.text;
    EXPECT_EQ(k.result.error().text(), k.text);
  }
  // One check covers all the rows. The log leaves out admin calls, so the bucket created in SetUp
  // does not show up in it.
  EXPECT_TRUE(requests().empty());
}

TEST_F(OpsTest, GetObjectRangesIncludingOneByte) {
  standin_->putObject("bkt", "obj", "0123456789");
  struct Case {
    // Tells "no range" apart from the range 0 to 0, which has the same start and end. Without a
    // range the reply is a plain 200, with one it is 206.
    bool set;
    int64_t start, end;
    std::string data;
    int status;
  };
  // Both ends of a range are inclusive: 0 to 3 is four bytes, and 5 to 5 is one byte rather than
  // none. 9 to 9 is the last byte of the ten-byte object.
  const Case cases[] = {{false, 0, 0, "0123456789", 200}, {true, 0, 3, "0123", 206}, {true, 5, 5, "5", 206}, {true, 9, 9, "9", 206}};
  for (const auto& c : cases) {
    GetObjectInput in;
    in.Bucket = "bkt";
    in.Key = "obj";
    if (c.set) in.setRange(c.start, c.end);
    auto out = client().GetObject(&in);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(out->StatusCode, c.status);
    EXPECT_EQ(readBody(*out), c.data);
    // The length reported is that of the bytes in this reply, not of the whole object: 4 for the
    // range 0 to 3.
    EXPECT_EQ(out->ContentLength, static_cast<int64_t>(c.data.size()));
  }
}

TEST_F(OpsTest, MultipartUploadWithSortedPartsAndAFilePart) {
  testsupport::TempDir dir;
  std::string fileData = "0123456789abcdefghij";
  {
    // The enclosing braces close the stream, which flushes the file to disk before the client
    // opens it by name.
    std::ofstream f(dir.file("src.bin"), std::ios::binary);
    f << fileData;
  }
  auto c = client();
  InitiateMultipartUploadInput init;
  init.Bucket = "bkt";
  init.Key = "mp.zip";
  auto up = c.InitiateMultipartUpload(&init);
  ASSERT_TRUE(up) << up.error().text();
  // The type derived from ".zip" is written back into the caller's input, not only sent.
  EXPECT_EQ(init.ContentType, "application/zip");

  std::vector<Part> parts;
  MemoryReader first("AAAA-extra");
  UploadPartInput p1;
  p1.Bucket = "bkt";
  p1.Key = "mp.zip";
  p1.UploadId = up->UploadId;
  p1.PartNumber = 1;
  p1.Body = &first;
  // Only the first 4 of the reader's 10 bytes belong to the part, so "-extra" must not appear in
  // the finished object.
  p1.PartSize = 4;
  auto r1 = c.UploadPart(&p1);
  ASSERT_TRUE(r1) << r1.error().text();
  EXPECT_EQ(r1->PartNumber, 1);
  parts.push_back({3, "", {}, 0});

  UploadPartInput p2;  // from the file, offset 10, size beyond the end: corrected to the rest
  p2.Bucket = "bkt";
  p2.Key = "mp.zip";
  p2.UploadId = up->UploadId;
  p2.PartNumber = 2;
  // Blanks around the path are trimmed before the file is opened.
  p2.SourceFile = "  " + dir.file("src.bin") + " ";
  p2.Offset = 10;
  p2.PartSize = 1000;
  standin_->addFault(Fault::status(500).method("PUT").query("partNumber=2"));  // the resend rereads the file
  auto r2 = c.UploadPart(&p2);
  ASSERT_TRUE(r2) << r2.error().text();
  // The corrected size is written back to the caller's record: the file has 20 bytes, the offset
  // is 10, so 10 remain of the 1000 asked for.
  EXPECT_EQ(p2.PartSize, 10);
  EXPECT_EQ(r2->PartNumber, 2);

  // The copy is taken after p2 has been corrected, so number, offset and size are all set anew. A
  // PartSize of 0 asks for everything from the offset on, which is 20 bytes once the offset has
  // fallen back to 0.
  UploadPartInput p3 = p2;  // offset beyond the file: from 0, the whole file
  p3.PartNumber = 3;
  p3.Offset = 500;
  p3.PartSize = 0;
  auto r3 = c.UploadPart(&p3);
  ASSERT_TRUE(r3) << r3.error().text();
  EXPECT_EQ(p3.Offset, 0);
  EXPECT_EQ(p3.PartSize, 20);

  CompleteMultipartUploadInput done;
  done.Bucket = "bkt";
  done.Key = "mp.zip";
  done.UploadId = up->UploadId;
  // Given out of order on purpose. The call sorts the parts by number in the caller's own record,
  // which the two checks on done.Parts rely on.
  done.Parts = {{3, r3->ETag, {}, 0}, {1, r1->ETag, {}, 0}, {2, r2->ETag, {}, 0}};
  auto complete = c.CompleteMultipartUpload(&done);
  ASSERT_TRUE(complete) << complete.error().text();
  EXPECT_EQ(done.Parts[0].PartNumber, 1);
  EXPECT_EQ(done.Parts[2].PartNumber, 3);
  // Part order decides the content: 4 bytes from the reader, the last 10 of the file, then all 20,
  // making 34 in total.
  EXPECT_EQ(standin_->objectData("bkt", "mp.zip"), "AAAA" + fileData.substr(10) + fileData);
  EXPECT_EQ(standin_->pendingUploads("bkt"), 0);

  UploadPartInput missing = p2;
  missing.SourceFile = dir.file("absent");
  EXPECT_FALSE(c.UploadPart(&missing));
}

TEST_F(OpsTest, CopyAndPartCopyWithAOneByteLastPart) {
  standin_->putObject("bkt", "src", "0123456789X");
  auto c = client();
  CopyObjectInput copy;
  copy.Bucket = "bkt";
  copy.Key = "copy";
  copy.CopySourceBucket = "bkt";
  copy.CopySourceKey = "src";
  auto copied = c.CopyObject(&copy);
  ASSERT_TRUE(copied) << copied.error().text();
  EXPECT_FALSE(copied->ETag.empty());
  EXPECT_EQ(standin_->objectData("bkt", "copy"), "0123456789X");

  InitiateMultipartUploadInput init;
  init.Bucket = "bkt";
  init.Key = "pc";
  auto up = c.InitiateMultipartUpload(&init);
  ASSERT_TRUE(up);
  std::vector<Part> parts;
  // Inclusive ranges that together cover the 11-byte source exactly. In the second one start
  // equals end; if that were taken for "no range", the whole source would be copied and the final
  // comparison would fail.
  const std::pair<int64_t, int64_t> ranges[] = {{0, 9}, {10, 10}};
  int n = 1;
  for (auto [start, end] : ranges) {
    CopyPartInput part;
    part.Bucket = "bkt";
    part.Key = "pc";
    part.UploadId = up->UploadId;
    part.PartNumber = n;
    part.CopySourceBucket = "bkt";
    part.CopySourceKey = "src";
    part.setRange(start, end);
    auto r = c.CopyPart(&part);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->PartNumber, n);
    // The ETag returned for each part has to be kept, since completing the upload names every part
    // by number and ETag.
    parts.push_back({n, r->ETag, {}, 0});
    ++n;
  }
  CompleteMultipartUploadInput done;
  done.Bucket = "bkt";
  done.Key = "pc";
  done.UploadId = up->UploadId;
  done.Parts = parts;
  ASSERT_TRUE(c.CompleteMultipartUpload(&done));
  EXPECT_EQ(standin_->objectData("bkt", "pc"), "0123456789X");

  AbortMultipartUploadInput abort;
  abort.Bucket = "bkt";
  abort.Key = "pc";
  abort.UploadId = " ";
  auto aborted = c.AbortMultipartUpload(&abort);  // a blank upload id is sent, and refused by the server
  ASSERT_FALSE(aborted);
  EXPECT_EQ(statusOf(aborted.error()), 404);
}

TEST_F(OpsTest, ListingPagesDeletionAndMetadata) {
  // Each object's content is its own key, which is why the object "b" has a ContentLength of 1
  // further down.
  for (const char* k : {"a/1", "a/2", "a/3", "b"}) standin_->putObject("bkt", k, k, {{"color", "red"}});
  auto c = client();
  ListObjectsInput list;
  list.Bucket = "bkt";
  list.Prefix = "a/";
  // Three keys match the prefix, so the first page holds two and is marked truncated, and the
  // second holds the one left.
  list.MaxKeys = 2;
  auto page = c.ListObjects(&list);
  ASSERT_TRUE(page) << page.error().text();
  ASSERT_EQ(page->Contents.size(), 2u);
  EXPECT_TRUE(page->IsTruncated);
  EXPECT_EQ(page->Location, "local-1");
  // The same record is sent again with just the marker moved on; prefix and page size must stay as
  // they were for the pages to fit together.
  list.Marker = page->NextMarker;
  auto rest = c.ListObjects(&list);
  ASSERT_TRUE(rest);
  ASSERT_EQ(rest->Contents.size(), 1u);
  EXPECT_EQ(rest->Contents[0].Key, "a/3");

  GetObjectMetadataInput head;
  head.Bucket = "bkt";
  head.Key = "b";
  auto meta = c.GetObjectMetadata(&head);
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->Metadata.at("color"), "red");
  EXPECT_EQ(meta->ContentLength, 1);

  DeleteObjectsInput del;
  del.Bucket = "bkt";
  del.Objects = {{"a/1", ""}, {"a/2", ""}};
  auto deleted = c.DeleteObjects(&del);
  ASSERT_TRUE(deleted) << deleted.error().text();
  EXPECT_EQ(deleted->Deleteds.size(), 2u);
  DeleteObjectInput one;
  one.Bucket = "bkt";
  one.Key = "b";
  ASSERT_TRUE(c.DeleteObject(&one));
  // Both ways of deleting are checked by what remains: the batch removed "a/1" and "a/2", the
  // single call removed "b".
  EXPECT_EQ(standin_->keys("bkt"), std::vector<std::string>{"a/3"});
}

TEST_F(OpsTest, BucketOperationsAndTheRequesterPaysOption) {
  standin_->createBucket("q", false, 12345);
  auto c = client();
  auto quota = c.GetBucketQuota("q", {WithReqPaymentHeader("requester")});
  ASSERT_TRUE(quota) << quota.error().text();
  EXPECT_EQ(quota->Quota, 12345);
  EXPECT_EQ(requests().back().header("x-amz-request-payer"), "requester");

  auto location = c.GetBucketLocation("q");
  ASSERT_TRUE(location);
  EXPECT_EQ(location->Location, "local-1");
  // Changes the root element of the location reply, which the client then no longer accepts. The
  // error still carries a FyrError, but with status 0, as opposed to the -1 statusOf gives when
  // there is none.
  standin_->setConfig("location_root", "LocationConstraint");
  auto generic = c.GetBucketLocation("q");
  ASSERT_FALSE(generic);
  EXPECT_EQ(statusOf(generic.error()), 0);

  GetBucketFSStatusInput fs;
  fs.Bucket = "q";
  auto status = c.GetBucketFSStatus(&fs);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->FSStatus, "Disabled");
  EXPECT_EQ(status->FyrVersion, "3.0");

  // The blank option fails, and the valid one after it is not applied either. The call itself
  // still goes through and deletes the bucket.
  ASSERT_TRUE(c.DeleteBucket("q", {WithReqPaymentHeader("  "), WithReqPaymentHeader("requester")}));
  EXPECT_FALSE(requests().back().header("x-amz-request-payer"));  // a failing option leaves no option header
}

TEST_F(OpsTest, FileSystemFoldersAndRenames) {
  standin_->createBucket("fs", true);
  auto c = client();
  NewFolderInput folder;
  folder.Bucket = "fs";
  folder.Key = "x";
  auto made = c.NewFolder(&folder);
  ASSERT_TRUE(made) << made.error().text();
  // The folder's key gets its trailing slash in the caller's record as well. A key that already
  // ends in one, like "y/" below, is left as it is and not given a second.
  EXPECT_EQ(folder.Key, "x/");
  EXPECT_EQ(made->ObjectUrl, standin_->endpoint() + "/fs/x/");
  standin_->putObject("fs", "x/f", "file");
  NewFolderInput y;
  y.Bucket = "fs";
  y.Key = "y/";
  ASSERT_TRUE(c.NewFolder(&y));
  EXPECT_EQ(y.Key, "y/");

  RenameFolderInput mv;
  mv.Bucket = "fs";
  mv.Key = "x";
  mv.NewObjectKey = "y/z";
  auto moved = c.RenameFolder(&mv);
  ASSERT_TRUE(moved) << moved.error().text();
  // The new name is completed with a slash in the same way, so "y/z" is sent as "y/z/". The file
  // below the folder moves with it, from "x/f" to "y/z/f".
  EXPECT_EQ(requests().back().queryParam("name"), "y/z/");
  EXPECT_EQ(standin_->objectData("fs", "y/z/f"), "file");

  RenameFileInput rn;
  rn.Bucket = "fs";
  rn.Key = "y/z/f";
  // Renaming a file takes the new key as given; no slash is added, and the object is found under
  // "y/g" afterwards.
  rn.NewObjectKey = "y/g";
  ASSERT_TRUE(c.RenameFile(&rn));
  GetAttributeInput attr;
  attr.Bucket = "fs";
  attr.Key = "y/g";
  auto a = c.GetAttribute(&attr);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Mode & 0x4000, 0);
  DropFileInput drop;
  drop.Bucket = "fs";
  drop.Key = "y/g";
  drop.RequestPayer = "requester";
  ASSERT_TRUE(c.DropFile(&drop));
  EXPECT_EQ(requests().back().header("x-amz-request-payer"), "requester");
}

TEST_F(OpsTest, RepliesThatAreNotWhatTheyShouldBe) {
  standin_->putObject("bkt", "obj", "data");
  auto c = client({WithMaxRetryCount(1)});
  ListObjectsInput list;
  list.Bucket = "bkt";

  struct Case {
    Fault fault;
    int status;  // of the FyrError; -1 for a plain error
  };
  // times(0) keeps the fault in force for the retry too; a fault that fired once would let the
  // second attempt succeed and hide the 500. Status 0 in the last row means a FyrError without an
  // HTTP status, not the absence of one.
  Case cases[] = {
      {Fault::error200(), 200},                                // success status, Error document
      {Fault::status(500).with("html", "true").times(0), 500},  // HTML error page, after the retry
      {Fault::dropAfterBytes(20), 0},                           // listing cut short
  };
  for (auto& k : cases) {
    // Needed between rows, because the lasting fault of the second row would otherwise also answer
    // the third.
    standin_->clearFaults();
    standin_->addFault(k.fault.method("GET"));
    auto out = c.ListObjects(&list);
    ASSERT_FALSE(out);
    EXPECT_EQ(statusOf(out.error()), k.status) << out.error().text();
  }
  standin_->clearFaults();
  // A download cut short ends its stream with an error.
  standin_->putObject("bkt", "big", std::string(100000, 'z'));
  // The connection drops after 5000 of 100000 bytes. GetObject itself succeeds, since it returns
  // before the body has been read; the loss shows only while reading, so a caller must check the
  // read as well as the call.
  standin_->addFault(Fault::dropAfterBytes(5000).method("GET"));
  GetObjectInput get;
  get.Bucket = "bkt";
  get.Key = "big";
  auto out = c.GetObject(&get);
  ASSERT_TRUE(out);
  EXPECT_FALSE(readAll(*out->Body));
}

// A service may refuse an operation after sending 200, with an Error document as the body; no
// operation takes that for a success, least of all those whose success carries no document.
TEST_F(OpsTest, ASuccessStatusWithAnErrorDocumentIsTheErrorItNames) {
  // Retries are off so that the injected reply is the final one. A second attempt could get past
  // the fault and really carry out the operation.
  auto c = client({WithMaxRetryCount(0)});
  InitiateMultipartUploadInput init;
  init.Bucket = "bkt";
  init.Key = "mp";
  auto up = c.InitiateMultipartUpload(&init);
  ASSERT_TRUE(up);
  standin_->putObject("bkt", "src", "source");
  // Reduces any result to an optional error. A call that wrongly succeeds becomes nullopt and is
  // caught by the ASSERT_TRUE on err in the loop.
  auto errorOf = [](const auto& result) { return result ? std::optional<assist::Error>() : result.error(); };

  struct Case {
    const char* name;
    const char* method;
    // Held as a function so that the call runs only after its fault has been set. Each lambda owns
    // its input and reader, which therefore outlive the call; the client and upload id are
    // captured by reference.
    std::function<std::optional<assist::Error>()> call;
  };
  const Case cases[] = {
      {"PutObject", "PUT",
       [&] {
         MemoryReader body("data");
         PutObjectInput in;
         in.Bucket = "bkt";
         in.Key = "put";
         in.Body = &body;
         return errorOf(c.PutObject(&in));
       }},
      {"UploadPart", "PUT",
       [&] {
         MemoryReader body("part");
         UploadPartInput in;
         in.Bucket = "bkt";
         in.Key = "mp";
         in.UploadId = up->UploadId;
         in.PartNumber = 1;
         in.Body = &body;
         return errorOf(c.UploadPart(&in));
       }},
      {"NewFolder", "PUT",
       [&] {
         NewFolderInput in;
         in.Bucket = "bkt";
         in.Key = "folder";
         return errorOf(c.NewFolder(&in));
       }},
      {"CopyObject", "PUT",
       [&] {
         CopyObjectInput in;
         in.Bucket = "bkt";
         in.Key = "copy";
         in.CopySourceBucket = "bkt";
         in.CopySourceKey = "src";
         return errorOf(c.CopyObject(&in));
       }},
      {"CompleteMultipartUpload", "POST",
       [&] {
         CompleteMultipartUploadInput in;
         in.Bucket = "bkt";
         in.Key = "mp";
         in.UploadId = up->UploadId;
         // This ETag belongs to no uploaded part. That does not matter here, because the injected
         // reply takes the place of the operation.
         in.Parts = {{1, "\"e\"", {}, 0}};
         return errorOf(c.CompleteMultipartUpload(&in));
       }},
      {"DeleteObject", "DELETE",
       [&] {
         DeleteObjectInput in;
         in.Bucket = "bkt";
         in.Key = "src";
         return errorOf(c.DeleteObject(&in));
       }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    standin_->clearFaults();
    // The fault is tied to the row's method, so it answers the call under test with status 200 and
    // a "SlowDown" document.
    standin_->addFault(Fault::error200("SlowDown").method(k.method));
    auto err = k.call();
    ASSERT_TRUE(err);
    const auto* fe = err->find<FyrError>();
    ASSERT_NE(fe, nullptr) << err->text();
    EXPECT_EQ(fe->StatusCode, 200);
    EXPECT_EQ(fe->Code, "SlowDown");
    EXPECT_FALSE(fe->RequestId.empty());
  }
  // The stored state confirms it: no object from the put, the folder or the copy exists, "src"
  // survived its deletion, and the upload started above is still pending.
  EXPECT_EQ(standin_->keys("bkt"), std::vector<std::string>{"src"}) << "no operation ran";
  EXPECT_EQ(standin_->pendingUploads("bkt"), 1);
}

// Object bytes are stored as they arrive: no Accept-Encoding is sent for them even with
// compression switched on, and a body the service compressed anyway is not decoded. Replies the
// client reads as documents may still be compressed when compression is on.
TEST_F(OpsTest, ObjectDataIsNeverDecoded) {
  // A long run of one letter compresses well, so the later check that the compressed body is
  // shorter than the data has ample room.
  const std::string data(5000, 'a');
  standin_->putObject("bkt", "obj", data);
  ListObjectsInput list;
  list.Bucket = "bkt";
  GetObjectInput get;
  get.Bucket = "bkt";
  get.Key = "obj";
  for (bool compression : {true, false}) {
    SCOPED_TRACE(compression ? "compression on" : "compression off");
    auto c = client({WithDisableCompression(!compression), WithMaxRetryCount(0)});
    // Cleared in each round so that log[0] is this round's listing and log[1] its download.
    standin_->clearLog();
    ASSERT_TRUE(c.ListObjects(&list));
    auto out = c.GetObject(&get);
    ASSERT_TRUE(out);
    EXPECT_EQ(readBody(*out), data);
    auto log = requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].header("Accept-Encoding").has_value(), compression) << "the listing";
    EXPECT_FALSE(log[1].header("Accept-Encoding")) << "the object";

    // The anchored path limits the fault to the object; the listing of the same bucket uses
    // another path and needs its own fault below.
    standin_->addFault(Fault::gzip().method("GET").path("^/bkt/obj$"));
    out = c.GetObject(&get);
    ASSERT_TRUE(out);
    std::string raw = readBody(*out);
    // These two bytes open every gzip stream. The content-encoding header is also kept, so the
    // caller can tell that the data is compressed.
    EXPECT_EQ(raw.substr(0, 2), "\x1f\x8b") << "the compressed bytes as sent";
    EXPECT_LT(raw.size(), data.size());
    EXPECT_EQ(out->ResponseHeaders["content-encoding"], std::vector<std::string>{"gzip"});

    standin_->addFault(Fault::gzip().method("GET").path("^/bkt$"));
    // Both outcomes are intended. With compression on, the listing is decoded and read; with it
    // off, the client does not decode a body it never asked for, and the call fails.
    EXPECT_EQ(c.ListObjects(&list).has_value(), compression) << "a listing is decoded only when asked for";
    standin_->clearFaults();
  }
}

TEST_F(OpsTest, BucketAndUploadListings) {
  standin_->createBucket("fsb", true);
  auto c = client();
  // A null input is accepted here and means the defaults, whereas ListMultipartUploads refuses
  // one, as the end of this test shows.
  auto plain = c.ListBuckets(nullptr);
  ASSERT_TRUE(plain) << plain.error().text();
  EXPECT_FALSE(requests().back().header("x-amz-location"));
  EXPECT_EQ(requests().back().path, "/");
  ListBucketsInput located;
  located.QueryLocation = true;
  auto buckets = c.ListBuckets(&located);
  ASSERT_TRUE(buckets) << buckets.error().text();
  EXPECT_EQ(requests().back().header("x-amz-location"), "true");
  ASSERT_EQ(buckets->Buckets.size(), 2u);
  EXPECT_EQ(buckets->Buckets[0].Name, "bkt");
  EXPECT_EQ(buckets->Buckets[0].BucketType, "OBJECT");
  // The second argument of createBucket made "fsb" a file system bucket, and the listing reports
  // that as its type.
  EXPECT_EQ(buckets->Buckets[1].BucketType, "POSIX");
  EXPECT_EQ(buckets->Buckets[1].Location, "local-1");
  EXPECT_TRUE(buckets->Buckets[1].CreationDate.has_value());

  std::set<std::string> open;
  // "dir/a.zip" is started twice on purpose: the two uploads share a key and differ only in their
  // ids, so four ids are collected.
  for (const char* key : {"dir/a.zip", "dir/a.zip", "dir/sub/b.zip", "top.zip"}) {
    InitiateMultipartUploadInput init;
    init.Bucket = "bkt";
    init.Key = key;
    auto up = c.InitiateMultipartUpload(&init);
    ASSERT_TRUE(up);
    open.insert(up->UploadId);
  }
  ListMultipartUploadsInput folder;
  folder.Bucket = "bkt";
  folder.Prefix = "dir/";
  folder.Delimiter = "/";
  folder.RequestPayer = "requester";
  auto uploads = c.ListMultipartUploads(&folder);
  ASSERT_TRUE(uploads) << uploads.error().text();
  EXPECT_EQ(requests().back().queryParam("uploads"), "");
  EXPECT_EQ(requests().back().header("x-amz-request-payer"), "requester");
  // Both uploads of "dir/a.zip" are listed one by one, "dir/sub/b.zip" is folded into the common
  // prefix "dir/sub/", and "top.zip" lies outside the prefix.
  ASSERT_EQ(uploads->Uploads.size(), 2u);
  EXPECT_EQ(uploads->Uploads[0].Key, "dir/a.zip");
  EXPECT_EQ(uploads->Uploads[0].StorageClass, "STANDARD");
  EXPECT_EQ(uploads->CommonPrefixes, std::vector<std::string>{"dir/sub/"});
  // Pages of one upload follow the next markers through all four, each once.
  ListMultipartUploadsInput page;
  page.Bucket = "bkt";
  page.MaxUploads = 1;
  std::set<std::string> seen;
  // Four pages are enough. The bound ends the loop if the markers ever stop advancing, and the
  // insert check reports an upload that appears twice.
  for (int i = 0; i < 10; ++i) {
    auto got = c.ListMultipartUploads(&page);
    ASSERT_TRUE(got) << got.error().text();
    for (const auto& u : got->Uploads) EXPECT_TRUE(seen.insert(u.UploadId).second) << u.UploadId;
    if (!got->IsTruncated) break;
    // Both markers are needed: with two uploads under one key, the key alone cannot say which of
    // them came last.
    page.KeyMarker = got->NextKeyMarker;
    page.UploadIdMarker = got->NextUploadIdMarker;
  }
  EXPECT_EQ(seen, open);

  // A version id the bucket does not know is refused; the refusal comes back as the service
  // error it is.
  ListVersionsInput versions;
  versions.Bucket = "bkt";
  versions.KeyMarker = "k";
  versions.VersionIdMarker = "no-such-version";
  auto refused = c.ListVersions(&versions);
  ASSERT_FALSE(refused);
  EXPECT_EQ(statusOf(refused.error()), 400);
  EXPECT_EQ(requests().back().queryParam("versions"), "");
  ListVersionsInput noBucket;
  EXPECT_FALSE(c.ListVersions(&noBucket));
  EXPECT_FALSE(c.ListMultipartUploads(nullptr));
}

// Keys that XML cannot carry (control characters, bytes that are not UTF-8) come back whole from
// every listing, each of which asks for its keys URL-encoded, page after page; "%" and "+" in a
// key survive the decoding. A service that ignores the request answers as before: plain keys are
// read as they stand, and a prefix holding such a key cannot be listed there.
TEST_F(OpsTest, ListingsNameKeysThatXmlCannotCarry) {
  // The literal is split after \x01 because a hex escape takes in every hex digit that follows,
  // and "b" is one of them.
  std::vector<std::string> keys = {"d/a\x01" "b", "d/\x7f", "d/new\nline", "d/sp ace+plus", "d/%41", "d/\xff\xfe",
                                   "d/plain"};
  auto c = client();
  for (const auto& k : keys) {
    MemoryReader body("x");
    PutObjectInput in;
    in.Bucket = "bkt";
    in.Key = k;
    in.Body = &body;
    ASSERT_TRUE(c.PutObject(&in));
  }
  std::sort(keys.begin(), keys.end());  // byte order, as the service lists

  ListObjectsInput list;
  list.Bucket = "bkt";
  list.Prefix = "d/";
  // Seven keys at two per page take four pages, so the markers handed on are themselves keys with
  // odd bytes and must survive the round trip.
  list.MaxKeys = 2;
  std::vector<std::string> listed;
  for (int page = 0; page < 10; ++page) {
    auto out = c.ListObjects(&list);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(requests().back().queryParam("encoding-type"), "url");
    EXPECT_EQ(out->Prefix, "d/");
    EXPECT_EQ(out->Marker, list.Marker);
    for (const auto& e : out->Contents) listed.push_back(e.Key);
    if (!out->IsTruncated) break;
    list.Marker = out->NextMarker;
  }
  EXPECT_EQ(listed, keys);
  ListObjectsInput folders;
  folders.Bucket = "bkt";
  folders.Prefix = "d/a";
  // The delimiter is itself a control character. The key d/a, \x01, b is cut just after it,
  // leaving the common prefix d/a, \x01.
  folders.Delimiter = "\x01";
  auto grouped = c.ListObjects(&folders);
  ASSERT_TRUE(grouped) << grouped.error().text();
  EXPECT_EQ(grouped->Delimiter, "\x01");
  EXPECT_EQ(grouped->CommonPrefixes, std::vector<std::string>{"d/a\x01"});

  // Uploads and versions, one per page: each page's next key marker leads on.
  standin_->addVersions("bkt", {{"d/a\x01" "b", "v1"}, {"d/sp ace+plus", "v2"}, {"d/\x7f", "v3"}});
  const std::vector<std::string> odd = {"d/a\x01" "b", "d/sp ace+plus", "d/\x7f"};  // in byte order
  for (const std::string& key : odd) {
    InitiateMultipartUploadInput init;
    init.Bucket = "bkt";
    init.Key = key;
    auto started = c.InitiateMultipartUpload(&init);
    ASSERT_TRUE(started) << started.error().text();
  }
  ListMultipartUploadsInput uploads;
  uploads.Bucket = "bkt";
  uploads.MaxUploads = 1;
  ListVersionsInput versions;
  versions.Bucket = "bkt";
  versions.MaxKeys = 1;
  std::vector<std::string> uploadKeys, versionKeys;
  for (int page = 0; page < 10; ++page) {
    auto out = c.ListMultipartUploads(&uploads);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(requests().back().queryParam("encoding-type"), "url");
    for (const auto& u : out->Uploads) uploadKeys.push_back(u.Key);
    if (!out->IsTruncated) break;
    uploads.KeyMarker = out->NextKeyMarker;
    uploads.UploadIdMarker = out->NextUploadIdMarker;
  }
  for (int page = 0; page < 10; ++page) {
    auto out = c.ListVersions(&versions);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(requests().back().queryParam("encoding-type"), "url");
    for (const auto& v : out->Versions) versionKeys.push_back(v.Key);
    if (!out->IsTruncated) break;
    versions.KeyMarker = out->NextKeyMarker;
    versions.VersionIdMarker = out->NextVersionIdMarker;
  }
  EXPECT_EQ(uploadKeys, odd);
  EXPECT_EQ(versionKeys, odd);

  standin_->setConfig("encoding_type", "ignore");
  // The paging loop left the marker at the last page. Clearing it, and dropping the page size of
  // two, makes the request start again at the first key under "d/", where the odd keys lie.
  list.Marker.clear();
  list.MaxKeys = 0;
  auto refused = c.ListObjects(&list);
  ASSERT_FALSE(refused);
  EXPECT_EQ(statusOf(refused.error()), 500);
  // Both keys would change if they were decoded without having been encoded: "%41" would turn into
  // "A" and "+" into a blank. The client still asks for encoding, so it has to go by what the
  // reply says, not by its own request.
  standin_->putObject("bkt", "p/%41", "x");
  standin_->putObject("bkt", "p/x+y", "x");
  list.Prefix = "p/";
  auto plain = c.ListObjects(&list);
  ASSERT_TRUE(plain) << plain.error().text();
  ASSERT_EQ(plain->Contents.size(), 2u);
  EXPECT_EQ(plain->Contents[0].Key, "p/%41");
  EXPECT_EQ(plain->Contents[1].Key, "p/x+y");
}

TEST_F(OpsTest, KeysThatAreNotUtf8RoundTrip) {
  const std::string key = "raw\xff\xfe key";
  MemoryReader body("bytes");
  PutObjectInput in;
  in.Bucket = "bkt";
  in.Key = key;
  in.Body = &body;
  auto put = client().PutObject(&in);
  ASSERT_TRUE(put) << put.error().text();
  // The path is escaped byte by byte, without treating the key as text, and the blank becomes %20
  // rather than "+".
  EXPECT_EQ(requests().back().path, "/bkt/raw%FF%FE%20key");
  GetObjectInput get;
  get.Bucket = "bkt";
  get.Key = key;
  auto out = client().GetObject(&get);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(readBody(*out), "bytes");
}

TEST_F(OpsTest, PreSignedListAndGetThroughTheServer) {
  standin_->putObject("bkt", "share/a", "shared");
  auto c = client();
  CreateSignedUrlInput in;
  in.Method = "GET";
  in.Bucket = "bkt";
  in.Policy = R"({"expiration":"2099-01-01T00:00:00Z","conditions":[{"bucket":"bkt"},["starts-with","$key","share/"]]})";
  // The listing has to stay within the policy, which allows only keys starting with "share/"; this
  // prefix matches that condition.
  in.QueryParams = {{"prefix", "share/"}};
  auto url = c.CreateSignedUrl(&in);
  ASSERT_TRUE(url) << url.error().text();
  auto anonymous = *New("", "", standin_->endpoint());
  // A separate client sends the request with just what signing returned. The headers go along with
  // the URL because they were part of what was signed.
  auto listed = anonymous.ListObjectsWithSignedUrl(url->SignedUrl, url->ActualSignedRequestHeaders);
  ASSERT_TRUE(listed) << listed.error().text();
  ASSERT_EQ(listed->Contents.size(), 1u);
  EXPECT_EQ(listed->Location, "local-1");

  CreateSignedUrlInput get;
  get.Method = "GET";
  get.Bucket = "bkt";
  get.Key = "share/a";
  get.Expires = 60;
  auto getUrl = c.CreateSignedUrl(&get);
  ASSERT_TRUE(getUrl);
  auto got = anonymous.GetObjectWithSignedUrl(getUrl->SignedUrl, getUrl->ActualSignedRequestHeaders);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(readBody(*got), "shared");

  std::string tampered = getUrl->SignedUrl;
  // The replacement always differs from the character it replaces: an "A" becomes "B", anything
  // else becomes "A". The URL is therefore really altered, and the service answers 403.
  tampered[tampered.size() - 5] = tampered[tampered.size() - 5] == 'A' ? 'B' : 'A';
  auto refused = anonymous.GetObjectWithSignedUrl(tampered, getUrl->ActualSignedRequestHeaders);
  ASSERT_FALSE(refused);
  EXPECT_EQ(statusOf(refused.error()), 403);
}

TEST_F(OpsTest, ManyThreadsShareOneClient) {
  auto c = client();
  std::atomic<int> failures{0};
  {
    // A jthread joins when it is destroyed, so the end of this block waits for all the threads
    // before the counts are checked.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
      // The thread number is captured by value because the loop goes on changing it; the client
      // and the counter are shared by reference, which is the point of the test.
      threads.emplace_back([&, t] {
        for (int i = 0; i < 6; ++i) {
          std::string key = "t" + std::to_string(t) + "/" + std::to_string(i);
          // Sizes differ from object to object, from the bare 4-byte key at i = 0 to 504 bytes at
          // i = 5. Since the key is part of the data, a reply that went to the wrong thread would
          // not match.
          std::string data = key + std::string(static_cast<size_t>(100 * i), 'x');
          MemoryReader body(data);
          PutObjectInput put;
          put.Bucket = "bkt";
          put.Key = key;
          put.Body = &body;
          GetObjectInput get;
          get.Bucket = "bkt";
          get.Key = key;
          // The download is tried only after a successful upload. A failed upload is turned into a
          // failed download result, so one test below covers both.
          auto out = c.PutObject(&put) ? c.GetObject(&get) : assist::Result<GetObjectOutput>(assist::fail("put failed"));
          // A read that fails gives the empty string, which never equals the data because that
          // always holds at least the key.
          if (!out || readAll(*out->Body).value_or("") != data) failures += 1;
        }
      });
    }
  }
  EXPECT_EQ(failures.load(), 0);
  // Eight threads with six distinct keys each make 48 objects.
  EXPECT_EQ(standin_->keys("bkt").size(), 48u);
}

}  // namespace
}  // namespace fyr
