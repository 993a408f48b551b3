// The built program, run as a child process with a temporary home folder: what it prints, its
// exit status and the configuration file it leaves.
//
// The home folder comes from the user database first, so the program runs as a user id that
// has no record there (the environment's HOME is then used).

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../command/stranger.h"
#include "support/testsupport.h"

namespace {

struct Result {
  int status = -1;
  std::string output;
};

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!stranger_.unavailable().empty()) GTEST_SKIP() << stranger_.unavailable();
    // LUMIRAQ_EXE names the built program; by default the one of this build tree.
    exe_ = std::getenv("LUMIRAQ_EXE") ? std::getenv("LUMIRAQ_EXE") : testsupport::binaryDir() + "/lumiraq";
    ASSERT_EQ(::access(exe_.c_str(), X_OK), 0) << exe_;
    ::chmod(dir_.path().c_str(), 0711);  // the stranger may pass through, not list
    home_ = dir_.file("home");
    ::mkdir(home_.c_str(), 0700);
    giveAway(home_);
    config_ = home_ + "/.drovane_lumiraq_config";
  }
  void giveAway(const std::string& path) { stranger_.giveAway(path); }

  // Runs the program with args; env holds the whole environment ("HOME=...").
  Result run(const std::vector<std::string>& args, std::vector<std::string> env) {
    env.push_back("PATH=/usr/bin:/bin");
    if (const char* asan = std::getenv("ASAN_OPTIONS")) env.push_back(std::string("ASAN_OPTIONS=") + asan);
    auto outcome = stranger_.run(exe_, args, std::move(env));
    return {outcome.signal != 0 ? 128 + outcome.signal : outcome.exitCode, outcome.output};
  }
  Result runAtHome(const std::vector<std::string>& args) { return run(args, {"HOME=" + home_, "USER=nobody-here"}); }

  teststranger::Stranger stranger_;
  testsupport::TempDir dir_;
  std::string exe_;
  std::string home_;
  std::string config_;
};

// The head of the usage text; the command lists that follow grow as commands are added.
const char* kUsageHead =
    "Usage: lumiraq [command] [args...] [options...]\n"
    "You can use \"lumiraq help command\" to view the specific help of each command\n"
    "\n"
    "Basic commands:\n";

bool isUsage(const std::string& output) {
  return output.rfind(kUsageHead, 0) == 0 && output.find("\nOther commands:\n") != std::string::npos;
}

