// create-share: the validity period, the version rule, the result text and file (in this
// process); then whole runs of the program against the fyr stand-in: the code opens to a
// policy-signed URL of the prefix, the version refusals, the result file written as a secret,
// the access code read without echo on a terminal.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include <gtest/gtest.h>

#include "assist/crypto.h"
#include "command/commands/share.h"
#include "command/commands/share_crt.h"
#include "command/task/helpers.h"
#include "fyr/http_url.h"
#include "share_program.h"
#include "support/pty.h"

namespace {

// Units ignore case, a bare number counts as seconds, and "m" is a month while minutes need "min":
// "90MIN" is 90 * 60 = 5400, "1M" is 30 * 86400 = 2592000. The two huge values fail at different
// steps. 99999999999999999999 does not fit 64 bits at all; 9000000000000000000 does, but overflows
// once multiplied by the seconds of a month.
TEST(CreateShare, ValidityPeriods) {
  struct Case {
    std::string value;
    // Zero and negative periods are refused, so -1 can never be mistaken for a valid result.
    int64_t seconds;  // -1: refused
    std::string message;
  } cases[] = {
      {"1d", 86400, ""},
      {"1m", 2592000, ""},  // a month of 30 days
      {"1M", 2592000, ""},
      {"1min", 60, ""},
      {"90MIN", 5400, ""},
      {"3600", 3600, ""},
      {"2W", 1209600, ""},
      {"5h", 18000, ""},
      {"7s", 7, ""},
      {"0d", -1, "Invalid validity period [0d], the value must greater than 0"},
      {"-1h", -1, "Invalid validity period [-1h], the value must greater than 0"},
      {"1.5d", -1, "Invalid validity period [1.5d], \"1.5\" is not a whole decimal number"},
      {"", -1, "Invalid validity period [], \"\" is not a whole decimal number"},
      {"d", -1, "Invalid validity period [d], \"\" is not a whole decimal number"},
      {"99999999999999999999s", -1, "Invalid validity period [99999999999999999999s], number \"99999999999999999999\" is out of range"},
      {"9000000000000000000m", -1, "Invalid validity period [9000000000000000000m], the value is out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto got = command::parseValidityPeriod(c.value);
    if (c.seconds >= 0) {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(*got, c.seconds);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text(), c.message);
    }
  }
  // The expiry must fit the policy's four-digit year.
  const int64_t last = 253402300799;  // 9999-12-31T23:59:59Z
  // The last second of the year 9999 is itself allowed. The fallback 0 turns an unexpected refusal
  // into a plain mismatch instead of a read of a missing value.
  EXPECT_EQ(command::shareExpiry(last - 10, 10, "10").value_or(0), last);
  // One second more crosses the limit. The third argument is the period as typed and is what the
  // message shows in brackets.
  auto past = command::shareExpiry(last - 10, 11, "11");
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().text(), "Invalid validity period [11], the expiry would be after the year 9999");
  // This sum does not fit a signed 64-bit integer. A check that added first could wrap to a
  // negative expiry and accept it, so the limit has to hold without relying on the sum.
  EXPECT_FALSE(command::shareExpiry(1714552200, INT64_MAX, "x"));
}

// Fields are compared as numbers: "10.0" passes although it sorts before "3.0" as text, and "2.10"
// fails because the first field already decides. A missing second field is accepted ("3"), and so
// is a suffix in the third ("3.0.1-beta"), but an empty first field or a non-numeric second one is
// refused.
TEST(CreateShare, VersionsCompareFieldByField) {
  struct Case {
    std::string version;
    bool supported;
  } cases[] = {
      {"3.0", true}, {"3.1", true},   {"10.0", true},  {"3", true},   {"3.0.1-beta", true}, {"4", true},
      {"2.9", false}, {"2.10", false}, {"", false},    {"abc", false}, {"3.x", false},     {".3", false},
  };
  for (const auto& c : cases) EXPECT_EQ(command::versionSupportsSharing(c.version), c.supported) << c.version;
}

