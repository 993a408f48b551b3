// share-cp: the three URL forms (in this process); then whole runs of the program against the
// fyr stand-in, which checks the policy of every request: a share downloaded by its code, one
// object to its targets, the refusals, hostile keys and a planted link, replies that are not
// the object, the MD5 and length checks, -u, -dryRun and the report lines, a 300 MiB object resumed after an interrupt, an
// expired code, a share made with temporary keys.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "assist/crypto.h"
#include "assist/file_util.h"
#include "command/commands/share_cp.h"
#include "command/task/helpers.h"
#include "command/transfer/checkpoint.h"
#include "cp_program.h"
#include "fyr/util.h"
#include "share_program.h"

namespace {

using sharetest::linesOf;
using sharetest::occurrences;
using sharetest::Outcome;
using testsupport::Fault;

TEST(ShareCpUrls, ThreeFormsOfTheAccessUrl) {
  struct Case {
    std::string accessUrl, key, signedUrl, unsignedUrl, listing;
  } cases[] = {
      {"http://h.example:81/?prefix=d%2F&AWSAccessKeyId=AK&Policy=P%3D&Signature=S", "a b/c",
       "http://h.example:81/a%20b%2Fc?AWSAccessKeyId=AK&Policy=P%3D&Signature=S&", "http://h.example:81/a b/c",
       "http://h.example:81/?prefix=a b/c"},
      {"https://h.example/bkt?AccessKeyId=K&Policy=P&Signature=S&x-amz-security-token=T", "k.zip",
       "https://h.example/bkt/k.zip?AccessKeyId=K&Policy=P&Signature=S&x-amz-security-token=T&",
       "https://h.example/k.zip", "https://h.example/?prefix=k.zip"},
  };
  for (const auto& c : cases) {
    auto url = fyr::parseUrl(c.accessUrl);
    ASSERT_TRUE(url) << c.accessUrl;
    EXPECT_EQ(command::constructGetObjectUrl(*url, c.key), c.signedUrl);
    EXPECT_EQ(command::constructGetObjectUrlWithOutSignature(*url, c.key), c.unsignedUrl);
    EXPECT_EQ(command::constructListObjectsUrlWithOutSignature(*url, c.key), c.listing);
  }
  auto url = fyr::parseUrl("http://h/?AWSAccessKeyId=A&Policy=P&Signature=S");
  ASSERT_TRUE(url);
  EXPECT_EQ(command::constructListObjectsUrlWithOutSignature(*url, ""), "http://h");
}

std::string randomBytes(size_t n, unsigned seed) {
  std::independent_bits_engine<std::mt19937, 8, unsigned> bytes(seed);
  std::string s(n, '\0');
  std::generate(s.begin(), s.end(), [&] { return static_cast<char>(bytes()); });
  return s;
}

class ShareCpRun : public sharetest::ShareSuite {
 protected:
  void SetUp() override {
    sharetest::ShareSuite::SetUp();
    program.writeConfig(fyr().endpoint(), "", {{"defaultPartSize", "1MB"}, {"defaultBigfileThreshold", "1MB"}});
    objects = {{"team/a.zip", "aaa"},
               {"team/sub/b b.zip", randomBytes(70000, 1)},
               {"team/empty.txt", ""},
               {"team/big.bin", randomBytes(3 * 1024 * 1024 + 1, 2)}};
    for (const auto& [path, data] : objects) put(path, data);
    put("team/sub/", "");
    put("other/x.zip", "x");
    token = share("team/");
    ASSERT_FALSE(token.empty());
    fyr().clearLog();
    std::filesystem::create_directories(local);
  }
  std::string objectUrl(const std::string& userPath) const {
    return "http://127.0.0.1:" + std::to_string(fyr_->port()) + "/" + sharetest::kBase + userPath;
  }
  // The Range headers of the GETs of the object, in arrival order ("" for none).
  std::vector<std::string> getRanges(const std::string& userPath) {
    const std::string path = "/" + std::string(sharetest::kBucket) + "/" + fyr::PathEscape(sharetest::kBase + userPath);
    std::vector<std::string> out;
    for (const auto& r : fyr().requestLog()) {
      if (r.method == "GET" && r.path == path) out.push_back(r.header("Range").value_or(""));
    }
    return out;
  }
  std::vector<std::string> records(const std::string& kind) const {
    return cptest::reportRecords(program.reportDir(), kind);
  }

