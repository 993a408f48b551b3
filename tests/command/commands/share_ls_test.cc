// share-ls: the page sizes of a limit (in this process); then whole runs of the program against
// the fyr stand-in, which checks every listing's policy: what a code grants is listed, refusals
// come before any request (a code file must be a small regular file, for share-cp too), paging
// follows the limit, an expired code is refused by the service, a share made with temporary
// keys carries their token, and no credential reaches the output or the logs. One run goes
// through the built program itself.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

#include "command/commands/share_ls.h"
#include "share_program.h"
#include "stranger.h"

namespace {

using sharetest::linesOf;
using sharetest::occurrences;
using sharetest::Outcome;

TEST(ShareLs, PageSizesFollowTheLimit) {
  struct Case {
    int64_t limit;
    std::vector<std::pair<int64_t, bool>> pages;  // size and last, for the first pages
  } cases[] = {
      {0, {{1000, false}, {1000, false}}},
      {-5, {{1000, false}, {1000, false}}},
      {1, {{1, true}}},
      {1000, {{1000, true}}},
      {1500, {{1000, false}, {500, true}}},
      {2000, {{1000, false}, {1000, true}}},
  };
  for (const auto& c : cases) {
    int64_t remaining = c.limit;
    for (const auto& [size, last] : c.pages) {
      command::PageSize page = command::nextPageSize(remaining);
      EXPECT_EQ(page.size, size) << c.limit;
      EXPECT_EQ(page.last, last) << c.limit;
    }
  }
}

class ShareLsRun : public sharetest::ShareSuite {
 protected:
  void SetUp() override {
    sharetest::ShareSuite::SetUp();
    put("team/a.zip", "aaa");
    put("team/b/c.zip", "cc");
    put("other/x.zip", "x");
    token = share("team/");
    ASSERT_FALSE(token.empty());
    codeFile = program.dir().file("code.txt");
    testfiles::write(codeFile, token + "\n");
    fyr().clearLog();
  }
  const std::string authorized = "The authorized prefix is [u/1/team/]";
  std::string token;
  std::string codeFile;
};

TEST_F(ShareLsRun, ListsWhatTheCodeGrants) {
  Outcome o = program.run({"share-ls", "file://" + codeFile, "-ac=abc123", "-s"});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  EXPECT_EQ(occurrences(o.output, authorized), 2u) << o.output;
  EXPECT_NE(o.output.find("oss://team/a.zip\n"), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("oss://team/b/c.zip\n"), std::string::npos);
  EXPECT_EQ(o.output.find("other"), std::string::npos);
  EXPECT_NE(o.output.find("File number is: 2"), std::string::npos);
  // The prefix line comes first and last.
  auto lines = linesOf(o.output);
  EXPECT_EQ(lines.front(), authorized);
  EXPECT_EQ(lines[lines.size() - 2], authorized);
  auto requests = listRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].queryParam("prefix").value_or(""), "u/1/team/");
  EXPECT_EQ(requests[0].queryParam("max-keys").value_or(""), "1000");
  EXPECT_EQ(requests[0].header("Host").value_or(""), "127.0.0.1:" + std::to_string(fyr().port()));
  EXPECT_EQ(requests[0].status, 200);

  // Options before the code, and the long form with the bytes format.
  o = program.run({"share-ls", "-ac=abc123", "-bf=raw", token});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  EXPECT_NE(o.output.find("3B"), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("Total size of prefix [team/] is: 5B"), std::string::npos) << o.output;
}

