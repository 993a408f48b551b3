// The help command: the general usage, one command's help in the configured language, and its
// refusals; run as the program runs, in a forked child.

#include "command/commands/help.h"

#include <gtest/gtest.h>

#include "command/core/console.h"
#include "program.h"

namespace {

// Each of these texts ends in a blank line. The refusal cases below rely on that: they append
// "Error: ..." straight to the text and compare the whole output.
const std::string kHelpOfHelp =
    "Summary:\n  view the commands supported by this tool or the help information of a specific command\n\n"
    "Syntax:\n  lumiraq help [command]\n\n";
const std::string kHelpOfHelpZh = "摘要：\n  查看本工具支持的命令，或指定命令的帮助信息\n\n语法：\n  lumiraq help [command]\n\n";
const std::string kHelpOfVersion = "Summary:\n  show the version of this tool\n\nSyntax:\n  lumiraq version\n\n";
const std::string kHelpOfVersionZh = "摘要：\n  查看本工具的版本号\n\n语法：\n  lumiraq version\n\n";

// "work" with a help text, "bare" without one.
std::vector<command::CommandPtr> commands() {
  // "work" gets a helpFunc and "bare" leaves it unset, so "help work" prints a text while "help
  // bare" is refused in the same words as a name that was never registered.
  auto work = std::make_shared<testprogram::TestCommand>("work", [] { return assist::Status(); });
  work->helpFunc = [] { command::printLine("help of work"); };
  auto bare = std::make_shared<testprogram::TestCommand>("bare", [] { return assist::Status(); });
  return {work, bare};
}

class Help : public ::testing::Test, public testprogram::Program {};

TEST_F(Help, PrintsTheUsageOrOneCommandsHelpInTheConfiguredLanguage) {
  // The usage is not written out in this test. A run without words prints it and ends with 3, and
  // "help" must then print the same text and end with 0.
  auto plain = run({}, commands);
  ASSERT_EQ(plain.exitCode, 3);
  struct Case {
    std::string language;
    std::vector<std::string> words;
    std::string output;
  };
  // "chinese" and "Chinese" both select the Chinese texts, so case does not matter; "zh" is not
  // recognised and gives English.
  const Case cases[] = {
      {"English", {"help"}, plain.output},
      {"English", {"help", "help"}, kHelpOfHelp},
      {"English", {"help", "version"}, kHelpOfVersion},
      {"English", {"help", "work"}, "help of work\n"},
      {"chinese", {"help", "help"}, kHelpOfHelpZh},
      {"Chinese", {"help", "version"}, kHelpOfVersionZh},
      {"zh", {"help", "help"}, kHelpOfHelp},
  };
  for (const Case& c : cases) {
    writeConfig("helpLanguage=" + c.language + "\n");
    auto r = run(c.words, commands);
    EXPECT_EQ(r.exitCode, 0) << c.language << " " << c.words.back();
    EXPECT_EQ(r.output, c.output) << c.language << " " << c.words.back();
  }
  writeConfig("helpLanguage=chinese\n");
  auto zh = run({"help"}, commands);
  EXPECT_EQ(zh.exitCode, 0);
  // rfind with start position 0 can match only at the beginning, so the result 0 means that the
  // output starts with this line. The rest of the Chinese usage is not compared.
  EXPECT_EQ(zh.output.rfind("用法： lumiraq [command] [args...] [options...]\n", 0), 0u) << zh.output;
}

TEST_F(Help, RefusesWhatItCannotShow) {
  auto noSuchFor = [](const std::string& key) {
    return "Error: No such command: \"" + key + "\", please try \"help\" for more information!\n";
  };
  struct Case {
    std::string language;
    std::vector<std::string> words;
    std::string output;
  };
  // With two words after "help" the command prints its own help in the configured language and
  // then an English error. An unknown name gets the error line alone, without any help text.
  const Case cases[] = {
      {"English", {"help", "work", "bare"}, kHelpOfHelp + "Error: Invalid args, please refer to help doc\n"},
      {"chinese", {"help", "work", "bare"}, kHelpOfHelpZh + "Error: Invalid args, please refer to help doc\n"},
      {"English", {"help", "nosuch"}, noSuchFor("nosuch")},
      {"English", {"help", "bare"}, noSuchFor("bare")},
      // Option failures come before the configuration is loaded: the help is English.
      {"chinese", {"help", "-zz"}, kHelpOfHelp + "Error: flag provided but not defined: -zz\n"},
      {"English", {"help", "-h"}, kHelpOfHelp + "Error: flag: help requested\n"},
  };
  for (const Case& c : cases) {
    writeConfig("helpLanguage=" + c.language + "\n");
    auto r = run(c.words, commands);
    EXPECT_EQ(r.exitCode, 3) << c.words.back();
    EXPECT_EQ(r.output, c.output) << c.words.back();
  }
}

}  // namespace
