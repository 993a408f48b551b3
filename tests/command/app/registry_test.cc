/*
 * Drives the command registry from outside: commands are registered, sorted, then dispatched by
 * key or listed in the usage text. A probe command stands in for real ones and records the words
 * it was given, while its preset outcome shows what dispatch passes back. The registry and the
 * current language are shared by the whole process, so the fixture resets them around each test.
 * The last test needs no commands and checks how the command line is masked for the log.
 */
#include "command/app/registry.h"

#include <gtest/gtest.h>

#include "assist/exit_codes.h"
#include "capture.h"
#include "command/i18n/catalog.h"

namespace {

// A command that records how dispatch reached it.
class Probe final : public command::defaultCommand {
 public:
  // Fills the inherited fields that dispatch and usage read: key selects the command, and
  // additional moves it from the basic commands to the other ones.
  Probe(std::string k, bool other, std::vector<std::string> lines, std::string desc) {
    key = std::move(k);
    additional = other;
    usage = std::move(lines);
    description = std::move(desc);
  }
  assist::Status parse(const std::vector<std::string>& words) override {
    // Overwritten on each call, so it shows the latest dispatch, while parses adds up all of them.
    parsedWith = words;
    ++parses;
    return outcome;
  }
  std::vector<std::string> parsedWith;
  int parses = 0;
  // Success unless a test sets it.
  assist::Status outcome;
};

class Registry : public ::testing::Test {
 protected:
  // Clearing here as well as in TearDown keeps out commands registered before this fixture ran.
  void SetUp() override {
    command::clearCommandsForTest();
    i18n::SetI18nStrings();
  }
  void TearDown() override {
    command::clearCommandsForTest();
    // The usage test switches to Chinese. Resetting the language here works even when an assertion
    // has left the test early.
    i18n::SetCurrentTag(i18n::kTagEnglish);
  }
};

TEST_F(Registry, DispatchFindsTheExactKey) {
  auto ls = std::make_shared<Probe>("ls", false, std::vector<std::string>{}, "list");
  // A failure is preset because a plain success couldn't show that runCommand returns the
  // command's own status.
  ls->outcome = assist::fail(assist::ExecutedError);
  command::registerCommand(ls);
  // Registering null must leave the sorting and lookups below working.
  command::registerCommand(nullptr);
  command::sortCommands();

  std::vector<std::string> hooked;
  // The check on parses holds for the first successful dispatch only; a second run with this hook
  // would find it at 1.
  auto hook = [&](const command::CommandPtr& c) {
    hooked.push_back(c->getKey());
    EXPECT_EQ(ls->parses, 0) << "the hook runs before parse";
  };
  {
    // The block ends the capture before the next dispatch.
    testcapture::Stdout out;
    auto st = command::runCommand({"LS", "oss://b"}, hook);
    // error() is read below, so the status must be known to be a failure first.
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().is(assist::InvalidArgsError));
    EXPECT_EQ(out.text(), "Error: No such command: \"LS\", please try \"help\" for more information!\n");
  }
  // An unknown key is turned down before the hook and before any command sees the words.
  EXPECT_TRUE(hooked.empty());
  EXPECT_EQ(ls->parses, 0);

  auto st = command::runCommand({"ls", "oss://b", "-d"}, hook);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().is(assist::ExecutedError)) << "the command's outcome comes back unchanged";
  EXPECT_EQ(hooked, std::vector<std::string>{"ls"});
  // The key itself is removed; parse receives just the words after it.
  EXPECT_EQ(ls->parsedWith, (std::vector<std::string>{"oss://b", "-d"}));

  // A null hook is allowed, and with no words after the key parse gets an empty list, which
  // replaces the two words recorded above.
  EXPECT_TRUE(command::runCommand({"ls"}, nullptr).error().is(assist::ExecutedError));
  EXPECT_TRUE(ls->parsedWith.empty());
}

TEST_F(Registry, ASecondCommandWithTheSameKeyReplacesTheFirst) {
  auto first = std::make_shared<Probe>("mv", false, std::vector<std::string>{}, "one");
  auto second = std::make_shared<Probe>("mv", false, std::vector<std::string>{}, "two");
  command::registerCommand(first);
  command::registerCommand(second);
  command::sortCommands();
  // Both probes succeed by default, so the status alone can't tell which one ran; the counters
  // below do.
  ASSERT_TRUE(command::runCommand({"mv"}, nullptr));
  EXPECT_EQ(first->parses, 0);
  EXPECT_EQ(second->parses, 1);
  EXPECT_EQ(command::basicCommands().size(), 1u);
}