TEST_F(ShareLsRun, RefusalsComeBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> args;
    std::string line;        // printed
    size_t prefixLines;      // how often the authorized prefix is printed
  } cases[] = {
      {{"share-ls"}, "Error: Invalid args, please refer to help doc", 0},
      {{"share-ls", token, "-ac=abc124"}, "Error: Invalid authorization code or access code, can not de", 0},
      {{"share-ls", token, "-ac=abc12"}, "Error: Invalid access code, the length [5] does not equal to 6", 0},
      {{"share-ls", token, "-ac=abc123", "second"}, "Error: Invalid args \"[second]\", please refer to help doc", 0},
      {{"share-ls", token, "-ac=abc123", "-prefix=u/1/other/"},
       "Error: Invalid prefix [u/1/other/], must start with [u/1/team/]", 2},
      {{"share-ls", token, "-ac=abc123", "-bf=kb"}, "Error: Invalid bf [kb], possible values are:[human-readable|raw]", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    Outcome o = program.run(c.args);
    EXPECT_EQ(o.exitCode, 3) << o.output;
    EXPECT_NE(o.output.find(c.line), std::string::npos) << o.output;
    EXPECT_EQ(occurrences(o.output, authorized), c.prefixLines) << o.output;
    EXPECT_TRUE(fyr().requestLog().empty());
  }
  // A prefix inside the authorized one is listed.
  Outcome o = program.run({"share-ls", token, "-ac=abc123", "-s", "-prefix=u/1/team/b/"});
  EXPECT_EQ(o.exitCode, 0) << o.output;
  EXPECT_NE(o.output.find("oss://team/b/c.zip"), std::string::npos);
  EXPECT_EQ(o.output.find("oss://team/a.zip"), std::string::npos);
}

// A "file://" code must name a regular file of at most 64 KiB, refused before it is read: a FIFO
// would block both commands for ever and /dev/zero would never end. Each run gets an alarm, so a
// read that waits fails the case instead of hanging the suite.
TEST_F(ShareLsRun, CodeFilesAreCheckedBeforeTheyAreRead) {
  const std::string fifo = program.dir().file("code.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = program.dir().file("code.d");
  std::filesystem::create_directories(folder);
  const std::string large = program.dir().file("large.txt");
  const std::string limit = program.dir().file("limit.txt");
  // The code among blanks: 64 KiB opens, one byte more does not.
  testfiles::write(limit, token + std::string(65536 - token.size(), ' '));
  testfiles::write(large, token + std::string(65537 - token.size(), ' '));
  struct Case {
    std::string path;
    std::string error;  // empty: the code opens
  } cases[] = {
      {"/dev/zero", "Error: The authorization code file [/dev/zero] is not a regular file"},
      {fifo, "Error: The authorization code file [" + fifo + "] is not a regular file"},
      {folder, "Error: The authorization code file [" + folder + "] is a folder, not a file"},
      {large, "Error: The authorization code file [" + large + "] is larger than 65536 bytes"},
      {limit, ""},
  };
  const std::string local = program.dir().file("local");
  auto alarmed = [] { ::alarm(20); };
  for (const auto& c : cases) {
    for (const bool cp : {false, true}) {
      SCOPED_TRACE(c.path + (cp ? " share-cp" : " share-ls"));
      fyr().clearLog();
      Outcome o = cp ? program.shareCp({"file://" + c.path, local + "/a.zip", "-key=u/1/team/a.zip", "-ac=abc123"}, alarmed)
                     : program.run({"share-ls", "file://" + c.path, "-ac=abc123", "-s"}, nullptr, alarmed);
      if (c.error.empty()) {
        EXPECT_EQ(o.exitCode, 0) << o.output;
        continue;
      }
      EXPECT_EQ(o.exitCode, 3) << o.output;
      EXPECT_NE(o.output.find(c.error), std::string::npos) << o.output;
      EXPECT_TRUE(fyr().requestLog().empty());
    }
  }
  EXPECT_EQ(testfiles::read(local + "/a.zip"), "aaa");
}

TEST_F(ShareLsRun, PagesFollowTheLimitAndTheMarker) {
  for (int i = 0; i < 1002; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "team/p/k%04d", i);
    put(name, "");
  }
  fyr().setConfig("next_marker", "never");  // paging from the last key, as on a generic S3 service
  struct Case {
    std::string limit;
    std::vector<std::string> pageSizes;
    std::string nextMarker;  // empty: none printed
  } cases[] = {
      {"-limit=1001", {"1000", "1"}, "u/1/team/p/k0998"},
      {"-limit=0", {"1000", "1000"}, ""},
      {"-limit=1", {"1"}, "u/1/team/a.zip"},
      {"-limit=1004", {"1000", "4"}, ""},  // the service reports the end: no marker
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    fyr().clearLog();
    Outcome o = program.run({"share-ls", token, "-ac=abc123", "-s", c.limit});
    ASSERT_EQ(o.exitCode, 0) << o.output.substr(0, 2000);
    std::vector<std::string> sizes;
    for (const auto& r : listRequests()) sizes.push_back(r.queryParam("max-keys").value_or(""));
    EXPECT_EQ(sizes, c.pageSizes);
    if (c.nextMarker.empty()) {
      EXPECT_EQ(o.output.find("Next marker is:"), std::string::npos);
    } else {
      EXPECT_NE(o.output.find("Next marker is: " + c.nextMarker + "\n"), std::string::npos);
    }
  }
  // The second page starts after the first one's last key; a marker of the user's is escaped.
  fyr().clearLog();
  Outcome o = program.run({"share-ls", token, "-ac=abc123", "-s", "-limit=0", "-marker=u/1/team/a b"});
  ASSERT_EQ(o.exitCode, 0);
  auto requests = listRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].query.find("marker=u%2F1%2Fteam%2Fa+b&"), std::string::npos) << requests[0].query;
  EXPECT_EQ(requests[1].queryParam("marker").value_or(""), "u/1/team/p/k0997");
  EXPECT_NE(o.output.find("File number is: 1004"), std::string::npos);  // a.zip, b/c.zip and the 1002 keys
}

