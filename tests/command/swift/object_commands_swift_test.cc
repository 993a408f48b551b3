// ls, rm and mkdir against a real S3 server: OpenStack Swift with its S3 API (no NextMarker
// without a delimiter, so every listing of more than one page goes through the pager's own
// marker). The program runs in a forked child; the account stand-in hands it Swift's endpoint,
// keys and a bucket of its own.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cp_program.h"
#include "fyr/trait_reader.h"

namespace {

using cptest::kBase;
using testchild::Outcome;

class ObjectCommandsSwift : public cptest::CpSwiftSuite {
 protected:
  // Empty objects at the user's paths, eight at a time.
  void putAll(const std::vector<std::string>& userPaths) {
    std::atomic<size_t> next{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 8; ++w) {
      workers.emplace_back([&] {
        for (size_t i = next++; i < userPaths.size(); i = next++) {
          fyr::PutObjectInput in;
          in.Bucket = bucket;
          in.Key = std::string(kBase) + userPaths[i];
          if (!client->PutObject(&in)) ++failed;
        }
      });
    }
    for (auto& t : workers) t.join();
    ASSERT_EQ(failed.load(), 0);
  }
  // Every key of the bucket (listed through the client's own pages).
  std::vector<std::string> keys() {
    std::vector<std::string> out;
    fyr::ListObjectsInput in;
    in.Bucket = bucket;
    for (;;) {
      auto page = client->ListObjects(&in);
      if (!page) {
        ADD_FAILURE() << page.error().text();
        return out;
      }
      for (const auto& c : page->Contents) out.push_back(c.Key);
      if (!page->IsTruncated || page->Contents.empty()) return out;
      in.Marker = page->Contents.back().Key;
    }
  }
  static int count(const std::string& output, const std::string& head) {
    int n = 0;
    for (const auto& l : testfiles::lines(output)) {
      size_t cr = l.rfind('\r');
      n += l.substr(cr == std::string::npos ? 0 : cr + 1).rfind(head, 0) == 0 ? 1 : 0;
    }
    return n;
  }
  testsupport::TempDir dir;
  std::string reports = dir.file("reports");
};

TEST_F(ObjectCommandsSwift, ListsAndDeletesTwoThousandFiveHundredKeys) {
  std::vector<std::string> paths;
  for (int i = 0; i < 2500; ++i) paths.push_back("many/k" + std::to_string(10000 + i) + ".zip");
  paths.push_back("other.zip");
  putAll(paths);

  Outcome listed = program->run({"ls", "oss://many/", "-limit=0", "-s"});
  ASSERT_EQ(listed.exitCode, 0) << listed.output.substr(0, 2000);
  EXPECT_EQ(count(listed.output, "oss://many/k"), 2500);
  EXPECT_NE(listed.output.find("File number is: 2500"), std::string::npos);

  Outcome limited = program->run({"ls", "oss://many/", "-s"});
  ASSERT_EQ(limited.exitCode, 0);
  EXPECT_EQ(count(limited.output, "oss://many/k"), 1000);
  EXPECT_NE(limited.output.find("Next marker is: " + std::string(kBase) + "many/k10999.zip"), std::string::npos);

  Outcome removed = program->run({"rm", "-r", "-f", "oss://many/", "-o=" + reports});
  ASSERT_EQ(removed.exitCode, 0) << removed.output;
  int records = 0;
  for (const auto& l : cptest::reportRecords(reports, "succeed")) records += l.rfind("Bucket [", 0) == 0 ? 1 : 0;
  EXPECT_EQ(records, 2500);
  EXPECT_EQ(keys(), std::vector<std::string>{std::string(kBase) + "other.zip"});
}

// Swift fails any listing with 500 whose page would name a key with a control character, unless
// the listing asks for URL-encoded keys: ls, a download and rm -r of the prefix must reach every
// key below it, the odd ones (stored by Swift's own API, blanks and "+" among them) and their
// plain siblings.
TEST_F(ObjectCommandsSwift, APrefixHoldingKeysWithControlCharactersIsListedDownloadedAndRemoved) {
  std::vector<std::string> names = {"a\x01" "b", "\x7f", "new\nline", "plus+sign", "pct%41", "plain.txt"};
  names.insert(names.end(), cptest::kOddNames.begin(), cptest::kOddNames.end());
  for (const auto& n : names) putOther("odd/" + n, "data of " + n);
  putAll({"other.zip"});

  Outcome listed = program->run({"ls", "oss://odd/", "-s"});
  ASSERT_EQ(listed.exitCode, 0) << listed.output;
  EXPECT_NE(listed.output.find("File number is: " + std::to_string(names.size())), std::string::npos)
      << listed.output;

  const std::string local = dir.file("local");
  Outcome fetched = program->cp({"oss://odd/", local, "-r", "-f", "-o=" + dir.file("fetched")});
  ASSERT_EQ(fetched.exitCode, 0) << fetched.output;
  for (const auto& n : names) EXPECT_EQ(testfiles::read(local + "/odd/" + n), "data of " + n) << n;

  Outcome removed = program->run({"rm", "-r", "-f", "oss://odd/", "-o=" + reports});
  ASSERT_EQ(removed.exitCode, 0) << removed.output;
  EXPECT_EQ(keys(), std::vector<std::string>{std::string(kBase) + "other.zip"});
  for (const auto& n : names) EXPECT_EQ(readOther("odd/" + n), std::nullopt) << n;
}

// rm of one key with blanks or "+" that another client stored removes that key and leaves the
// decoy at the key a blank sent as "+" would name.
TEST_F(ObjectCommandsSwift, KeysWithBlanksAndPlusSignsAreRemovedAsNamed) {
  putOddNamesBesideDecoys("rm/");
  for (const std::string& name : cptest::kOddNames) {
    SCOPED_TRACE("[" + name + "]");
    Outcome o = program->run({"rm", "oss://rm/" + name, "-f"});
    ASSERT_EQ(o.exitCode, 0) << o.output;
    EXPECT_EQ(readOther("rm/" + name), std::nullopt);
    if (cptest::plusForBlank(name) != name) {
      EXPECT_EQ(readOther("rm/" + cptest::plusForBlank(name)), "decoy");
    }
  }
}

TEST_F(ObjectCommandsSwift, FolderObjectsSingleDeleteAndOneLevel) {
  Outcome made = program->run({"mkdir", "oss://x/y"});
  ASSERT_EQ(made.exitCode, 0) << made.output;
  EXPECT_EQ(keys(), (std::vector<std::string>{"u/1001/x/", "u/1001/x/y/"})) << "from the user's root down";
  putAll({"x/a.zip"});

  Outcome level = program->run({"ls", "oss://x", "-d", "-s"});
  ASSERT_EQ(level.exitCode, 0) << level.output;
  EXPECT_EQ(count(level.output, "oss://x/"), 3) << level.output;  // x/ itself, x/y/ and x/a.zip
  EXPECT_EQ(level.output.find("Total size"), std::string::npos);

  Outcome one = program->run({"rm", "oss://x/a.zip", "-f"});
  ASSERT_EQ(one.exitCode, 0) << one.output;
  EXPECT_NE(one.output.find("Delete object [oss://x/a.zip] in your bucket successfully"), std::string::npos);
  EXPECT_EQ(keys().size(), 2u);
}

}  // namespace
