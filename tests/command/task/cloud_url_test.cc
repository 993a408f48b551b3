// Cloud URLs of a command: the bucket-name rule, the split into bucket and key, the URL taken
// from the positional words and mapped onto the account's root, and the bucket probes against
// the service stand-in.

#include "command/task/cloud_url.h"

#include <gtest/gtest.h>

#include "capture.h"
#include "task_fixture.h"

namespace {

TEST(BucketNames, TheRuleOnLengthCharactersAndEdges) {
  struct Case {
    std::string name;
    bool valid;
  };
  // Lengths 3 and 63 are the accepted ends, 2 and 64 the first refused ones. Dots and hyphens may
  // stand inside a name but not at its edges, and a dot may not touch another dot or a hyphen.
  const Case cases[] = {
      {"abc", true},
      {std::string(63, 'a'), true},
      {"my-bucket.01", true},
      {"ab", false},
      {std::string(64, 'a'), false},
      {"Abc", false},
      {"ab_c", false},
      {"-abc", false},
      {"abc-", false},
      {".abc", false},
      {"abc.", false},
      {"a..b", false},
      {"a-.b", false},
      {"a.-b", false},
      {"a/b", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(command::isValidBucketName(c.name), c.valid);
  }
}

TEST(SplitCloudUrl, BucketAndKeyOrTheRightError) {
  struct Case {
    std::string url;
    std::string bucket, key;
    std::string error;  // empty: none
  };
  const Case cases[] = {
      {"oss://bkt/a/b/", "bkt", "a/b/", ""},
      {"oss://bkt", "bkt", "", ""},
      {"oss://bkt/", "bkt", "", ""},
      {"oss://bkt/a b/c.zip", "bkt", "a b/c.zip", ""},
      {"xyz://bkt/k", "bkt", "k", ""},  // the scheme is skipped, not compared
      {"oss:/", "", "", "cloud_url [oss:/] is not in well format"},
      {"oss://", "", "", "bucket [] in cloud_url [oss://] is not in well format"},
      {"oss:///", "/", "", "bucket [/] in cloud_url [oss:///] is not in well format"},
      {"oss:///x/y", "/x/y", "", "bucket [/x/y] in cloud_url [oss:///x/y] is not in well format"},
      {"oss://Bkt/k", "Bkt", "k", "bucket [Bkt] in cloud_url [oss://Bkt/k] is not in well format"},
      {"oss://bkt/u/1001/../../etc/", "bkt", "u/1001/../../etc/",
       "cloud_url [oss://bkt/u/1001/../../etc/] is not in well format, a \".\" or \"..\" segment is not allowed"},
      {"oss://bkt/a/./b", "bkt", "a/./b",
       "cloud_url [oss://bkt/a/./b] is not in well format, a \".\" or \"..\" segment is not allowed"},
      {"oss://bkt/..", "bkt", "..", "cloud_url [oss://bkt/..] is not in well format, a \".\" or \"..\" segment is not allowed"},
      {"oss://bkt/a..b/.hidden/...", "bkt", "a..b/.hidden/...", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // Both start with a stale value, so a path that returns early without setting them, for
    // instance on "oss:/", would show up.
    std::string bucket = "stale", key = "stale";
    auto st = command::splitCloudUrl(c.url, bucket, key);
    EXPECT_EQ(bucket, c.bucket);
    EXPECT_EQ(key, c.key);
    EXPECT_EQ(st ? std::string() : st.error().text(), c.error);
  }
}

// configMap is shared by the whole process; clearing it on both sides keeps one test's bucket and
// base path out of the next.
class PrepareCloudUrl : public ::testing::Test {
 protected:
  void SetUp() override { command::configMap.clear(); }
  void TearDown() override { command::configMap.clear(); }
};

// recursive is where the table below reads back whether "-r" was parsed after the URL word.
struct UrlCommand : command::cloudUrlCommand {
  bool recursive = false;
  bool forceRecord = false;
};

TEST_F(PrepareCloudUrl, MapsTheFirstWordOntoTheAccountRootAndReadsTheOptionsAfterIt) {
  struct Case {
    std::string bucketName, basePath;
    std::vector<std::string> words;
    std::string url, error;
    bool recursive;
  };
  const Case cases[] = {
      {"b", "u/", {"oss://dir/a.zip"}, "oss://b/u/dir/a.zip", "", false},
      {"b", "u/", {}, "oss://b/u/", "", false},
      {"", "", {}, "oss:///", "", false},
      {"b", "", {"oss://x", "-r"}, "oss://b/x", "", true},
      {"b", "u/", {"dir/a.zip"}, "dir/a.zip", "cloud_url [dir/a.zip] is not in well format", false},
      {"b", "u/", {"oss://x", "extra"}, "oss://b/u/x", "Invalid args \"[extra]\", please refer to help doc", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    // Both entries are overwritten for every case, so no case inherits the root of the one before.
    command::configMap["bucketName"] = c.bucketName;
    command::configMap["basePath"] = c.basePath;
    UrlCommand cmd;
    cmd.helpFunc = [] {};
    auto fs = tasktest::giveWords(cmd, c.words);
    std::string url;
    auto st = cmd.prepareCloudUrl(url);
    EXPECT_EQ(url, c.url);
    EXPECT_EQ(st ? std::string() : st.error().text(), c.error);
    EXPECT_EQ(cmd.recursive, c.recursive);
  }
}

TEST_F(PrepareCloudUrl, TheExtraTestRefusesAUrl) {
  command::configMap["bucketName"] = "b";
  UrlCommand cmd;
  // A refusal by this hook gives the same "not in well format" text as a malformed URL, and it
  // names the mapped URL, not the word the user typed.
  cmd.additionalValidate = [](const std::string& u) { return !u.ends_with(".tmp"); };
  auto fs = tasktest::giveWords(cmd, {"oss://a.tmp"});
  std::string url;
  auto st = cmd.prepareCloudUrl(url);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "cloud_url [oss://b/a.tmp] is not in well format");
}

class BucketProbe : public tasktest::StandinTask {};

TEST_F(BucketProbe, RefusalsThatProveTheBucketExistCountAsExisting) {
  struct Case {
    int status;  // 0: the bucket answers normally; -1: the connection is closed
    bool exists;
  };
  // 403, 301 and 409 are answers about a bucket that is there. 404 denies it, while 408, 500 and a
  // closed connection settle nothing and therefore count as failures.
  const Case cases[] = {{0, true}, {403, true}, {301, true}, {409, true}, {404, false},
                        {408, false}, {500, false}, {-1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // The reset also makes log[0] below this case's own first request.
    standin().reset();
    standin().createBucket("bkt");
    // The fault is tied to the "quota" query, the one the probe sends, as the check on the log
    // confirms.
    if (c.status > 0) standin().addFault(testsupport::Fault::status(c.status).query("quota"));
    if (c.status < 0) standin().addFault(testsupport::Fault::close().query("quota").times(0));
    command::cloudUrlCommand cmd;
    cmd.useClient(command::fyrClient());
    auto st = cmd.ensureBucket("bkt");
    EXPECT_EQ(st.has_value(), c.exists);
    if (!c.exists) {
      EXPECT_TRUE(st.error().text().starts_with("Check the status of bucket [bkt] failed, ")) << st.error().text();
    }
    auto log = standin().requestLog();
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(log[0].queryParam("quota").has_value());
  }
}

TEST_F(BucketProbe, TheRequestCarriesThePayerOnlyWhenOneIsSet) {
  standin().createBucket("bkt");
  command::cloudUrlCommand cmd;
  cmd.useClient(command::fyrClient());
  ASSERT_TRUE(cmd.ensureBucket("bkt"));
  // The same command probes twice with the payer as the sole difference, so the two log entries,
  // in call order, isolate its effect.
  cmd.payer = "requester";
  ASSERT_TRUE(cmd.ensureBucket("bkt"));
  auto log = standin().requestLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_FALSE(log[0].header("x-amz-request-payer").has_value());
  EXPECT_EQ(log[1].header("x-amz-request-payer").value_or(""), "requester");
}

TEST_F(BucketProbe, AnAnonymousConfigurationSendsNoRequest) {
  // With both keys empty the probe succeeds even for a bucket that was not created, so its success
  // says nothing about existence in this mode.
  command::configMap["ak"] = "";
  command::configMap["sk"] = "";
  command::cloudUrlCommand cmd;
  EXPECT_TRUE(cmd.ensureBucket("missing"));
  EXPECT_TRUE(standin().requestLog().empty());
}

TEST_F(BucketProbe, FileSystemStatusWords) {
  standin().createBucket("plain");
  standin().createBucket("posix", true);
  command::cloudUrlCommand cmd;
  cmd.useClient(command::fyrClient());
  assist::Status err;
  EXPECT_EQ(cmd.checkBucketFSStatus("posix", err), "enabled");
  EXPECT_TRUE(err);
  EXPECT_EQ(cmd.checkBucketFSStatus("plain", err), "disabled");
  EXPECT_TRUE(err);

  // A 403 leaves the status word "unknown" but is no error. The fault must be spent by this one
  // call, or the next check would get the 403 too and not fail.
  standin().addFault(testsupport::Fault::status(403).method("HEAD"));
  EXPECT_EQ(cmd.checkBucketFSStatus("posix", err), "unknown");
  EXPECT_TRUE(err);

  // The word is again "unknown", now with an error, so a caller has to look at err to tell a
  // missing bucket from a forbidden one.
  EXPECT_EQ(cmd.checkBucketFSStatus("missing", err), "unknown");
  ASSERT_FALSE(err);
  EXPECT_TRUE(err.error().text().starts_with("Check the fs status of bucket [missing] failed, ")) << err.error().text();
}

}  // namespace
