// cp downloads against a real S3 server (OpenStack Swift with its S3 API, started by the "swift"
// test fixture) into folders others can change: a link planted below the target folder never
// leads a file outside it, and -u after a download of the same object or prefix skips what is
// already there.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "cp_program.h"
#include "fyr/client.h"
#include "fyr/trait_reader.h"

namespace {

using cptest::anyLineHas;
using cptest::kBase;
using cptest::Outcome;
using cptest::pathsBelow;
using cptest::reportRecords;

class SwiftCpUntrusted : public cptest::CpSwiftSuite {
 protected:
  void SetUp() override {
    cptest::CpSwiftSuite::SetUp();
    if (IsSkipped()) return;
    std::filesystem::create_directories(local);
  }
  testsupport::TempDir dir;
  std::string local = dir.file("local");
};

// Links below the target folder that point outside it: the keys below them (or in their place)
// are failed items and nothing is written (or made) outside; the keys beside them land as usual.
TEST_F(SwiftCpUntrusted, APlantedLinkNeverLeadsOutOfTheTargetFolder) {
  put("pre/a.txt", "a");
  put("pre/sub/x.txt", "x");
  put("pre/sub/deeper/y.txt", "y");
  put("pre/b.txt", "b");
  const std::string outside = dir.file("outside");
  std::filesystem::create_directories(outside);
  std::filesystem::create_directories(local + "/pre");
  ASSERT_EQ(::symlink(outside.c_str(), (local + "/pre/sub").c_str()), 0);
  // A link to a folder outside in place of a file's own name: the file would land in it.
  ASSERT_EQ(::symlink(outside.c_str(), (local + "/pre/b.txt").c_str()), 0);
  const std::string reports = dir.file("reports");
  Outcome o = program->cp({"oss://pre/", local, "-r", "-f", "-o=" + reports});
  EXPECT_EQ(o.exitCode, 8) << o.output;
  EXPECT_EQ(pathsBelow(outside), std::vector<std::string>{});
  EXPECT_EQ(testfiles::read(local + "/pre/a.txt"), "a");
  auto failed = reportRecords(reports, "failed");
  for (const char* k : {"pre/sub/x.txt", "pre/sub/deeper/y.txt", "pre/b.txt"}) {
    const std::string key = std::string(kBase) + k;
    EXPECT_TRUE(anyLineHas(failed, "error message [Cannot download the specified key [" + key + "] in the bucket [" +
                                       bucket + "]]"))
        << k << "\n" << testing::PrintToString(failed);
  }
}

// -u after the same download: the single object and every key of the prefix are skipped as
// unchanged, not downloaded again and not failed.
TEST_F(SwiftCpUntrusted, UpdateSkipsWhatAnEarlierDownloadBrought) {
  put("dl/s1.zip", "one");
  put("dl/s2.zip", "two");
  put("dl/f/s3.zip", "three");
  // The server may round a last-modified time up to its next second: the downloads below come
  // later than that, as they do when a user downloads what was stored before.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  Outcome first = program->cp({"oss://dl/s1.zip", local + "/"});
  ASSERT_EQ(first.exitCode, 0) << first.output;
  Outcome again = program->cp({"oss://dl/s1.zip", local + "/", "-u"});
  EXPECT_EQ(again.exitCode, 0) << again.output;
  EXPECT_NE(again.output.find("3B, oss://dl/s1.zip --> " + local + "/s1.zip, skip since the source is not changed"),
            std::string::npos)
      << again.output;
  EXPECT_EQ(again.output.find("Download successfully"), std::string::npos) << again.output;

  const std::string tree = dir.file("tree");
  Outcome whole = program->cp({"oss://dl/", tree, "-r", "-f"});
  ASSERT_EQ(whole.exitCode, 0) << whole.output;
  const std::string reports = dir.file("reports");
  Outcome skipped = program->cp({"oss://dl/", tree, "-r", "-f", "-u", "-o=" + reports});
  EXPECT_EQ(skipped.exitCode, 0) << skipped.output;
  auto succeeded = reportRecords(reports, "succeed");
  for (const char* k : {"dl/s1.zip", "dl/s2.zip", "dl/f/s3.zip"}) {
    EXPECT_TRUE(anyLineHas(succeeded, "/" + std::string(kBase) + k + " --> " + tree + "/" + k +
                                          ", n/a, n/a, success message [skip since the source is not changed]"))
        << k << "\n" << testing::PrintToString(succeeded);
  }
  EXPECT_FALSE(anyLineHas(reportRecords(reports, "failed"), "fyr://"))
      << testing::PrintToString(reportRecords(reports, "failed"));
  EXPECT_EQ(testfiles::read(tree + "/dl/f/s3.zip"), "three");
}

}  // namespace