TEST(CreateShare, ResultTextShowsTheExpiryInLocalTime) {
  const char* saved = std::getenv("TZ");
  // Copied before setenv, which may invalidate the pointer getenv returned. The pointer itself is
  // used later only to tell an unset variable from an empty one.
  std::string savedTz = saved ? saved : "";
  ::setenv("TZ", "XST-8", 1);
  ::tzset();
  // POSIX zone strings count hours west of Greenwich, so "XST-8" lies eight hours east: 08:30 UTC
  // is shown as 16:30 with +0800. The text is taken while the zone is in force and compared after
  // it is restored.
  std::string shown = command::formatValidUntil(1714552200);  // 2024-05-01T08:30:00Z
  // The zone belongs to the whole process, so it is put back for the tests that follow. Unset and
  // empty are different settings, hence the two branches.
  if (saved) {
    ::setenv("TZ", savedTz.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
  EXPECT_EQ(shown, "Wed, 01 May 2024 16:30:00 GMT +0800");
  // The text is eight lines with no line feed at the end. The whole runs below rely on this
  // layout: the token line is at index 1, the access code at 4, the expiry at 7.
  EXPECT_EQ(command::shareResultText("?token=C", "abc123", "then"),
            "Authorization Code:\n?token=C\n\nAccess Code:\nabc123\n\nValid Until:\nthen");
}

TEST(CreateShare, ResultFileIsWrittenAsASecret) {
  testsupport::TempDir dir;
  std::filesystem::create_directories(dir.file("have"));
  // Given mode 0644 on purpose: finding 0600 after the write shows that a replaced file does not
  // pass its wider mode on to the result.
  testfiles::write(dir.file("old.txt"), "old");
  ::chmod(dir.file("old.txt").c_str(), 0644);
  struct Case {
    std::string dst;   // as typed (relative to dir)
    std::string file;  // the file written
  } cases[] = {
      {"have", "have/result.txt"},               // an existing folder
      {"out/", "out/result.txt"},                // a missing folder, typed with "/"
      {"deep/er/share.txt", "deep/er/share.txt"},  // a missing folder of a file
      {"old.txt", "old.txt"},                    // an existing file is replaced
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dst);
    // This call does more than work out a name: it also makes the missing folders, so a folder
    // problem is reported here, before anything is written. writeResultFile then only needs the
    // finished path.
    auto file = command::resultFileOf(dir.file(c.dst));
    ASSERT_TRUE(file) << file.error().text();
    EXPECT_EQ(*file, dir.file(c.file));
    ASSERT_TRUE(command::writeResultFile(*file, "secret text"));
    EXPECT_EQ(testfiles::read(*file), "secret text");
    EXPECT_EQ(testfiles::mode(*file), 0600);
  }
  // Each folder made on the way is private, the outer "deep" as well as the inner "deep/er".
  EXPECT_EQ(testfiles::mode(dir.file("out")), 0700);
  EXPECT_EQ(testfiles::mode(dir.file("deep")), 0700);
  EXPECT_EQ(testfiles::mode(dir.file("deep/er")), 0700);

  // A link at the path is replaced by the file; what it pointed at stays as it was.
  testfiles::write(dir.file("target"), "keep");
  ASSERT_EQ(::symlink(dir.file("target").c_str(), dir.file("link").c_str()), 0);
  auto file = command::resultFileOf(dir.file("link"));
  ASSERT_TRUE(file);
  ASSERT_TRUE(command::writeResultFile(*file, "secret text"));
  EXPECT_EQ(testfiles::read(dir.file("target")), "keep");
  EXPECT_EQ(testfiles::read(dir.file("link")), "secret text");
  // lstat looks at the path itself and does not follow a link, so it tells a real file from a link
  // that merely reads the same.
  struct stat st {};
  ASSERT_EQ(::lstat(dir.file("link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // No temporary file is left beside the results.
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
    // ".XXXXXX" is the unfilled ending of an mkstemp template. The next check looks for a filled
    // one: the dot after "result.txt" keeps the real result file from matching.
    EXPECT_EQ(e.path().string().find(".XXXXXX"), std::string::npos);
    EXPECT_EQ(e.path().filename().string().find("result.txt."), std::string::npos) << e.path();
  }
  // A file in the way of a folder.
  auto blocked = command::resultFileOf(dir.file("old.txt/sub/"));
  ASSERT_FALSE(blocked);
  // Only the start is compared, because the reason after the comma comes from the system. The
  // folder is named without its final "/".
  EXPECT_EQ(blocked.error().text().rfind("Try to create folder [" + dir.file("old.txt/sub") + "] failed, ", 0), 0u);
}

// Whole runs of create-share against the stand-in.
class CreateShareRun : public sharetest::ShareSuite {
 protected:
  // The access URL inside the token line.
  static fyr::ParsedUrl openToken(const std::string& tokenLine) {
    // Opens a token the way a receiver would, always with the code "abc123", so callers must have
    // created the share with that code. ASSERT macros need a void function; here failures are
    // recorded with EXPECT and a placeholder URL lets the test carry on to its other checks.
    auto url = command::checkAuthorizationAndAccess(tokenLine, "abc123");
    EXPECT_TRUE(url) << (url ? "" : url.error().text());
    auto parsed = fyr::parseUrl(url.value_or("http://none/"));
    EXPECT_TRUE(parsed);
    return parsed.value_or(fyr::ParsedUrl{});
  }
  static std::string policyOf(const fyr::ParsedUrl& url) {
    // The policy travels as Base64 in the query. If it cannot be decoded the result is empty, and
    // a search for an expected condition then fails.
    auto text = assist::Base64Decode(command::firstQueryValue(url.query, "Policy"));
    return text.value_or("");
  }
};

TEST_F(CreateShareRun, CodeOpensToAPolicySignedUrlOfThePrefix) {
  const int64_t before = std::time(nullptr);
  sharetest::Outcome o = program.run({"create-share", "oss://team/", "-ac=abc123", "-vp=1h"});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  auto lines = sharetest::linesOf(o.output);
  ASSERT_EQ(lines.size(), 8u) << o.output;
  EXPECT_EQ(lines[0], "Authorization Code:");
  EXPECT_EQ(lines[1].rfind(command::shareSiteUrl() + "?token=", 0), 0u);
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], "Access Code:");
  EXPECT_EQ(lines[4], "abc123");
  EXPECT_EQ(lines[5], "");
  EXPECT_EQ(lines[6], "Valid Until:");
  // The expiry is counted from some second during the run, which the test cannot know exactly.
  // Each second from just before the start until now is tried, plus the 3600 of "-vp=1h".
  bool expiryShown = false;
  for (int64_t t = before; t <= std::time(nullptr); ++t) expiryShown = expiryShown || lines[7] == command::formatValidUntil(t + 3600);
  EXPECT_TRUE(expiryShown) << lines[7];

  fyr::ParsedUrl url = openToken(lines[1]);
  // The path is the bucket alone. The shared folder appears only in the prefix parameter, where
  // the base path "u/1/" and the typed "team/" are joined.
  EXPECT_EQ(url.path, std::string("/") + sharetest::kBucket);
  EXPECT_EQ(command::firstQueryValue(url.query, "prefix"), "u/1/team/");
  EXPECT_EQ(command::firstQueryValue(url.query, "AWSAccessKeyId"), sharetest::kAk);
  const std::string policy = policyOf(url);
  // The closing "]}" is part of the search, so the prefix condition must be the last one in the
  // policy.
  EXPECT_NE(policy.find("{\"bucket\":\"bkt\"},[\"starts-with\", \"$key\", \"u/1/team/\"]]}"), std::string::npos) << policy;
  // The only request is the version check; the signed URL is in no log line.
  auto log = fyr().requestLog();
  // Signing needs no request of its own, so a single HEAD is all the service sees.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "HEAD");
  const std::string toolLog = program.toolLog();
  EXPECT_NE(toolLog.find("The access url for sharing is [" + url.scheme + "://" + url.hostPort() + "/bkt?prefix="),
            std::string::npos);
  for (const char* secret : {"Signature=", "Policy=", "AWSAccessKeyId="}) {
    EXPECT_EQ(toolLog.find(secret), std::string::npos) << secret;
  }

  // The whole bucket (no base path): no prefix condition and no prefix parameter.
  program.writeConfig(fyr().endpoint(), "", {{"basePath", ""}});
  o = program.run({"create-share", "-ac=abc123"});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  url = openToken(sharetest::tokenLineOf(o.output));
  // The scope is stated twice, in the query and in the signed policy, so both are checked for a
  // leftover prefix.
  EXPECT_EQ(url.query.find("prefix="), std::string::npos) << url.query;
  EXPECT_EQ(policyOf(url).find("starts-with"), std::string::npos);
}

// A base path typed into the configuration without its final "/" names the same folder as with
// it: the share grants what lies below that folder, not the keys that merely begin with its name.
TEST_F(CreateShareRun, ABasePathFromTheFileNamesAFolder) {
  fyr().putObject(sharetest::kBucket, "u/1/team/a.zip", "a");
  // The decoy for a missing "/": joining "u/1" and "team/" directly gives "u/1team/", which would
  // share this object and miss the one above.
  fyr().putObject(sharetest::kBucket, "u/1team/other.zip", "b");
  for (const char* basePath : {"u/1", "u/1/"}) {
    SCOPED_TRACE(basePath);
    program.writeConfig(fyr().endpoint(), "", {{"basePath", basePath}});
    sharetest::Outcome made = program.run({"create-share", "oss://team/", "-ac=abc123"});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    const std::string token = sharetest::tokenLineOf(made.output);
    fyr::ParsedUrl url = openToken(token);
    EXPECT_EQ(command::firstQueryValue(url.query, "prefix"), "u/1/team/");
    EXPECT_NE(policyOf(url).find("[\"starts-with\", \"$key\", \"u/1/team/\"]"), std::string::npos) << policyOf(url);

    sharetest::Outcome listed = program.run({"share-ls", token, "-ac=abc123", "-s"});
    ASSERT_EQ(listed.exitCode, 0) << listed.output;
    EXPECT_NE(listed.output.find("oss://team/a.zip\n"), std::string::npos) << listed.output;
    EXPECT_EQ(listed.output.find("other"), std::string::npos) << listed.output;
  }
}

TEST_F(CreateShareRun, RefusedBeforeAnythingIsSigned) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string line;  // the last line printed
  } cases[] = {
      {{"create-share", "oss://team/", "-ac=abc12"}, 3, "Error: Invalid access code, the length [5] does not equal to 6"},
      {{"create-share", "oss://team/", "-ac=abc123", "-vp=0d"}, 3,
       "Error: Invalid validity period [0d], the value must greater than 0"},
      {{"create-share", "oss://team/", "-ac=abc123", "-vp=9000000000d"}, 3,
       "Error: Invalid validity period [9000000000d], the expiry would be after the year 9999"},
      {{"create-share", "oss://team/", "-ac=abc123", "-payer=me"}, 3,
       "Error: Invalid payer [me], possible values are:[requester]"},
      {{"create-share", "team/", "-ac=abc123"}, 3, "Error: cloud_url [team/] is not in well format"},
  };
  // The period of 9000000000 days is about 7.8e14 seconds. That fits 64 bits, so it passes the
  // parser and is refused only by the year limit.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    fyr().clearLog();
    sharetest::Outcome o = program.run(c.args);
    EXPECT_EQ(o.exitCode, c.exitCode) << o.output;
    auto lines = sharetest::linesOf(o.output);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.line);
    // Not even the version check is sent: arguments are judged before the service is contacted.
    EXPECT_TRUE(fyr().requestLog().empty());
  }
}