TEST_F(Startup, NoArgumentPrintsTheUsageAndCreatesTheConfiguration) {
  Result r = runAtHome({});
  EXPECT_EQ(r.status, 3);
  EXPECT_TRUE(isUsage(r.output)) << r.output;

  std::string content = readFile(config_);
  std::vector<std::string> lines;
  std::stringstream ss(content);
  for (std::string line; std::getline(ss, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 52u) << content;
  EXPECT_EQ(lines.front(), "endpoint=http://your-endpoint");
  EXPECT_EQ(lines[24], "utilLogPath=" + home_ + "/.drovane_lumiraq_log/lumiraq.log");
  EXPECT_EQ(lines[33], "helpLanguage=English");
  EXPECT_EQ(lines.back(), "dvENTCloudToken=*** Provide drovane's token ***");
  struct stat st {};
  ASSERT_EQ(::stat(config_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, stranger_.owner());

  // A second run leaves the complete file as it is, even when it asks for Chinese: without a
  // command no configuration is loaded.
  std::string chinese = content;
  chinese.replace(chinese.find("helpLanguage=English"), 20, "helpLanguage=chinese");
  writeFile(config_, chinese);
  std::string english = r.output;
  r = runAtHome({});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.output, english);
  EXPECT_EQ(readFile(config_), chinese);
}

// A build below a folder that only its owner may enter (a checkout in root's home, mode 0700 on
// Debian): the stranger could not open the program by its path, and it runs all the same.
TEST_F(Startup, RunsFromBelowAFolderOnlyItsOwnerMayEnter) {
  const std::string locked = dir_.file("locked");
  ASSERT_EQ(::mkdir(locked.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((locked + "/build").c_str(), 0755), 0);
  const std::string placed = locked + "/build/lumiraq";
  std::error_code ec;
  std::filesystem::create_hard_link(exe_, placed, ec);
  if (ec) {
    ASSERT_TRUE(std::filesystem::copy_file(exe_, placed, ec)) << ec.message();
  }
  if (::geteuid() == 0) {
    // As root the stranger is another user: the path is closed to it.
    EXPECT_EQ(stranger_.run("/usr/bin/test", {"-r", placed}, {}).exitCode, 1);
  }
  exe_ = placed;
  Result r = runAtHome({});
  EXPECT_EQ(r.status, 3) << r.output;
  EXPECT_TRUE(isUsage(r.output)) << r.output;
  EXPECT_EQ(readFile(config_).rfind("endpoint=http://your-endpoint\n", 0), 0u);
}

TEST_F(Startup, ACommandThatLoadsTheConfigurationPrintsTheUsageInItsLanguage) {
  ASSERT_EQ(runAtHome({}).status, 3);  // creates the file
  std::string content = readFile(config_);
  struct Case {
    const char* language;
    const char* head;
    const char* other;
  };
  for (const Case& c : {Case{"ChInEsE", "用法： lumiraq [command] [args...] [options...]\n", "\n辅助命令：\n"},
                        Case{"English", "Usage: lumiraq [command] [args...] [options...]\n", "\nOther commands:\n"},
                        Case{"zh", "Usage: lumiraq [command] [args...] [options...]\n", "\nOther commands:\n"}}) {
    std::string changed = content;
    changed.replace(changed.find("helpLanguage=English"), 20, std::string("helpLanguage=") + c.language);
    writeFile(config_, changed);
    Result r = runAtHome({"help"});
    EXPECT_EQ(r.status, 0) << c.language;
    EXPECT_EQ(r.output.rfind(c.head, 0), 0u) << c.language << ": " << r.output;
    EXPECT_NE(r.output.find(c.other), std::string::npos) << c.language << ": " << r.output;
  }
}

// A plain secret that is not UTF-8 text cannot be stored encrypted so that it reads back: the
// run stops before its command, naming the key, and the file stays byte for byte as it was.
TEST_F(Startup, ASecretThatIsNotTextEndsWith5AndLeavesTheFile) {
  ASSERT_EQ(runAtHome({}).status, 3);  // creates the file with every key
  std::string content = readFile(config_);
  size_t at = content.find("\nakCrr=");
  ASSERT_NE(at, std::string::npos);
  content.replace(at + 1, content.find('\n', at + 1) - at - 1, "akCrr=AKID\xffPLAIN");
  content.replace(content.find("\nsk="), 1, "\nsk=also-plain\n# ");
  writeFile(config_, content);
  for (int run = 0; run < 2; ++run) {
    Result r = runAtHome({"ls", "oss://"});
    EXPECT_EQ(r.status, 5) << r.output;
    EXPECT_EQ(r.output, "Error: The value of [akCrr] in the configuration file [" + config_ +
                            "] is not UTF-8 text, so it cannot be stored encrypted\n");
    EXPECT_EQ(readFile(config_), content) << run;
  }
}

TEST_F(Startup, AnUnknownCommandIsRefused) {
  for (const char* word : {"LS", "Help", "no-such-command"}) {
    Result r = runAtHome({word, "oss://bucket"});
    EXPECT_EQ(r.status, 3) << word;
    EXPECT_EQ(r.output, std::string("Error: No such command: \"") + word +
                            "\", please try \"help\" for more information!\n");
  }
}

TEST_F(Startup, BadSetUpEndsWith5) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::vector<std::string> env;
    std::string message;  // the whole output, or its beginning when it ends with "..."
  };
  const std::string folderHome = dir_.file("folder-home");
  const std::string badHome = dir_.file("bad-home");
  const std::string lockedHome = dir_.file("locked-home");
  const Case cases[] = {
      {"configuration path is a folder",
       [&] {
         ::mkdir(folderHome.c_str(), 0700);
         ::mkdir((folderHome + "/.drovane_lumiraq_config").c_str(), 0700);
         giveAway(folderHome);
       },
       {"HOME=" + folderHome},
       "Error: The specified configuration file url [" + folderHome +
           "/.drovane_lumiraq_config] is a folder, not a file\n"},
      {"line without =",
       [&] {
         ::mkdir(badHome.c_str(), 0700);
         writeFile(badHome + "/.drovane_lumiraq_config", "cloud=pub\nthis line has no equals sign\n");
         giveAway(badHome);
         giveAway(badHome + "/.drovane_lumiraq_config");
       },
       {"HOME=" + badHome},
       "Error: Configuration file [" + badHome + "/.drovane_lumiraq_config] is not well-formed\n"},
      {"unreadable file",
       [&] {
         ::mkdir(lockedHome.c_str(), 0700);
         writeFile(lockedHome + "/.drovane_lumiraq_config", "cloud=pub\n");
         ::chmod((lockedHome + "/.drovane_lumiraq_config").c_str(), 0);  // not even its owner may read it
         giveAway(lockedHome);
       },
       {"HOME=" + lockedHome},
       "Error: ..."},
      {"no home folder", [] {}, {}, "Error: Get blank output after exectuing command to read home directory\n"},
      {"home folder cannot be made",
       [] {},
       {"HOME=/proc/lumiraq-none/home"},
       "Error: Cannot create parent folder for [/proc/lumiraq-none/home/.drovane_lumiraq_config], ..."},
  };
  for (const Case& c : cases) {
    c.prepare();
    Result r = run({"ls"}, c.env);
    EXPECT_EQ(r.status, 5) << c.name << ": " << r.output;
    if (c.message.ends_with("...")) {
      std::string head = c.message.substr(0, c.message.size() - 3);
      EXPECT_EQ(r.output.rfind(head, 0), 0u) << c.name << ": " << r.output;
      EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << c.name << ": " << r.output;
    } else {
      EXPECT_EQ(r.output, c.message) << c.name;
    }
  }
  EXPECT_EQ(readFile(badHome + "/.drovane_lumiraq_config"), "cloud=pub\nthis line has no equals sign\n")
      << "a bad file is left as it was";
}

}  // namespace
