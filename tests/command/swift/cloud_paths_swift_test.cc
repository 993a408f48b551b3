// Cloud paths that would let input steer where objects go, through the real program against
// Swift: a cloud URL with a "." or ".." segment, and a base path from the account service that
// has one. A service whose buckets are file systems may resolve such keys outside the user's
// space, so they are refused before anything is sent, and nothing is stored.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cp_program.h"
#include "files.h"

namespace {

class CloudPathsSwift : public cptest::CpSwiftSuite {
 protected:
  // Every key of the test's bucket (folder objects included).
  std::vector<std::string> keys() {
    fyr::ListObjectsInput in;
    in.Bucket = bucket;
    auto out = client->ListObjects(&in);
    EXPECT_TRUE(out) << out.error().text();
    std::vector<std::string> all;
    if (out) {
      for (const auto& c : out->Contents) all.push_back(c.Key);
    }
    return all;
  }
};

TEST_F(CloudPathsSwift, AUrlWithADotSegmentIsAUsageError) {
  const std::string file = program->dir().file("a.zip");
  testfiles::write(file, "payload");
  const std::string into = program->dir().file("down");
  struct Case {
    std::vector<std::string> args;
    int exitCode;
  };
  const Case cases[] = {
      {{file, "oss://../../etc/"}, 3},
      {{file, "oss://dir/../../x.zip"}, 3},
      {{file, "oss://dir/./x.zip"}, 3},
      {{"oss://../u/1002/a.zip", into}, 3},
      {{"oss://dir/..", into, "-r"}, 3},
      {{file, "oss://dots..are/fine.zip"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    auto r = program->cp(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    if (c.exitCode == 3) {
      EXPECT_NE(r.output.find("a \".\" or \"..\" segment is not allowed"), std::string::npos) << r.output;
    }
  }
  std::vector<std::string> files;
  for (const auto& k : keys()) {
    if (!k.ends_with("/")) files.push_back(k);
  }
  EXPECT_EQ(files, std::vector<std::string>{std::string(cptest::kBase) + "dots..are/fine.zip"});
}

TEST_F(CloudPathsSwift, ABasePathWithADotSegmentOrAControlCharacterIsRefused) {
  const std::string file = program->dir().file("a.zip");
  testfiles::write(file, "payload");
  for (const std::string basePath : {"u/1001/../../other", "u/\x1b[2J1001"}) {
    SCOPED_TRACE(basePath);
    account->set("base_path", basePath);
    auto r = program->cp({file, "oss://dir/"});
    EXPECT_EQ(r.exitCode, 255) << r.output;
    EXPECT_NE(r.output.find("given by the account service"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find('\x1b'), std::string::npos) << "shown escaped";
  }
  EXPECT_TRUE(keys().empty());
}

}  // namespace
