// share-cp as the program runs it against the fyr stand-in: an object of the share whose local
// path is a folder, a dry run that leaves the disk as it was, and a filter option given twice.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cp_program.h"
#include "share_program.h"

namespace {

using sharetest::Outcome;

class ShareCpTargets : public sharetest::ShareSuite {
 protected:
  void SetUp() override {
    sharetest::ShareSuite::SetUp();
    program.writeConfig(fyr().endpoint(), "", {{"defaultPartSize", "1000"}, {"defaultBigfileThreshold", "2500"}});
    put("team/a.zip", "aaa");
    put("team/sub ü/b b.zip", "bb");
    put("team/big.bin", cptest::pseudoRandom(3001, 9));
    token = share("team/");
    ASSERT_FALSE(token.empty());
    fyr().clearLog();
  }

  std::string token;
  std::string local = program.dir().file("local");
};

// An object whose local path is a folder (a big one too) fails alone, and nothing is written
// inside that folder; the other object lands and the run ends with 8.
TEST_F(ShareCpTargets, AnObjectWhoseLocalPathIsAFolderFailsAlone) {
  for (const char* folder : {"team/a.zip", "team/big.bin"}) {
    std::filesystem::create_directories(local + "/" + folder + "/inner");
  }
  Outcome o = program.shareCp({token, local, "-r", "-f", "-ac=abc123"});
  EXPECT_EQ(o.exitCode, 8) << o.output;
  EXPECT_EQ(testfiles::read(local + "/team/sub ü/b b.zip"), "bb");
  for (const char* folder : {"team/a.zip", "team/big.bin"}) {
    const std::string path = local + "/" + folder;
    EXPECT_EQ(cptest::pathsBelow(path), std::vector<std::string>{path + "/inner"});
    EXPECT_TRUE(cptest::anyLineHas(cptest::reportRecords(program.reportDir(), "failed"),
                                   "error message [Cannot download to the file [" + path +
                                       "] due to a folder with the same name exists]"))
        << folder;
  }
}

// A dry run makes no target folder, temporary folder or checkpoint folder, of a prefix or of one
// object, and sends no request but reads.
TEST_F(ShareCpTargets, ADryRunChangesNothingOnTheDisk) {
  const std::vector<std::vector<std::string>> cases = {
      {token, local + "/neu ö/", "-r", "-f", "-ac=abc123", "-tempFileDir=" + local + "/tmp"},
      {token, local + "/eins/", "-key=u/1/team/big.bin", "-ac=abc123", "-tempFileDir=" + local + "/tmp"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    std::filesystem::remove_all(local);
    std::filesystem::remove_all(program.checkpointDir());
    std::filesystem::create_directories(local);
    std::vector<std::string> dry = args;
    dry.push_back("-dryRun");
    Outcome o = program.shareCp(dry);
    EXPECT_EQ(o.exitCode, 0) << o.output;
    EXPECT_EQ(cptest::pathsBelow(local), std::vector<std::string>{});
    EXPECT_FALSE(std::filesystem::exists(program.checkpointDir()));
    fyr().waitIdle();
    for (const auto& r : fyr().requestLog()) EXPECT_TRUE(r.method == "GET" || r.method == "HEAD") << r.method;
  }
}

TEST_F(ShareCpTargets, AFilterOptionGivenTwiceIsAUsageError) {
  Outcome o = program.shareCp({token, local, "-r", "-f", "-ac=abc123", "-include=*.zip", "-include=*.bin"});
  EXPECT_EQ(o.exitCode, 3) << o.output;
  EXPECT_NE(o.output.find("Error: flag provided more than once: -include, only one pattern is kept"), std::string::npos)
      << o.output;
  EXPECT_FALSE(std::filesystem::exists(local));
}

}  // namespace