TEST_F(ShareLsRun, OneFolderLevel) {
  const std::string unslashed = share("team");
  fyr().clearLog();
  Outcome o = program.run({"share-ls", unslashed, "-ac=abc123", "-d"});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  auto requests = listRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].query.find("delimiter=/&prefix=u%2F1%2Fteam%2F&"), std::string::npos) << requests[0].query;
  EXPECT_NE(o.output.find("Folder list:\noss://team/b/\n"), std::string::npos) << o.output;
  EXPECT_EQ(o.output.find("Total size"), std::string::npos);
  EXPECT_NE(o.output.find("File number is: 1"), std::string::npos);
}

// A key with a character XML cannot carry fails a listing written without the encoding (500,
// as on Swift): the share's listing asks for its keys encoded, so every key and folder below the
// share is named, in both forms of the listing, and the marker of the next page is the decoded
// last key. (The stand-in writes a blank as "+" and a "+" as %2B.)
TEST_F(ShareLsRun, KeysWithControlCharactersAreListed) {
  put("team/bell\x07.zip", "ctl");
  put("team/a b+c.zip", "odd");
  put("team/tab\tdir/d.zip", "sub");
  fyr().clearLog();
  Outcome o = program.run({"share-ls", token, "-ac=abc123", "-s"});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  for (const char* listed : {"oss://team/a.zip\n", "oss://team/b/c.zip\n", "oss://team/bell\\x07.zip\n",
                             "oss://team/a b+c.zip\n", "oss://team/tab\\tdir/d.zip\n"}) {
    EXPECT_NE(o.output.find(listed), std::string::npos) << listed << o.output;
  }
  EXPECT_NE(o.output.find("File number is: 5"), std::string::npos) << o.output;
  auto requests = listRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].queryParam("encoding-type"), "url");
  EXPECT_EQ(requests[0].status, 200);

  o = program.run({"share-ls", token, "-ac=abc123", "-d"});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  EXPECT_NE(o.output.find("oss://team/b/\noss://team/tab\\tdir/\n"), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("\noss://team/bell\\x07.zip "), std::string::npos) << o.output;

  fyr().clearLog();
  o = program.run({"share-ls", token, "-ac=abc123", "-s", "-limit=2"});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  EXPECT_NE(o.output.find("Next marker is: u/1/team/a.zip\n"), std::string::npos) << o.output;
  o = program.run({"share-ls", token, "-ac=abc123", "-s", "-marker=u/1/team/a.zip"});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  EXPECT_NE(o.output.find("File number is: 3"), std::string::npos) << o.output;
}

TEST_F(ShareLsRun, FailedPagesEndTheListing) {
  fyr().addFault(testsupport::Fault::status(500).method("GET").times(0));
  Outcome o = program.run({"share-ls", token, "-ac=abc123"});
  EXPECT_EQ(o.exitCode, 8) << o.output;
  auto lines = linesOf(o.output);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 2], authorized);
  EXPECT_NE(o.output.find("Error: Status [500]"), std::string::npos) << o.output;
  EXPECT_EQ(o.output.find("Object list:"), std::string::npos);
}

