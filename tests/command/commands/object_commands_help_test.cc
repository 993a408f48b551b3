// The helps of ls, rm and mkdir as `lumiraq help <command>` prints them (vyx build: the
// credential options follow), and rm's option texts in Chinese.

#include <gtest/gtest.h>

#include "command/commands/ls.h"
#include "command/commands/mkdir.h"
#include "command/commands/rm.h"
#include "program.h"

namespace {

// Begins with a blank because it is glued to the end of a syntax line. Where that line already
// ends in a blank, as in ls Syntax 2, two blanks come before "[-i=xxx]", and the expected text
// keeps both.
const std::string kCommon = " [-i=xxx] [-k=xxx] [-t=xxx] [-e=xxx]";

// One option entry of the help: the name indented by two, its text by four, then an empty line.
// option("-d", "x") gives "  -d\n    x\n\n", so entries can be joined without a separator.
std::string option(const std::string& name, const std::string& text) { return "  " + name + "\n    " + text + "\n\n"; }

class ObjectCommandsHelp : public ::testing::Test, public testprogram::Program {
 protected:
  void SetUp() override { writeConfig(""); }  // the logs in the test's folder
  testchild::Outcome help(const std::string& key) {
    return run({"help", key}, [] {
      return std::vector<command::CommandPtr>{command::initLs(), command::initRm(), command::initMkdir()};
    });
  }
};

TEST_F(ObjectCommandsHelp, TheirTextsBeforeTheCredentialOptions) {
  // The text is compared character by character, so blanks and line feeds count. "-public" and
  // "-ent-pub" stand in the option list but in none of the syntax lines.
  const std::string ls =
      "Summary:\n  list objects uploads in a bucket\n\n"
      "Syntax 1:\n  lumiraq ls [-s] [-j=1] [-limit=1]" + kCommon + "\n\n"
      "Syntax 2:\n  lumiraq ls oss://bucket[/prefix] [-s] [-d] [-bf=xxx] [-limit=1] " + kCommon + "\n\n"
      "Syntax 3:\n  lumiraq ls oss://bucket[/prefix] [-s] [-d] [-limit=1]" + kCommon + "\n\n"
      "Options:\n" + option("-s", "show results in brief mode") +
      option("-j=1", "the maximum number of concurrent jobs for querying the storage classes of buckets, the default "
                     "value can be set in the config file") +
      option("-d", "list objects and sub-folders in the current folder") + option("-public", "use public datasets") +
      option("-ent-pub", "use enterprise public datasets") +
      option("-bf=xxx", "the bytes format in results when listing objects or listing versions of objects, possible "
                        "values are [human-readable|raw]") +
      option("-limit=1000", "show results by limited number");
  // The summary is followed by two empty lines here, not one, and Syntax 1 lists no credential
  // options.
  const std::string rm =
      "Summary:\n  delete objects in a bucket\n\n\n"
      "Syntax 1:\n  lumiraq rm oss://bucket [-f]\n\n"
      "Syntax 2:\n  lumiraq rm oss://bucket/key [-f] [-fr] [-o=xxx]" + kCommon + "\n\n"
      "Syntax 3:\n  lumiraq rm oss://bucket/[prefix] -r [-j=1] [-f] [-o=xxx] " + kCommon + "\n\n"
      "Options:\n" + option("-r", "batch delete objects by prefix") +
      option("-f", "force mode, the progress will not be suspended while a bucket or an object is to be deleted") +
      option("-fr", "force to generate the record files when deleting one object") +
      option("-j=1", "the maximum number of concurrent delete jobs, the default value can be set in the config file") +
      option("-o=xxx", "the output dir, used to record the deleted results");
  // mkdir has no options of its own, so its text ends after Syntax 2 without an "Options:"
  // heading.
  const std::string mkdir =
      "Summary:\n  create folder(s) in a specified bucket or in the local file system\n\n"
      "Syntax 1:\n  lumiraq mkdir oss://bucket/folder1/folder2/folder3/" + kCommon + "\n\n"
      "Syntax 2:\n  lumiraq mkdir folder_url\n\n";
  for (const auto& [key, want] : {std::pair{"ls", ls}, std::pair{"rm", rm}, std::pair{"mkdir", mkdir}}) {
    auto r = help(key);
    EXPECT_EQ(r.exitCode, 0) << key;
    EXPECT_EQ(r.output.substr(0, want.size()), want) << key;
    // The nine characters are two blanks, "-e=xxx" and the line feed. Reading them right behind
    // the expected text shows that nothing else stands between a command's own text and the
    // credential options.
    EXPECT_EQ(r.output.substr(want.size(), 9), "  -e=xxx\n") << key << ": the credential options follow";
  }
}

TEST_F(ObjectCommandsHelp, RmOptionsInChinese) {
  writeConfig("helpLanguage=chinese\n");
  auto r = help("rm");
  EXPECT_EQ(r.exitCode, 0);
  // Each text is searched together with its option's name line, so a translation under the wrong
  // option fails. The line feed after the name also keeps "-f" from matching the "-fr" entry.
  for (const std::string& text : {option("-r", "按指定的对象名前缀批量删除对象"), option("-f", "强制操作，不进行询问提示"),
                                  option("-fr", "删除单个对象时生成结果清单文件"),
                                  option("-j=1", "批量删除对象时的最大并发数，默认为配置文件中的defaultJobs"),
                                  option("-o=xxx", "生成结果清单文件的文件夹")}) {
    EXPECT_NE(r.output.find(text), std::string::npos) << text << "\n" << r.output;
  }
  EXPECT_NE(r.output.find("  delete objects in a bucket\n"), std::string::npos) << "no Chinese text for it";
}

}  // namespace