  std::vector<std::pair<std::string, std::string>> objects;
  std::string token;
  const std::string authorized = "The authorized prefix is [u/1/team/]";
  std::string local = program.dir().file("local");
};

TEST_F(ShareCpRun, AShareIsDownloadedWholeByItsCode) {
  Outcome o = program.shareCp({token, local, "-r", "-f", "-ac=abc123", "-p=3"});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  EXPECT_EQ(occurrences(o.output, authorized), 2u);
  EXPECT_EQ(linesOf(o.output)[linesOf(o.output).size() - 2], authorized);
  for (const auto& [path, data] : objects) {
    SCOPED_TRACE(path);
    auto digest = assist::Md5File(local + "/" + path);
    ASSERT_TRUE(digest);
    EXPECT_EQ(assist::Hex(*digest), assist::HexMd5(data));
  }
  EXPECT_TRUE(std::filesystem::is_directory(local + "/team/sub"));
  size_t succeeded = 0;
  for (const auto& line : records("succeed")) succeeded += line.find("success message [download succeed]") != std::string::npos;
  EXPECT_EQ(succeeded, 5u);  // four objects and the folder object
  // The big object came in ranges (3 MiB and one byte: four parts); nothing else is left.
  EXPECT_EQ(getRanges("team/big.bin").size(), 4u);
  EXPECT_EQ(cptest::pathsBelow(local).size(), 6u);  // team, its four files and sub
  EXPECT_TRUE(std::filesystem::is_empty(program.checkpointDir() + "/download"));

  // With -flat the prefix's own folder is left out.
  const std::string flat = program.dir().file("flat");
  o = program.shareCp({token, flat, "-r", "-f", "-flat", "-ac=abc123"});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  EXPECT_EQ(testfiles::read(flat + "/a.zip"), "aaa");
  EXPECT_TRUE(std::filesystem::exists(flat + "/sub/b b.zip"));

  // Credentials reach neither the console nor the tool log.
  const std::string toolLog = program.toolLog();
  for (const char* secret : {"Signature=", "Policy=", "AWSAccessKeyId="}) {
    EXPECT_EQ(o.output.find(secret), std::string::npos) << secret;
    EXPECT_EQ(toolLog.find(secret), std::string::npos) << secret;
  }
}

TEST_F(ShareCpRun, OneObjectLandsWhereThePathSays) {
  std::filesystem::create_directories(local + "/have");
  struct Case {
    std::string typed;  // relative to local
    std::string lands;
  } cases[] = {
      {"have", "have/a.zip"},  // an existing folder
      {"new/", "new/a.zip"},   // a missing folder typed with "/"
      {"named", "named"},      // a missing file path
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    const std::string typed = local + "/" + c.typed;
    Outcome o = program.shareCp({token, typed, "-key=u/1/team/a.zip", "-ac=abc123"});
    ASSERT_EQ(o.exitCode, 0) << o.output;
    EXPECT_EQ(testfiles::read(local + "/" + c.lands), "aaa");
    EXPECT_NE(o.output.find("Download successfully, 3B, n/a, " + objectUrl("team/a.zip") + " --> " + local + "/" + c.lands +
                            ", cost ["),
              std::string::npos)
        << o.output;
  }
  // The attributes come from a GET of the object (no HEAD: the policy signs GET only).
  for (const auto& r : fyr().requestLog()) EXPECT_EQ(r.method, "GET");
  // The big one through its own bar-less single run: ranges and an MD5 column of "n/a".
  Outcome o = program.shareCp({token, local + "/big.bin", "-key=u/1/team/big.bin", "-ac=abc123", "-p=2"});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  EXPECT_NE(o.output.find("Waiting to rename temporary file..."), std::string::npos);
  EXPECT_EQ(testfiles::read(local + "/big.bin"), objects[3].second);
}

TEST_F(ShareCpRun, RefusalsComeBeforeAnyDownload) {
  testfiles::write(local + "/plain", "x");
  struct Case {
    std::vector<std::string> args;
    std::string line;
    size_t prefixLines;
  } cases[] = {
      {{token}, "Error: Invalid args, please refer to help doc", 0},
      {{token, local, "-key=u/1/team/a.zip", "-ac=abc124"}, "Error: Invalid authorization code or access code, can not de", 0},
      {{token, local, "-key=u/1/other/x.zip", "-ac=abc123"}, "Error: Invalid key [u/1/other/x.zip], must start with [u/1/team/]", 2},
      {{token, local, "-ac=abc123"}, "Error: Invalid key [], must start with [u/1/team/]", 2},
      {{token, local, "-key=u/1/team", "-ac=abc123"}, "Error: Invalid key [u/1/team], must start with [u/1/team/]", 2},
      {{token, local + "/plain", "-r", "-ac=abc123"},
       "Error: Cannot download to the folder [" + local + "/plain] due to a file with the same name exits", 2},
      {{token, local, "-key=u/1/team/..", "-ac=abc123"}, "Error: Cannot download the specified key [u/1/team/..]", 2},
      {{token, local, "-key=u/1/team/a.zip", "-ac=abc123", "-ps=huge"}, "Error: The part size [huge] is not well-formed", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    Outcome o = c.args.size() < 2 ? program.run({"share-cp", c.args[0]}) : program.shareCp(c.args);
    EXPECT_EQ(o.exitCode, 3) << o.output;
    EXPECT_NE(o.output.find(c.line), std::string::npos) << o.output;
    EXPECT_EQ(occurrences(o.output, authorized), c.prefixLines) << o.output;
    EXPECT_TRUE(fyr().requestLog().empty());
  }
  EXPECT_EQ(testfiles::read(local + "/plain"), "x");
  // A whole-bucket share needs a key for a single download.
  program.writeConfig(fyr().endpoint(), "", {{"basePath", ""}});
  const std::string whole = share("");
  Outcome o = program.shareCp({whole, local, "-ac=abc123"});
  EXPECT_EQ(o.exitCode, 3) << o.output;
  EXPECT_NE(o.output.find("Error: No key specified for download, please specify the key parameter"), std::string::npos);
  EXPECT_EQ(occurrences(o.output, "The authorized prefix is empty, all the content of bucket can be accessed"), 2u);
}

TEST_F(ShareCpRun, HostileKeysAndPlantedLinksWriteNothingOutside) {
  put("team/../../evil.zip", "evil");
  put("team/x//y.zip", "evil");
  put("team/trap/z.zip", "evil");
  put(std::string("team/nul.zip\0x", 14), "evil");  // no file name holds a NUL: the path would end there
  const std::string outside = program.dir().file("outside");
  std::filesystem::create_directories(outside);
  std::filesystem::create_directories(local + "/team");
  std::filesystem::create_symlink(outside, local + "/team/trap");
  std::filesystem::create_symlink(outside + "/a.zip", local + "/team/a.zip");
  fyr().clearLog();
  Outcome o = program.shareCp({token, local, "-r", "-f", "-ac=abc123"});
  EXPECT_EQ(o.exitCode, 8) << o.output;
  EXPECT_TRUE(std::filesystem::is_empty(outside));
  auto failed = records("failed");
  for (const char* key : {"u/1/team/../../evil.zip", "u/1/team/x//y.zip", "u/1/team/trap/z.zip", "u/1/team/a.zip",
                          "u/1/team/nul.zip\\x00x"}) {
    EXPECT_TRUE(cptest::anyLineHas(failed, std::string("error message [Cannot download the specified key [") + key + "]]"))
        << key;
  }
  EXPECT_EQ(testfiles::read(local + "/team/sub/b b.zip"), objects[1].second);  // the others arrived
  EXPECT_FALSE(std::filesystem::exists(local + "/team/nul.zip"));
  for (const auto& p : cptest::pathsBelow(program.dir().path())) EXPECT_EQ(p.find("evil"), std::string::npos) << p;
  // None of the refused keys was asked for.
  for (const auto& r : fyr().requestLog()) {
    EXPECT_EQ(r.path.find("evil"), std::string::npos);
    EXPECT_EQ(r.path.find("trap"), std::string::npos);
    EXPECT_EQ(r.path.find("%00"), std::string::npos);
  }
}

// The share's listing asks for its keys encoded, so a key with a control character below the
// share fails nothing (unencoded, the listing would be refused with 500, as on Swift): every
// object arrives under its own name. Each GET names its key as a path segment, a blank as %20
// and a "+" as %2B.
TEST_F(ShareCpRun, KeysWithControlCharactersAreFetched) {
  put("team/bell\x07.zip", "ctl");
  put("team/a b+c.zip", "odd");
  fyr().clearLog();
  Outcome o = program.shareCp({token, local, "-r", "-f", "-ac=abc123"});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  EXPECT_EQ(testfiles::read(local + "/team/bell\x07.zip"), "ctl");
  EXPECT_EQ(testfiles::read(local + "/team/a b+c.zip"), "odd");
  for (const auto& [path, data] : objects) EXPECT_EQ(testfiles::read(local + "/" + path), data) << path;
  std::set<std::string> gets;
  for (const auto& r : fyr().requestLog()) {
    if (r.method != "GET") continue;
    if (r.path == "/bkt/") {
      EXPECT_EQ(r.queryParam("encoding-type"), "url") << r.query;
    } else if (r.status / 100 == 2) {
      gets.insert(r.path);
    }
  }
  for (const char* path : {"/bkt/u%2F1%2Fteam%2Fbell%07.zip", "/bkt/u%2F1%2Fteam%2Fa%20b%2Bc.zip",
                           "/bkt/u%2F1%2Fteam%2Fsub%2Fb%20b.zip"}) {
    EXPECT_TRUE(gets.contains(path)) << path;
  }
}

// A listing that names keys outside the shared prefix (another folder, another user's base
// path): they are skipped with a warning, never asked for, and the share arrives whole.
TEST_F(ShareCpRun, KeysTheListingNamesOutsideTheShareAreSkipped) {
  fyr().addFault(Fault::extraKeys({"u/1/other/x.zip", "u/2/secret.zip"}).method("GET").query("prefix=").times(0));
  Outcome o = program.shareCp({token, local, "-r", "-f", "-ac=abc123"});
  fyr().clearFaults();
  EXPECT_EQ(o.exitCode, 0) << o.output;
  EXPECT_EQ(testfiles::read(local + "/team/a.zip"), "aaa");
  for (const auto& p : cptest::pathsBelow(local)) {
    EXPECT_EQ(p.find("other"), std::string::npos) << p;
    EXPECT_EQ(p.find("secret"), std::string::npos) << p;
  }
  for (const auto& r : fyr().requestLog()) {
    EXPECT_EQ(r.path.find("other"), std::string::npos) << r.path;
    EXPECT_EQ(r.path.find("secret"), std::string::npos) << r.path;
  }
  const std::vector<std::string> log = linesOf(program.toolLog());
  for (const std::string key : {"u/1/other/x.zip", "u/2/secret.zip"}) {
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&key](const std::string& l) {
      return l.find("[WARN]: ") != std::string::npos && l.find("|Skip the key [" + key + "] in the bucket [http://") != std::string::npos &&
             l.ends_with("], it does not begin with the listed prefix [u/1/team/]");
    })) << key;
  }
}

