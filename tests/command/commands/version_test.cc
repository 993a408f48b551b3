// The version command: the version text from its parts and the build's data it prints.

#include "command/commands/version.h"

#include <lumiraq/build_config.h>

#include <gtest/gtest.h>

#include "program.h"

namespace {

// Two levels are checked here: versionText is called directly with literal parts, and the command
// is run as a program whose exit code and printed lines are compared. The run test builds its
// expected first line with versionText too, so the direct cases are what pin the format of the
// text.
TEST(VersionText, PartsAreAddedOnlyWhenSet) {
  struct Case {
    const char* patch;
    const char* tag;
    const char* text;
  };
  const Case cases[] = {
      {"36", "prod", "v1.2.36+prod"}, {"", "prod", "v1.2+prod"}, {"36", "", "v1.2.36"}, {"", "", "v1.2"}};
  for (const Case& c : cases) EXPECT_EQ(command::versionText(c.patch, c.tag), c.text);
}

class Version : public ::testing::Test, public testprogram::Program {
 protected:
  void SetUp() override { writeConfig(""); }  // the logs in the test's folder
};

TEST_F(Version, PrintsTheVersionAndTheBuildsData) {
  auto r = run({"version"});
  EXPECT_EQ(r.exitCode, 0);
  auto lines = testfiles::lines(r.output);
  ASSERT_EQ(lines.size(), 5u) << r.output;
  EXPECT_EQ(lines[0], "version:" + command::versionText(buildconfig::kVersionPatch, buildconfig::kVersionTag));
  EXPECT_EQ(lines[1], std::string("git commit:") + buildconfig::kCommit);
  // The literal is pasted to the version string of the compiler building this test, so the program
  // must come from the same compiler for the line to match.
  EXPECT_EQ(lines[2], "g++ " __VERSION__);
  EXPECT_EQ(lines[3], "operating system:linux, arch:amd64");
  EXPECT_EQ(lines[4], std::string("build time:") + buildconfig::kBuildTime);
}

TEST_F(Version, ArgumentsAreRefusedAfterItsHelp) {
  struct Case {
    std::string language;
    std::vector<std::string> words;
    std::string output;
  };
  const std::string help = "Summary:\n  show the version of this tool\n\nSyntax:\n  lumiraq version\n\n";
  const std::string helpZh = "摘要：\n  查看本工具的版本号\n\n语法：\n  lumiraq version\n\n";
  // The refused words are joined with spaces, as in [x -y]. The language changes the help only,
  // while the error line stays English.
  const Case cases[] = {
      {"English", {"version", "x"}, help + "Error: Invalid args: [x]\n"},
      {"English", {"version", "x", "-y"}, help + "Error: Invalid args: [x -y]\n"},
      {"chinese", {"version", "x"}, helpZh + "Error: Invalid args: [x]\n"},
  };
  for (const Case& c : cases) {
    writeConfig("helpLanguage=" + c.language + "\n");
    auto r = run(c.words);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.output, c.output);
  }
}

}  // namespace
