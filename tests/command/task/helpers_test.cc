// The command layer's small helpers: option words to service values and back, the guard against
// empty folder segments, the rebuilt share access URL, the timed MD5, one object's attributes
// from the stand-in, and the option help blocks.

#include "command/task/helpers.h"

#include <gtest/gtest.h>

#include "assist/crypto.h"
#include "assist/flavour.h"
#include "capture.h"
#include "command/core/config.h"
#include "command/core/log.h"
#include "command/core/misc.h"
#include "files.h"
#include "support/standin.h"

namespace {

// The configuration is shared by the tests of the process; resetting it after each one keeps a
// test from depending on those before it.
class Helpers : public ::testing::Test {
 protected:
  void TearDown() override { command::resetConfigStateForTest(); }
};

TEST_F(Helpers, PayerWordsOutsideTheTableAreReportedAndInvalid) {
  struct Case {
    std::string word;
    std::string payer;
    bool valid;
    std::string printed;
  };
  // An absent word and a refused word both leave payer empty, so callers have to look at valid to
  // tell them apart. Case counts: "Requester" is refused.
  const Case cases[] = {
      {"", "", true, ""},
      {"requester", "requester", true, ""},
      {"Requester", "", false, "Error: Invalid payer [Requester], possible values are:[requester]\n"},
      {"owner", "", false, "Error: Invalid payer [owner], possible values are:[requester]\n"},
  };
  for (const Case& c : cases) {
    testcapture::Stdout out;
    command::PayerType t = command::getRequestPayerType(c.word);
    EXPECT_EQ(out.text(), c.printed);
    EXPECT_EQ(t.payer, c.payer);
    EXPECT_EQ(t.valid, c.valid) << c.word;
  }
}

TEST_F(Helpers, ServiceValuesTranslateBackToWordsWithAFallback) {
  struct Case {
    std::string value, storageClass, fsStatus;
  };
  // Each value goes through both translators, and one that does not know it falls back: the
  // storage class to standard, the status to disabled. Case counts, so "glacier" becomes standard
  // although "GLACIER" is cold, and "enabled" becomes disabled.
  const Case cases[] = {
      {"STANDARD", "standard", "disabled"}, {"STANDARD_IA", "warm", "disabled"}, {"GLACIER", "cold", "disabled"},
      {"", "standard", "disabled"},         {"Enabled", "standard", "enabled"},  {"enabled", "standard", "disabled"},
      {"Disabled", "standard", "disabled"}, {"glacier", "standard", "disabled"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(command::transStorageClassType(c.value), c.storageClass) << c.value;
    EXPECT_EQ(command::transFSStatusType(c.value), c.fsStatus) << c.value;
  }
  struct Level {
    std::string word;
    assist::Level level;
  };
  // Blanks around the word are ignored but its case is not. A word outside the four, the empty one
  // included, reads as OFF.
  const Level levels[] = {{" ERROR\t", assist::Level::ERROR}, {"WARN", assist::Level::WARN},
                          {"INFO", assist::Level::INFO},      {"DEBUG", assist::Level::DEBUG},
                          {"error", assist::Level::OFF},      {"Info", assist::Level::OFF},
                          {"", assist::Level::OFF},           {"TRACE", assist::Level::OFF}};
  for (const Level& l : levels) EXPECT_EQ(command::transLogLevel(l.word), l.level) << l.word;
}

TEST_F(Helpers, DownloadsOfKeysWithAnEmptyFolderSegmentAreRefused) {
  struct Case {
    std::string bucket, key;
    bool skipCheck;
    bool refused;
  };
  // A folder segment counts as empty when it holds nothing or only blanks. The slash at the end of
  // "a/b/" makes no such segment. A leading slash does, but "/a" passes when no bucket is named,
  // whereas "a//b" is refused even then. skipCheck switches the guard off.
  const Case cases[] = {
      {"b", "a//b", false, true},  {"b", "a/ /b", false, true}, {"b", "a/\t/b", false, true},
      {"b", "/a", false, true},    {"", "/a", false, false},    {"", "a//b", false, true},
      {"b", "a/b/", false, false}, {"b", "a/b", false, false},  {"b", "a//b", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(command::checkEmptyFolder(c.bucket, c.key, c.skipCheck), c.refused) << c.bucket << "|" << c.key;
  }
}

std::string joined(const std::vector<std::string>& pieces) {
  std::string out;
  for (const auto& p : pieces) out += p;
  return out;
}

TEST_F(Helpers, AccessUrlsAreRebuiltForAKeyWithTheirSignatureAndToken) {
  struct Case {
    std::string url, key;
    std::vector<std::string> pieces;
  };
  // The key becomes a single path segment: its slash turns into %2F, a space into %20, and outer
  // blanks stay. Query values are decoded and escaped again, so the "+" of "A+K" is read as a
  // space and written back as "+". Policy and Signature are written with empty values when the URL
  // has none. The x-security-token of the first row is left behind; the name that is carried is
  // x-amz-security-token.
  const Case cases[] = {
      {"https://h.example/?AWSAccessKeyId=AK&Policy=P%2B1&Signature=S%3D&prefix=x&x-security-token=T",
       "a b/c.zip",
       {"https", "://", "h.example", "/a%20b%2Fc.zip?", "AWSAccessKeyId=AK&", "Policy=P%2B1&", "Signature=S%3D&"}},
      // The key is a path segment ("+" stays a "+" only as %2B); the credentials are query values.
      {"https://h.example/?AWSAccessKeyId=A+K&Policy=P&Signature=S", " a+b ",
       {"https", "://", "h.example", "/%20a%2Bb%20?", "AWSAccessKeyId=A+K&", "Policy=P&", "Signature=S&"}},
      {"https://h.example:8443/base?AccessKeyId=K+1&Signature=s", "",
       {"https", "://", "h.example:8443", "/base/?", "AccessKeyId=K+1&", "Policy=&", "Signature=s&"}},
      // An empty AWSAccessKeyId gives way to AccessKeyId; only the first value of a name counts.
      {"http://h.example?AWSAccessKeyId=&AccessKeyId=A&AccessKeyId=B&Policy=p1&Policy=p2", "k",
       {"http", "://", "h.example", "/k?", "AccessKeyId=A&", "Policy=p1&", "Signature=&"}},
      // The token of temporary keys goes along (escaped); every other parameter stays behind.
      {"http://h.example/?prefix=t%2F&x-amz-security-token=T%2B%2F1&AWSAccessKeyId=AK&Policy=P&Signature=S", "k",
       {"http", "://", "h.example", "/k?", "AWSAccessKeyId=AK&", "Policy=P&", "Signature=S&",
        "x-amz-security-token=T%2B%2F1&"}},
  };
  for (const Case& c : cases) {
    auto parsed = fyr::parseUrl(c.url);
    ASSERT_TRUE(parsed.has_value()) << c.url;
    auto pieces = command::constructCommonUrl(*parsed, c.key);
    EXPECT_EQ(pieces, c.pieces) << c.url;
    // The trailing "&" lets a caller append a parameter of its own without looking at what came
    // before.
    EXPECT_EQ(joined(pieces).back(), '&');
  }
  // Letters, digits and "-_.~" stay, a space becomes "+", and the lone byte 0xE4 is escaped by
  // itself, with no demand that the text be valid UTF-8.
  EXPECT_EQ(command::queryEscape("aZ09-_.~ /+%\xe4"), "aZ09-_.~+%2F%2B%25%E4");
}

TEST_F(Helpers, Md5OfAFileIsTimedOnTheToolLog) {
  testsupport::TempDir dir;
  std::string file = dir.file("data");
  testfiles::write(file, "abc");
  // The level must let INFO through, since the timing lines looked for below are written at it.
  // initLog takes the path without its ending; the file read later is "tool.log".
  ASSERT_TRUE(command::initLog(dir.file("tool"), 1 << 20, 1, assist::Level::INFO, 50).has_value());
  auto digest = command::md5File(file);
  auto missing = command::md5File(dir.file("absent"));
  // Closed before the file is read, so that the lines are in it by then.
  command::closeLog();
  ASSERT_TRUE(digest.has_value());
  EXPECT_EQ(assist::Hex(*digest), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_FALSE(missing.has_value());
  std::string log = testfiles::read(dir.file("tool") + ".log");
  EXPECT_NE(log.find("[INFO]: "), std::string::npos);
  EXPECT_NE(log.find("Start to calculate md5 for [" + file + "]"), std::string::npos);
  EXPECT_NE(log.find("End to calculate md5 for [" + file + "], cost ["), std::string::npos);
  EXPECT_NE(log.find("End to calculate md5 for [" + dir.file("absent") + "]"), std::string::npos)
      << "the end line comes on a failure too";
}

TEST_F(Helpers, ObjectAttributesComeFromOneHead) {
  testsupport::FyrStandin standin;
  standin.createBucket("b");
  // The md5chksum value is the MD5 of "hello", the same digest that the ETag shows in quotes. It
  // is read back from Metadata under the name it was stored with.
  standin.putObject("b", "dir/k.zip", "hello", {{"md5chksum", "5d41402abc4b2a76b9719d911017c592"}});
  // Retries are off, so the single HEAD in the request log is the work of one call.
  auto client = fyr::New("ak", "sk", standin.endpoint(), {fyr::WithMaxRetryCount(0)});
  ASSERT_TRUE(client.has_value());

  auto meta = command::getObjectMetadataByClient("b", "dir/k.zip", "", *client, "");
  ASSERT_TRUE(meta.has_value()) << meta.error().text();
  EXPECT_EQ(meta->Size, 5);
  EXPECT_EQ(meta->ETag, "\"5d41402abc4b2a76b9719d911017c592\"");
  EXPECT_NE(meta->LastModified, std::chrono::system_clock::time_point{});
  EXPECT_FALSE(meta->RequestId.empty());
  EXPECT_EQ(meta->Metadata.at("md5chksum"), "5d41402abc4b2a76b9719d911017c592");
  EXPECT_EQ(meta->ContentType, "") << "left empty";
  auto log = standin.requestLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "HEAD");

  auto missing = command::getObjectMetadataByClient("b", "absent", "", *client, "");
  ASSERT_FALSE(missing.has_value());
  // find gives a null pointer when the error holds no FyrError, hence the check before StatusCode
  // is read.
  const fyr::FyrError* err = missing.error().find<fyr::FyrError>();
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->StatusCode, 404);
}

TEST_F(Helpers, HelpBlocksOfTheCredentialAndPayerOptions) {
  i18n::SetI18nStrings();
  const i18n::PrinterWrapper english(i18n::kTagEnglish);
  const i18n::PrinterWrapper chinese(i18n::kTagChinese);
  struct Case {
    const i18n::PrinterWrapper* printer;
    std::string common, payer;
  };
  const Case cases[] = {
      {&english,
       "  -e=xxx\n    endpoint\n\n  -i=xxx\n    access key ID\n\n  -k=xxx\n    security key ID\n\n  -t=xxx\n    security "
       "token\n\n  values given on the command line are visible to other local users, prefer the config file\n\n",
       "  -payer=xxx\n    request payer\n\n"},
      {&chinese,
       "  -e=xxx\n    配置文件中的endpoint/endpointCrr\n\n  -i=xxx\n    配置文件中的ak/akCrr\n\n  -k=xxx\n    "
       "配置文件中的sk/skCrr\n\n  -t=xxx\n    配置文件中的token/tokenCrr\n\n  "
       "命令行中给出的值对本机其他用户可见，建议写在配置文件中\n\n",
       "  -payer=xxx\n    请求者付费的付费方\n\n"},
  };
  for (const Case& c : cases) {
    testcapture::Stdout common;
    command::commandCommonHelp(*c.printer);
    EXPECT_EQ(common.text(), c.common);
    // Starts while the first capture is still alive; common has been read by now, and the two end
    // in reverse order at the close of the round.
    testcapture::Stdout payer;
    command::commandRequestPayerHelp(*c.printer);
    EXPECT_EQ(payer.text(), c.payer);
  }
  // Builds of another flavour have no credential or payer options.
  assist::SetCloudType("plain");
  testcapture::Stdout none;
  command::commandCommonHelp(english);
  command::commandRequestPayerHelp(english);
  EXPECT_EQ(none.text(), "");
  // The flavour outlasts this test, so it is set back for those that follow. The checks of this
  // test are EXPECTs, which do not leave it, so this line is reached even when one fails.
  assist::SetCloudType("vyx");
}

}  // namespace