TEST_F(ShareLsRun, ExpiredCodeIsRefusedByTheService) {
  const std::string shortLived = share("team/", "abc123", "2s");
  std::this_thread::sleep_for(std::chrono::milliseconds(3100));
  Outcome o = program.run({"share-ls", shortLived, "-ac=abc123"});
  EXPECT_EQ(o.exitCode, 8) << o.output;
  EXPECT_NE(o.output.find("Error: Status [403], error code [AccessDenied], error message [Invalid according to Policy: "
                          "Policy expired.]"),
            std::string::npos)
      << o.output;
  // The code itself still opens: it is the service that refuses.
  EXPECT_EQ(occurrences(o.output, authorized), 2u);
}

TEST_F(ShareLsRun, BuiltProgramListsThroughACodeItMade) {
  const teststranger::Stranger stranger;
  if (!stranger.unavailable().empty()) GTEST_SKIP() << stranger.unavailable();
  const std::string exe = testsupport::binaryDir() + "/lumiraq";
  ASSERT_EQ(::access(exe.c_str(), X_OK), 0) << exe;
  // A home of its own that holds a configuration file already: on a home without one, start-up
  // makes it and the key check then stops the command, whatever -config names.
  const std::string home = program.dir().file("home");
  std::filesystem::create_directories(home);
  testfiles::write(home + "/.drovane_lumiraq_config", "");
  stranger.giveAway(program.dir().path());  // the configuration and the logs too
  auto run = [&](std::vector<std::string> args) {
    args.push_back("-config=" + program.dir().file("config"));
    return stranger.run(exe, std::move(args), {"HOME=" + home});
  };
  Outcome made = run({"create-share", "oss://team/b/", "-ac=Zx9#q2", "-vp=1h"});
  ASSERT_EQ(made.exitCode, 0) << made.output;
  Outcome listed = run({"share-ls", sharetest::tokenLineOf(made.output), "-ac=Zx9#q2", "-s"});
  ASSERT_EQ(listed.exitCode, 0) << listed.output;
  EXPECT_NE(listed.output.find("The authorized prefix is [u/1/team/b/]"), std::string::npos) << listed.output;
  EXPECT_NE(listed.output.find("oss://team/b/c.zip"), std::string::npos);
  EXPECT_EQ(listed.output.find("a.zip"), std::string::npos);
}

using ShareLsWithToken = sharetest::ShareTokenSuite;

TEST_F(ShareLsWithToken, ShareMadeWithTemporaryKeysWorks) {
  fyr_->putObject(sharetest::kBucket, "u/1/team/a.zip", "aaa");
  program.writeConfig(fyr_->endpoint(), kToken, {{"sdkLogLevel", "DEBUG"}});
  Outcome made = program.run({"create-share", "oss://team/", "-ac=abc123"});
  ASSERT_EQ(made.exitCode, 0) << made.output;
  Outcome listed = program.run({"share-ls", sharetest::tokenLineOf(made.output), "-ac=abc123", "-s"});
  ASSERT_EQ(listed.exitCode, 0) << listed.output;
  EXPECT_NE(listed.output.find("oss://team/a.zip"), std::string::npos) << listed.output;
  auto log = fyr_->requestLog();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().queryParam("x-amz-security-token").value_or(""), kToken);
  // Neither the token nor any other credential of the URL reaches the console or either log.
  const std::string toolLog = program.toolLog();
  const std::string sdkLog = testfiles::read(program.dir().file("sdk") + ".log");
  EXPECT_NE(sdkLog.find("Do ListObjects with signedUrl"), std::string::npos);
  for (const std::string& secret : {std::string("tmp-token"), std::string("tmp-token%2B"), std::string("Signature="),
                                    std::string("Policy="), std::string("AWSAccessKeyId=")}) {
    EXPECT_EQ(listed.output.find(secret), std::string::npos) << secret;
    EXPECT_EQ(toolLog.find(secret), std::string::npos) << secret;
    EXPECT_EQ(sdkLog.find(secret), std::string::npos) << secret;
  }
  EXPECT_NE(toolLog.find("The common url for listing objects is [http://127.0.0.1:" + std::to_string(fyr_->port()) +
                         "/bkt/?prefix=u%2F1%2Fteam%2F&encoding-type=url]"),
            std::string::npos)
      << toolLog;
}

}  // namespace