TEST_F(CreateShareRun, ServiceVersionMustSupportSharing) {
  struct Case {
    std::string version;
    // Paired with version "3.0", which would be accepted, so the refusal can only come from the
    // failed request.
    bool failHead;
    int exitCode;
    std::string line;
  } cases[] = {
      {"2.9", false, 7, "Error: Bucket [bkt] cannot support to create authorization code for sharing"},
      {"", false, 7, "Error: Bucket [bkt] cannot support to create authorization code for sharing"},
      {"3.0", true, 7,
       "Error: Bucket [bkt] cannot support to create authorization code for sharing, due to check fyr version failed"},
      {"10.0", false, 0, ""},
      {"3.1", false, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    // The row after the failing HEAD expects success, so no fault may outlive its case. The bucket
    // has to be created again after the reset.
    fyr().reset();
    fyr().createBucket(sharetest::kBucket);
    fyr().setConfig("fyr_version", c.version);
    if (c.failHead) fyr().addFault(testsupport::Fault::status(500).method("HEAD").times(0));
    sharetest::Outcome o = program.run({"create-share", "oss://team/", "-ac=abc123"});
    EXPECT_EQ(o.exitCode, c.exitCode) << o.output;
    if (!c.line.empty()) {
      EXPECT_EQ(sharetest::linesOf(o.output).back(), c.line);
      EXPECT_EQ(o.output.find("Authorization Code:"), std::string::npos);
    }
  }
}

TEST_F(CreateShareRun, ResultFileHoldsTheTextWithoutFinalLineFeed) {
  const std::string folder = program.dir().file("share/");
  sharetest::Outcome o = program.run({"create-share", "oss://team/", "-ac=abc123", "-dst=" + folder});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  const std::string file = program.dir().file("share/result.txt");
  EXPECT_EQ(sharetest::linesOf(o.output).back(), "The result is generated to [" + file + "]");
  // With a result file the code is kept off the output; only the path is printed.
  EXPECT_EQ(o.output.find("Authorization Code:"), std::string::npos);
  const std::string text = testfiles::read(file);
  EXPECT_EQ(testfiles::mode(file), 0600);
  EXPECT_EQ(testfiles::mode(program.dir().file("share")), 0700);
  // Must stop here when the file is empty, since back() on an empty string is undefined.
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.back(), '\n');
  auto lines = sharetest::linesOf(text);
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], "Authorization Code:");
  EXPECT_EQ(lines[4], "abc123");
  // Called for the checks inside it; the returned URL is not needed.
  openToken(lines[1]);

  // A file in the way of the folder to make.
  testfiles::write(program.dir().file("plain"), "x");
  o = program.run({"create-share", "oss://team/", "-ac=abc123", "-dst=" + program.dir().file("plain/sub/")});
  EXPECT_EQ(o.exitCode, 6) << o.output;
  EXPECT_EQ(sharetest::linesOf(o.output).back().rfind("Error: Try to create folder [" + program.dir().file("plain/sub") + "] failed, ", 0), 0u)
      << o.output;
}