TEST_F(Registry, UsageListsCommandsByKeyInColumns) {
  // Registered out of order on purpose, with both kinds mixed, so that the listing has to sort by
  // key and group by kind.
  command::registerCommand(std::make_shared<Probe>("version", true, std::vector<std::string>{}, "show version"));
  command::registerCommand(std::make_shared<Probe>("mv", false, std::vector<std::string>{"cloud_url cloud_url [options...]"},
                                                   "move objects"));
  command::registerCommand(std::make_shared<Probe>(
      "cp", false,
      std::vector<std::string>{"[options...] file_url cloud_url", "[options...] cloud_url file_url",
                               "[options...] cloud_url cloud_url"},
      "upload, download or copy objects"));
  command::registerCommand(std::make_shared<Probe>("help", true, std::vector<std::string>{"[command]"},
                                                   "view command help information"));
  command::registerCommand(std::make_shared<Probe>("create-share", false, std::vector<std::string>{"cloud_url [options...]"},
                                                   "delete objects in a bucket"));
  command::sortCommands();

  // The key column is as wide as the longest key, "create-share" with 12 characters; with two
  // blanks on either side the text starts at column 16. Texts are padded to 30 characters and
  // longer ones run on uncut: "cloud_url [options...]" has 22 and gets 8 blanks, the 32 of the mv
  // line get none. The key stands on the first usage line only, and a command without usage lines,
  // such as version, still gets one padded line. These trailing blanks are part of the expected
  // output.
  const std::string english =
      "Usage: lumiraq [command] [args...] [options...]\n"
      "You can use \"lumiraq help command\" to view the specific help of each command\n"
      "\n"
      "Basic commands:\n"
      "  cp            [options...] file_url cloud_url\n"
      "                [options...] cloud_url file_url\n"
      "                [options...] cloud_url cloud_url\n"
      "                upload, download or copy objects\n"
      "\n"
      "  create-share  cloud_url [options...]        \n"
      "                delete objects in a bucket    \n"
      "\n"
      "  mv            cloud_url cloud_url [options...]\n"
      "                move objects                  \n"
      "\n"
      "\n"
      "Other commands:\n"
      "  help          [command]                     \n"
      "                view command help information \n"
      "\n"
      "  version                                     \n"
      "                show version                  \n"
      "\n";
  {
    testcapture::Stdout out;
    command::usage();
    EXPECT_EQ(out.text(), english);
  }
  // Chinese: the headings and descriptions translated, padded by characters, untranslated
  // texts as they are.
  i18n::SetCurrentTag(i18n::kTagChinese);
  testcapture::Stdout out;
  command::usage();
  // The probes hold English descriptions, so the translation is found by that text. "移动对象" is 4
  // characters and gets 26 blanks; counting its 12 UTF-8 bytes would give 18.
  const std::string chinese =
      "用法： lumiraq [command] [args...] [options...]\n"
      "You can use \"lumiraq help command\" to view the specific help of each command\n"
      "\n"
      "基本命令：\n"
      "  cp            [options...] file_url cloud_url\n"
      "                [options...] cloud_url file_url\n"
      "                [options...] cloud_url cloud_url\n"
      "                上传/下载/复制对象                    \n"
      "\n"
      "  create-share  cloud_url [options...]        \n"
      "                delete objects in a bucket    \n"
      "\n"
      "  mv            cloud_url cloud_url [options...]\n"
      "                移动对象                          \n"
      "\n"
      "\n"
      "辅助命令：\n"
      "  help          [command]                     \n"
      "                查看命令帮助                        \n"
      "\n"
      "  version                                     \n"
      "                查看版本号                         \n"
      "\n";
  EXPECT_EQ(out.text(), chinese);
}

TEST_F(Registry, TheLoggedCommandLineHidesSecrets) {
  struct Case {
    std::vector<std::string> argv;
    const char* want;
  };
  // A value is masked both after "=" and as the following word, and by a fixed "xxx" that doesn't
  // give away its length. "-acl" has to stay readable although it begins like "-ac". Every word is
  // followed by a blank, including the last. In the "my-t" row the word merely ends in "-t", yet
  // the next word is masked.
  const Case cases[] = {
      {{"./lumiraq", "cp", "a.zip", "oss://b/a.zip", "-i=AKID", "-k", "SECRET", "-t=TOKEN"},
       "./lumiraq cp a.zip oss://b/a.zip -i=xxx -k xxx -t=xxx "},
      {{"/usr/bin/lumiraq", "login", "-token", "abc", "-j=3"}, "/usr/bin/lumiraq login -token xxx -j=3 "},
      {{"lumiraq", "ls", "-token=abc"}, "lumiraq ls -token=xxx "},
      {{"lumiraq", "share-ls", "code", "-ac=123456", "-acl=private"}, "lumiraq share-ls code -ac=xxx -acl=private "},
      {{"lumiraq", "share-ls", "code", "-ac", "123456"}, "lumiraq share-ls code -ac xxx "},
      // The patterns are not anchored to word starts.
      {{"lumiraq", "cp", "my-t", "value", "x"}, "lumiraq cp my-t xxx x "},
      {{"lumiraq", "ls"}, "lumiraq ls "},
  };
  for (const Case& c : cases) EXPECT_EQ(command::maskUserInput(c.argv), c.want);
}

}  // namespace
