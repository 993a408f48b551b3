// cp downloads as the program runs them against a real S3 server (OpenStack Swift with its S3
// API, started by the "swift" test fixture), reached through the account stand-in: a prefix
// with more keys than one listing page (a generic server names no NextMarker without a
// delimiter), an object fetched in parallel ranges with a one-byte last part, and one joined from
// parts fetched in ranges pinned to its ETag.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "assist/crypto.h"
#include "assist/file_util.h"
#include "cp_program.h"
#include "fyr/client.h"
#include "fyr/trait_reader.h"

namespace {

using cptest::kBase;
using cptest::Outcome;
using cptest::pathsBelow;

class SwiftCpDownload : public cptest::CpSwiftSuite {
 protected:
  testsupport::TempDir dir_;
};

TEST_F(SwiftCpDownload, APrefixOfMoreThanOnePageArrivesWhole) {
  constexpr int kKeys = 1003;
  std::atomic<int> next{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < 8; ++w) {
    writers.emplace_back([&] {
      for (int i = next++; i < kKeys; i = next++) put("many/k" + std::to_string(10000 + i), "x" + std::to_string(i));
    });
  }
  for (auto& t : writers) t.join();
  // Swift may add a busy container's new names to its listing a little after the PUTs answered:
  // wait until the listing shows every key. The premise: a truncated first page without
  // NextMarker.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    fyr::ListObjectsInput list;
    list.Bucket = bucket;
    list.Prefix = std::string(kBase) + "many/";
    list.MaxKeys = 1000;
    auto page = client->ListObjects(&list);
    ASSERT_TRUE(page) << page.error().text();
    EXPECT_EQ(page->NextMarker, "");
    size_t listed = page->Contents.size();
    if (page->IsTruncated && !page->Contents.empty()) {
      list.Marker = page->Contents.back().Key;
      auto rest = client->ListObjects(&list);
      ASSERT_TRUE(rest) << rest.error().text();
      listed += rest->Contents.size();
    }
    if (page->IsTruncated && listed == static_cast<size_t>(kKeys)) break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "Swift lists " << listed << " of " << kKeys << " keys";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  const std::string local = dir_.file("local");
  Outcome o = program->cp({"oss://many/", local, "-r", "-f", "-j=8", "-o=" + dir_.file("reports")});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  std::vector<std::string> files;
  for (const auto& p : pathsBelow(local + "/many")) files.push_back(std::filesystem::path(p).filename().string());
  ASSERT_EQ(files.size(), static_cast<size_t>(kKeys));
  for (int i = 0; i < kKeys; ++i) {
    EXPECT_EQ(files[static_cast<size_t>(i)], "k" + std::to_string(10000 + i));
  }
  EXPECT_EQ(testfiles::read(local + "/many/k11002"), "x1002");
}

TEST_F(SwiftCpDownload, AnObjectArrivesWholeInParallelRanges) {
  program->writeConfig({{"defaultPartSize", "1MB"}, {"defaultBigfileThreshold", "1MB"}});
  const size_t size = 3 * 1024 * 1024 + 1;  // a one-byte last part
  std::mt19937_64 gen(5);
  std::string data(size, '\0');
  for (auto& c : data) c = static_cast<char>(gen());
  put("big/obj.bin", data);
  const std::string local = dir_.file("local");
  std::filesystem::create_directories(local);
  const std::string target = local + "/obj.bin";
  Outcome o = program->cp({"oss://big/obj.bin", target, "-p=3"});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  // Only the ranged download renames a temporary file.
  EXPECT_NE(o.output.find("Waiting to rename temporary file..."), std::string::npos) << o.output;
  auto digest = assist::Md5File(target);
  ASSERT_TRUE(digest);
  EXPECT_EQ(assist::Hex(*digest), assist::HexMd5(data));
  EXPECT_EQ(pathsBelow(local), std::vector<std::string>{target});
  EXPECT_FALSE(std::filesystem::exists(program->checkpointOf(bucket, std::string(kBase) + "big/obj.bin")));
}

// Every part's GET is pinned to the ETag the download began with (from the HEAD, or in a folder
// download from the listing): an object joined from parts, whose ETag names them, arrives whole
// both ways.
TEST_F(SwiftCpDownload, AnObjectJoinedFromPartsArrivesInPinnedRanges) {
  program->writeConfig({{"defaultPartSize", "5MB"}, {"defaultBigfileThreshold", "5MB"}});
  const size_t size = 11 * 1024 * 1024 + 3;
  std::mt19937_64 gen(6);
  std::string data(size, '\0');
  for (auto& c : data) c = static_cast<char>(gen());
  const std::string source = dir_.file("joined.zip");  // a type uploads take
  testfiles::write(source, data);
  Outcome up = program->cp({source, "oss://joined/obj.bin", "-p=3"});
  ASSERT_EQ(up.exitCode, 0) << up.output;
  auto head = this->head("joined/obj.bin");
  ASSERT_TRUE(head);
  ASSERT_NE(head->ETag.find("-3"), std::string::npos) << head->ETag << ": joined from three parts";

  program->writeConfig({{"defaultPartSize", "1MB"}, {"defaultBigfileThreshold", "1MB"}});
  const std::string local = dir_.file("local");
  std::filesystem::create_directories(local);
  Outcome one = program->cp({"oss://joined/obj.bin", local + "/obj.bin", "-p=4"});
  ASSERT_EQ(one.exitCode, 0) << one.output;
  Outcome folder = program->cp({"oss://joined/", local + "/tree", "-r", "-f", "-p=4"});
  ASSERT_EQ(folder.exitCode, 0) << folder.output;
  for (const std::string& target : {local + "/obj.bin", local + "/tree/joined/obj.bin"}) {
    SCOPED_TRACE(target);
    auto digest = assist::Md5File(target);
    ASSERT_TRUE(digest);
    EXPECT_EQ(assist::Hex(*digest), assist::HexMd5(data));
  }
}

// Keys with blanks and "+" that another client stored come down with their own bytes, beside a
// decoy at each key a blank sent as "+" would name: one by one, in ranges, and as a folder.
TEST_F(SwiftCpDownload, KeysWithBlanksAndPlusSignsComeDownAsStored) {
  for (const std::string& name : cptest::kOddNames) {
    if (cptest::plusForBlank(name) != name) putOther("odd/" + cptest::plusForBlank(name), "decoy");
    putOther("odd/" + name, "bytes of " + name);
  }
  const std::string local = dir_.file("local");
  std::filesystem::create_directories(local);
  int n = 0;
  for (const std::string& name : cptest::kOddNames) {
    SCOPED_TRACE("[" + name + "]");
    const std::string target = local + "/" + std::to_string(++n);
    Outcome o = program->cp({"oss://odd/" + name, target});
    ASSERT_EQ(o.exitCode, 0) << o.output;
    EXPECT_EQ(testfiles::read(target), "bytes of " + name);
  }

  program->writeConfig({{"defaultPartSize", "1MB"}, {"defaultBigfileThreshold", "1MB"}});
  const std::string big = cptest::pseudoRandom(3 * 1024 * 1024 + 1, 9);
  putOther("odd/ big+one .bin", big);
  putOther("odd/+big+one+.bin", "decoy");
  Outcome ranged = program->cp({"oss://odd/ big+one .bin", local + "/big", "-p=3"});
  ASSERT_EQ(ranged.exitCode, 0) << ranged.output;
  EXPECT_NE(ranged.output.find("Waiting to rename temporary file..."), std::string::npos) << ranged.output;
  EXPECT_TRUE(testfiles::read(local + "/big") == big);

  Outcome folder = program->cp({"oss://odd/", local + "/tree", "-r", "-f"});
  ASSERT_EQ(folder.exitCode, 0) << folder.output;
  for (const std::string& name : cptest::kOddNames) {
    EXPECT_EQ(testfiles::read(local + "/tree/odd/" + name), "bytes of " + name) << name;
    if (cptest::plusForBlank(name) != name) {
      EXPECT_EQ(testfiles::read(local + "/tree/odd/" + cptest::plusForBlank(name)), "decoy");
    }
  }
  EXPECT_TRUE(testfiles::read(local + "/tree/odd/ big+one .bin") == big);
}

}  // namespace