TEST_F(ShareCpRun, Md5AndLengthChecks) {
  const std::string small = randomBytes(5000, 7);
  const std::string big = randomBytes(2 * 1024 * 1024, 8);
  fyr().putObject(sharetest::kBucket, "u/1/team/right.bin", small, {{"md5chksum", assist::HexMd5(small)}});
  fyr().putObject(sharetest::kBucket, "u/1/team/wrong.bin", small, {{"md5chksum", std::string(32, '0')}});
  fyr().putObject(sharetest::kBucket, "u/1/team/wrongbig.bin", big, {{"md5chksum", std::string(32, '0')}});
  fyr().putObject(sharetest::kBucket, "u/1/team/rightbig.bin", big, {{"md5chksum", assist::HexMd5(big)}});
  struct Case {
    std::string name;
    int exitCode;
    std::string line;
    bool fileLeft;
  } cases[] = {
      {"right.bin", 0, "Download successfully, 4.88KB, " + assist::HexMd5(small) + ", ", true},
      {"rightbig.bin", 0, "Download successfully, 2.00MB, " + assist::HexMd5(big) + ", ", true},
      {"wrong.bin", 6, "VerifyMd5Error, detail:Verify md5 failed after downloading file [", false},
      {"wrongbig.bin", 6, "VerifyMd5Error, detail:Verify md5 failed after downloading file [", false},
      {"a.zip", 0, "Warn: Cannot get the valid md5 value of key [u/1/team/a.zip] to check", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = local + "/" + c.name;
    Outcome o = program.shareCp({token, target, "-key=u/1/team/" + c.name, "-ac=abc123", "-vmd5", "-vlength"});
    EXPECT_EQ(o.exitCode, c.exitCode) << o.output;
    EXPECT_NE(o.output.find(c.line), std::string::npos) << o.output;
    EXPECT_EQ(std::filesystem::exists(target), c.fileLeft);
  }
  // A single request whose MD5 differs is read again before it fails (one retry here).
  EXPECT_EQ(getRanges("team/wrong.bin").size(), 3u);  // the attributes, then two attempts

  // The object shrank after its attributes were read: the reply of another length is refused
  // before anything is saved, so -vlength finds nothing to remove.
  fyr().addFault(Fault::truncateObject(10).path("u%2F1%2Fteam%2Fright.bin").nth(2));
  const std::string target = local + "/short.bin";
  Outcome o = program.shareCp({token, target, "-key=u/1/team/right.bin", "-ac=abc123", "-vlength"});
  EXPECT_EQ(o.exitCode, 6) << o.output;
  EXPECT_NE(o.output.find("The reply to the download of [u/1/team/right.bin] has [10] bytes, but the object has [5000] "
                          "bytes"),
            std::string::npos)
      << o.output;
  EXPECT_FALSE(std::filesystem::exists(target));
}

// Replies that are not the object, or not the part asked for, are never saved: the same checks
// as cp's downloads. A single object's attributes come from a first GET, so its data GETs are
// the later ones; a folder download takes the attributes from the listing.
TEST_F(ShareCpRun, RepliesThatAreNotTheObjectAreNotSaved) {
  const std::string small = "u%2F1%2Fteam%2Fa\\.zip";
  const std::string big = "u%2F1%2Fteam%2Fbig\\.bin";
  const std::string shortReply = "The reply to the download of [u/1/team/a.zip] has [";
  struct Case {
    const char* name;
    bool recursive;
    Fault fault;
    std::string error;
  } cases[] = {
      {"200 with an Error document", false, Fault::error200("InternalError").method("GET").path(small).nth(2).times(0),
       shortReply},
      {"200 with an HTML page", false, Fault::errorPage200().method("GET").path(small).nth(2).times(0), shortReply},
      {"a body the server compressed", false, Fault::gzip().method("GET").path(small).nth(2).times(0), shortReply},
      {"-r: 200 with an Error document", true, Fault::error200("InternalError").method("GET").path(small).times(0),
       shortReply},
      {"-r: 200 with an HTML page", true, Fault::errorPage200().method("GET").path(small).times(0), shortReply},
      {"-r: a body the server compressed", true, Fault::gzip().method("GET").path(small).times(0), shortReply},
      {"part answered 200", false, Fault::ignoreRange().method("GET").path(big).header("Range").times(0),
       "Invalid status code to download a part, expected [206], actual [200]"},
      {"a part from another offset", false, Fault::offsetRange().method("GET").path(big).header("Range").times(0),
       "Invalid content range to download a part, expected [bytes "},
      {"a part the server compressed", false, Fault::gzip().method("GET").path(big).header("Range").times(0),
       "The reply to the download of a part got ["},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(local);
    std::filesystem::remove_all(program.checkpointDir());
    std::filesystem::remove_all(program.reportDir());
    std::filesystem::create_directories(local);
    fyr().clearFaults();
    fyr().addFault(c.fault);
    const bool ranged = c.error.find("part") != std::string::npos;
    const std::string key = ranged ? "u/1/team/big.bin" : "u/1/team/a.zip";
    const std::string target = c.recursive ? local + "/team/a.zip" : local + "/" + key.substr(key.rfind('/') + 1);
    Outcome o = c.recursive ? program.shareCp({token, local, "-r", "-f", "-ac=abc123"})
                            : program.shareCp({token, target, "-key=" + key, "-ac=abc123"});
    EXPECT_EQ(o.exitCode, c.recursive ? 8 : 6) << o.output;
    EXPECT_FALSE(std::filesystem::exists(target));
    if (c.recursive) {
      EXPECT_TRUE(cptest::anyLineHas(records("failed"), "error message [" + c.error)) << o.output;
      EXPECT_EQ(testfiles::read(local + "/team/sub/b b.zip"), objects[1].second);  // the others arrived
    } else {
      EXPECT_NE(o.output.find("\nDownload failed, " + objectUrl(key.substr(4)) + " --> " + target), std::string::npos)
          << o.output;
      EXPECT_NE(o.output.find(c.error), std::string::npos) << o.output;
    }
  }
  fyr().clearFaults();
}

TEST_F(ShareCpRun, UpdateDryRunAndReports) {
  const std::string target = local + "/a.zip";
  Outcome o = program.shareCp({token, target, "-key=u/1/team/a.zip", "-ac=abc123", "-dryRun"});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  EXPECT_NE(o.output.find("Download dry run successfully, 3B, " + objectUrl("team/a.zip") + " --> " + target),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(target));

  o = program.shareCp({token, target, "-key=u/1/team/a.zip", "-ac=abc123", "-fr"});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  auto succeeded = records("succeed");
  ASSERT_FALSE(succeeded.empty());
  EXPECT_TRUE(cptest::anyLineHas(succeeded, "3B, n/a, " + objectUrl("team/a.zip") + " --> " + target + ", cost ["));
  EXPECT_TRUE(cptest::anyLineHas(succeeded, ", status [200], success message [download succeed], request id ["));

  o = program.shareCp({token, target, "-key=u/1/team/a.zip", "-ac=abc123", "-u"});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  EXPECT_NE(o.output.find("3B, " + objectUrl("team/a.zip") + " --> " + target + ", skip since the source is not changed"),
            std::string::npos)
      << o.output;
}

TEST_F(ShareCpRun, DeclinedObjectsAreLeftOut) {
  const std::string answers = "n\nn\nn\nn\n";
  Outcome o = program.run({"share-cp", token, local, "-r", "-ac=abc123", "-cpd=" + program.checkpointDir(),
                           "-o=" + program.reportDir()},
                          &answers);
  ASSERT_EQ(o.exitCode, 0) << o.output;
  EXPECT_EQ(occurrences(o.output, "Do you want download key [u/1/team/"), 4u) << o.output;
  // Folder objects are not asked about: only the folder is made, and only it is counted.
  EXPECT_EQ(cptest::pathsBelow(local), (std::vector<std::string>{local + "/team", local + "/team/sub"}));
  EXPECT_NE(o.output.find("Succeed count is:   1"), std::string::npos) << o.output;
}

TEST_F(ShareCpRun, ExpiredCodeIsRefusedByTheService) {
  const std::string shortLived = share("team/", "abc123", "2s");
  std::this_thread::sleep_for(std::chrono::milliseconds(3100));
  Outcome o = program.shareCp({shortLived, local, "-r", "-f", "-ac=abc123"});
  EXPECT_EQ(o.exitCode, 8) << o.output;
  EXPECT_NE(o.output.find("List objects through [http://127.0.0.1:" + std::to_string(fyr().port()) +
                          "/?prefix=u/1/team/] to download failed, status [403], error code [AccessDenied]"),
            std::string::npos)
      << o.output;
  EXPECT_TRUE(cptest::pathsBelow(local).empty());
}

// A 300 MiB object interrupted while its parts are in flight, then downloaded again.
TEST_F(ShareCpRun, ABigObjectResumesAfterAnInterrupt) {
  const int64_t mib = 1024 * 1024;
  std::string data = randomBytes(static_cast<size_t>(300 * mib), 11);
  const std::string md5 = assist::HexMd5(data);
  put("team/huge.bin", data);
  data.clear();
  data.shrink_to_fit();
  const std::string target = local + "/huge.bin";
  const std::string key = "u/1/team/huge.bin";
  const std::string named = "127.0.0.1:" + std::to_string(fyr().port()) + "/" + key;
  const std::string checkpoint =
      command::getCheckpointFile(program.checkpointDir(), named, key, "", command::kDownloadCheckpoint);
  // From the fifth ranged GET on, every reply waits: the interrupt finds those parts in flight.
  fyr().addFault(Fault::stall(60).method("GET").header("Range").nth(5).times(0));
  Outcome first = program.shareCp(
      {token, target, "-key=" + key, "-ac=abc123", "-ps=10MB", "-p=4"},
      cptest::CpProgram::signalWhen([checkpoint] { return cptest::CpProgram::completedPartsIn(checkpoint).size() >= 4; },
                                    SIGINT));
  EXPECT_EQ(first.exitCode, 9) << first.output;
  fyr().clearFaults();
  fyr().waitIdle();  // the stalled replies of the first run are answered and logged
  std::vector<int> done = cptest::CpProgram::completedPartsIn(checkpoint);
  ASSERT_GE(done.size(), 4u);
  ASSERT_LT(done.size(), 30u);
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_FALSE(std::filesystem::exists(checkpoint + ".lock"));  // removed by the interrupt's clean-up

  fyr().clearLog();
  Outcome second = program.shareCp({token, target, "-key=" + key, "-ac=abc123", "-ps=10MB", "-p=4"});
  ASSERT_EQ(second.exitCode, 0) << second.output;
  // The attributes' GET (no range), then only the parts the checkpoint did not mark.
  auto ranges = getRanges("team/huge.bin");
  ASSERT_FALSE(ranges.empty());
  EXPECT_EQ(ranges.front(), "");
  EXPECT_EQ(ranges.size(), 1 + 30 - done.size());
  auto digest = assist::Md5File(target);
  ASSERT_TRUE(digest);
  EXPECT_EQ(assist::Hex(*digest), md5);
  EXPECT_FALSE(std::filesystem::exists(checkpoint));
  EXPECT_EQ(cptest::pathsBelow(local), std::vector<std::string>{target});
}

using ShareCpWithToken = sharetest::ShareTokenSuite;

TEST_F(ShareCpWithToken, ShareMadeWithTemporaryKeysDownloads) {
  const std::string big = randomBytes(3 * 1024 * 1024, 5);
  fyr_->putObject(sharetest::kBucket, "u/1/team/a.zip", "aaa");
  fyr_->putObject(sharetest::kBucket, "u/1/team/big.bin", big);
  program.writeConfig(fyr_->endpoint(), kToken, {{"defaultPartSize", "1MB"}, {"defaultBigfileThreshold", "1MB"}});
  Outcome made = program.run({"create-share", "oss://team/", "-ac=abc123"});
  ASSERT_EQ(made.exitCode, 0) << made.output;
  const std::string code = sharetest::tokenLineOf(made.output);
  const std::string local = program.dir().file("local");
  Outcome o = program.shareCp({code, local, "-r", "-f", "-ac=abc123"});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  EXPECT_EQ(testfiles::read(local + "/team/a.zip"), "aaa");
  EXPECT_TRUE(testfiles::read(local + "/team/big.bin") == big);
  const std::string toolLog = program.toolLog();
  EXPECT_EQ(o.output.find("tmp-token"), std::string::npos);
  EXPECT_EQ(toolLog.find("tmp-token"), std::string::npos);
}

}  // namespace