TEST_F(CreateShareRun, AccessCodeAtThePromptIsTakenUntrimmed) {
  const std::string typed = "abc123\n";
  sharetest::Outcome o = program.run({"create-share", "oss://team/"}, &typed);
  ASSERT_EQ(o.exitCode, 0) << o.output;
  EXPECT_EQ(sharetest::linesOf(o.output).front(), "Please input your access code:");
  openToken(sharetest::tokenLineOf(o.output));

  // Only the line feed is removed. The blank counts as a character, giving length 7 rather than a
  // silently shortened code.
  const std::string blank = "abc123 \n";
  o = program.run({"create-share", "oss://team/"}, &blank);
  EXPECT_EQ(o.exitCode, 3) << o.output;
  EXPECT_EQ(sharetest::linesOf(o.output).back(), "Error: Invalid access code, the length [7] does not equal to 6");

  const std::string none;
  o = program.run({"create-share", "oss://team/"}, &none);
  EXPECT_EQ(o.exitCode, 3) << o.output;
  EXPECT_EQ(sharetest::linesOf(o.output).back(), "Error: EOF");
}

TEST_F(CreateShareRun, AccessCodeOnATerminalIsNotEchoed) {
  const std::string config = program.dir().file("config");
  testsupport::PtyChild pty([config] {
    // The command is run directly here, not through the program fixture, so configuration and
    // client state are reset and the path set before RunWith starts.
    command::resetConfigStateForTest();
    command::resetFyrClientsForTest();
    command::configFilePath = config;
    command::RunWith({"lumiraq", "create-share", "oss://team/"}, [] {
      command::registerCommand(command::initShareCrt());
      command::sortCommands();
    });
  }, 1000);
  // Typing must wait for the prompt: keys sent before echo is switched off could be shown by the
  // terminal and fail the test by chance.
  ASSERT_TRUE(pty.waitFor("Please input your access code:")) << pty.screen();
  // The Enter key on a terminal sends a carriage return, not a line feed.
  pty.send("s3cr#t\r");
  EXPECT_EQ(pty.wait(), 0) << pty.screen();
  // The code itself is the result and shown; while typed it was masked.
  auto rows = pty.rows();
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.front(), "Please input your access code:******");
  // The single occurrence is the "Access Code" part of the result. A second one would mean the
  // typed keys were echoed.
  EXPECT_EQ(sharetest::occurrences(pty.output(), "s3cr#t"), 1u) << pty.output();
  EXPECT_TRUE(pty.modeUnchanged());
  // openToken is tied to "abc123", so this token is opened directly with the code typed here.
  auto url = command::checkAuthorizationAndAccess(sharetest::tokenLineOf(pty.screen()), "s3cr#t");
  EXPECT_TRUE(url) << pty.screen();
}

}  // namespace
