// cp between two cloud paths as the program runs it, in a forked child against the account
// stand-in and the fyr stand-in: where a single copy lands and what it keeps of the metadata,
// the refusals and exit statuses, -u and -dryRun, the report files of -fr; a source gone during
// a copy (with "checkSourceChange"), a source another client overwrites during a copy or a move
// (every copy request pinned to the source's ETag, the move's source deleted only while it has
// it), and a server that cannot test that pin; and batch copies of a prefix (more than one
// listing page, filters, key mapping, questions, failures, -u reruns); the path form of keys with
// blanks and "+" in an upload, a copy and a download. The multipart copies themselves are tested
// in transfer/copy/multipart_test.cc, on the same fixture.

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assist/crypto.h"
#include "assist/exit_codes.h"
#include "command/commands/cp_copy.h"
#include "command/core/config.h"
#include "command/transfer/copy/copy.h"
#include "fyr/error.h"
#include "cp_program.h"
#include "files.h"
#include "object_commands.h"
#include "support/standin.h"
#include "transfer/copy/copy_fixture.h"

namespace {

using copytest::CpCopy;
using cptest::anyLineHas;
using cptest::kBase;
using cptest::kBucket;
using cptest::Outcome;
using cptest::pseudoRandom;
using cptest::reportRecords;
using testsupport::Fault;

TEST_F(CpCopy, ASingleCopyLandsWhereTheDestinationSays) {
  put("s/a.zip", "zip bytes", {{"k1", "v1"}});
  struct Case {
    std::string dst;
    std::string lands;
  } cases[] = {
      {"oss://d/", "d/a.zip"},          // a folder: the source's last element is added
      {"oss://d/b.zip", "d/b.zip"},     // the exact key
      {"oss://s/a.zip/", "s/a.zip/a.zip"},  // differs from the source only by a final "/"
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dst);
    fyr().clearLog();
    Outcome o = program.cp({"oss://s/a.zip", c.dst});
    ASSERT_EQ(o.exitCode, 0) << o.output;
    EXPECT_NE(o.output.find("\nCopy successfully, 9B, oss://s/a.zip --> oss://" + c.lands + ", cost ["), std::string::npos)
        << o.output;
    EXPECT_EQ(object(c.lands), "zip bytes");
    EXPECT_EQ(fyr().objectMeta(kBucket, kBase + c.lands), (std::map<std::string, std::string>{{"k1", "v1"}}));
    auto log = fyr().requestLog();
    ASSERT_EQ(copyObjects(log), 1);
    for (const auto& r : log) {
      if (!isCopyRequest(r)) continue;
      EXPECT_EQ(r.header("x-amz-metadata-directive"), "COPY");
      EXPECT_EQ(r.header("x-amz-copy-source"), std::string(kBucket) + "/u%2F1001%2Fs%2Fa.zip");
    }
  }
  // A folder object copied into a folder keeps the destination key.
  put("s/f/", "");
  Outcome folder = program.cp({"oss://s/f/", "oss://g/"});
  ASSERT_EQ(folder.exitCode, 0) << folder.output;
  EXPECT_NE(folder.output.find("oss://s/f/ --> oss://g/, cost ["), std::string::npos) << folder.output;
}

// -meta replaces the destination's metadata with the pairs merged with the source's, "md5chksum"
// always the source's; on the source itself that is a metadata rewrite, which stays allowed,
// while a plain copy onto itself is the service's to refuse.
// A key travels in a path and in a copy source as a path segment: every byte but letters, digits
// and "-", ".", "_", "~" as %XX, so a blank is %20 and a "+" %2B, which no server reads alike.
// The upload, the copy and the download of each name, as the stand-in logged their paths.
TEST_F(CpCopy, KeysWithBlanksAndPlusSignsTravelAsPathSegments) {
  const std::string base = "u%2F1001%2F";
  struct Case {
    std::string name, escaped;
  } cases[] = {
      {"with space.zip", "with%20space.zip"}, {"a+b.zip", "a%2Bb.zip"},       {"pct%20.zip", "pct%2520.zip"},
      {"sp ace+plus.zip", "sp%20ace%2Bplus.zip"}, {" lead.zip", "%20lead.zip"}, {"trail.zip ", "trail.zip%20"},
  };
  testsupport::TempDir dir;
  const std::string source = dir.file("f.zip");
  testfiles::write(source, "zip bytes");
  for (const auto& c : cases) {
    SCOPED_TRACE("[" + c.name + "]");
    fyr().clearLog();
    ASSERT_EQ(program.cp({source, "oss://s/" + c.name}).exitCode, 0);
    ASSERT_EQ(program.cp({"oss://s/" + c.name, "oss://d/"}).exitCode, 0);
    ASSERT_EQ(program.cp({"oss://d/" + c.name, dir.file("back.zip")}).exitCode, 0);
    EXPECT_EQ(object("d/" + c.name), "zip bytes");
    EXPECT_EQ(testfiles::read(dir.file("back.zip")), "zip bytes");
    std::vector<std::string> sent;
    for (const auto& r : fyr().requestLog()) {
      // (The parent folder objects each first run makes are left out.)
      if ((r.method == "PUT" || r.method == "GET") && !r.path.ends_with("%2F")) {
        sent.push_back(r.method + " " + r.path + " " + r.header("x-amz-copy-source").value_or("-"));
      }
    }
    EXPECT_EQ(sent, (std::vector<std::string>{
                        "PUT /bkt/" + base + "s%2F" + c.escaped + " -",
                        "PUT /bkt/" + base + "d%2F" + c.escaped + " bkt/" + base + "s%2F" + c.escaped,
                        "GET /bkt/" + base + "d%2F" + c.escaped + " -",
                    }));
  }
}

TEST_F(CpCopy, MetaReplacesAndAnObjectMayBeRewrittenInPlace) {
  put("s/a.zip", "zip bytes", {{"k1", "v1"}, {"keep", "k"}, {"md5chksum", "abc"}});
  Outcome o = program.cp({"oss://s/a.zip", "oss://d/a.zip", "-meta=k1:new#k2:v2#md5chksum:mine"});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  const std::map<std::string, std::string> merged = {{"k1", "new"}, {"k2", "v2"}, {"keep", "k"}, {"md5chksum", "abc"}};
  EXPECT_EQ(fyr().objectMeta(kBucket, std::string(kBase) + "d/a.zip"), merged);
  bool replaced = false;
  for (const auto& r : fyr().requestLog()) replaced |= isCopyRequest(r) && r.header("x-amz-metadata-directive") == "REPLACE";
  EXPECT_TRUE(replaced);

  Outcome inPlace = program.cp({"oss://s/a.zip", "oss://s/", "-meta=k1:again"});
  ASSERT_EQ(inPlace.exitCode, 0) << inPlace.output;
  EXPECT_EQ(fyr().objectMeta(kBucket, std::string(kBase) + "s/a.zip")->at("k1"), "again");
  EXPECT_EQ(object("s/a.zip"), "zip bytes");

  Outcome plain = program.cp({"oss://s/a.zip", "oss://s/"});
  EXPECT_EQ(plain.exitCode, 6) << plain.output;
  EXPECT_NE(plain.output.find("\nCopy failed, oss://s/a.zip --> oss://s/a.zip, cost ["), std::string::npos) << plain.output;
  EXPECT_EQ(object("s/a.zip"), "zip bytes");
}

TEST_F(CpCopy, TheBranchRefusesWithItsExitStatus) {
  put("s/a.zip", "zip");
  put("n/x.zip", "x");
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string line;
  } cases[] = {
      {{"oss://s/a.zip", "oss://s/a.zip"}, 3, "The source url and the destination url are same!"},
      {{"oss://n", "oss://n/sub/deep", "-r"}, 3, "The source cloud_url and the destination cloud_url are nested"},
      {{"oss://n/sub", "oss://n", "-r"}, 3, "The source cloud_url and the destination cloud_url are nested"},
      {{"oss://n", "oss://n/", "-r"}, 3, "The source cloud_url and the destination cloud_url are nested"},
      {{"oss://s/a.zip", "oss://d/", "-meta=a:b:c"}, 3, "Error: Invalid metadata [a:b:c]"},
      {{"oss://s/a.zip", "oss://d/", "-j=11"}, 3, "Error: The max jobs for copy is 10"},
      {{"oss://s/a.zip", "oss://d/", "-p=11"}, 3, "Error: The max parallel for copy is 10"},
      {{"oss://s/missing.zip", "oss://d/"}, 6, "\nCopy failed, oss://s/missing.zip --> oss://d/missing.zip, cost ["},
      {{"oss://s/a.zip", "oss://d/ten.zip", "-j=10", "-p=10"}, 0, "\nCopy successfully, 3B, oss://s/a.zip --> oss://d/ten.zip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    Outcome o = program.cp(c.args);
    EXPECT_EQ(o.exitCode, c.exitCode) << o.output;
    EXPECT_NE(o.output.find(c.line), std::string::npos) << c.line << "\n" << o.output;
  }
  // Jobs are tested first.
  Outcome both = program.cp({"oss://s/a.zip", "oss://d/", "-j=11", "-p=11"});
  EXPECT_EQ(both.exitCode, 3);
  EXPECT_EQ(both.output.find("max parallel"), std::string::npos) << both.output;
  // A configured default counts too.
  program.writeConfig({{"defaultJobs", "11"}});
  Outcome configured = program.cp({"oss://s/a.zip", "oss://d/"});
  EXPECT_EQ(configured.exitCode, 3);
  EXPECT_NE(configured.output.find("Error: The max jobs for copy is 10"), std::string::npos) << configured.output;
  // The nested refusal came after the destination's parent folders.
  EXPECT_TRUE(object("n/sub/"));
  // With -fr or -r the report files come before the copy: a report folder that is a file ends
  // the run with 5.
  program.writeConfig({});
  const std::string notAFolder = local_.file("a-file");
  testfiles::write(notAFolder, "x");
  for (std::vector<std::string> args : {std::vector<std::string>{"oss://s/a.zip", "oss://r/", "-fr", "-o=" + notAFolder},
                                        std::vector<std::string>{"oss://s", "oss://r", "-r", "-f", "-o=" + notAFolder}}) {
    SCOPED_TRACE(args[2]);
    Outcome o = program.cp(args);
    EXPECT_EQ(o.exitCode, 5) << o.output;
    EXPECT_FALSE(object("r/a.zip"));
    EXPECT_FALSE(object("r/s/a.zip"));
  }
  // With -fr or -r the buckets are checked first.
  fyr().reset();
  for (std::vector<std::string> args : {std::vector<std::string>{"oss://s/a.zip", "oss://d/", "-fr"},
                                        std::vector<std::string>{"oss://s", "oss://d", "-r"}}) {
    Outcome o = program.cp(args);
    EXPECT_EQ(o.exitCode, 4) << o.output;
  }
}

// -u skips an unchanged destination and copies a missing one; -dryRun sends no copy; a source
// that cannot be read fails the dry run.
TEST_F(CpCopy, UpdateAndDryRunSendNoCopyWhenNoneIsNeeded) {
  put("s/a.zip", "zip bytes");
  ASSERT_EQ(program.cp({"oss://s/a.zip", "oss://d/"}).exitCode, 0);
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    int copies;
    std::string line;
  } cases[] = {
      {{"oss://s/a.zip", "oss://d/", "-u"}, 0, 0, "9B, oss://s/a.zip --> oss://d/a.zip, skip since the source is not changed"},
      {{"oss://s/a.zip", "oss://e/", "-u"}, 0, 1, "\nCopy successfully, 9B, oss://s/a.zip --> oss://e/a.zip"},
      {{"oss://s/a.zip", "oss://f/", "-dryRun"}, 0, 0, "\nCopy dry run successfully, 9B, oss://s/a.zip --> oss://f/a.zip"},
      {{"oss://s/none.zip", "oss://f/", "-dryRun"}, 6, 0, "\nCopy dry run failed, oss://s/none.zip --> oss://f/none.zip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args[2]);
    fyr().clearLog();
    Outcome o = program.cp(c.args);
    EXPECT_EQ(o.exitCode, c.exitCode) << o.output;
    EXPECT_NE(o.output.find(c.line), std::string::npos) << c.line << "\n" << o.output;
    EXPECT_EQ(copyObjects(fyr().requestLog()), c.copies);
  }
  EXPECT_FALSE(object("f/a.zip"));
}

TEST_F(CpCopy, ASingleCopyWithReportsRecordsItself) {
  program.writeConfig({{"humanReadableFormat", "false"}});
  put("s/a.zip", "zip bytes");
  const std::string reports = local_.file("reports");
  Outcome o = program.cp({"oss://s/a.zip", "oss://d/", "-fr", "-o=" + reports});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  EXPECT_NE(o.output.find("Task id is: "), std::string::npos) << o.output;
  auto succeeded = reportRecords(reports, "succeed");
  EXPECT_TRUE(anyLineHas(succeeded, "[object size, md5 value, src --> dst, cost(ms), status code, success message, request id]"));
  EXPECT_TRUE(anyLineHas(succeeded, "9B, n/a, fyr://bkt/u/1001/s/a.zip --> fyr://bkt/u/1001/d/a.zip, cost ["));
  EXPECT_TRUE(anyLineHas(succeeded, "status [200], success message [copy succeed], request id ["));

  const std::string failedReports = local_.file("failed-reports");
  Outcome missing = program.cp({"oss://s/none.zip", "oss://d/", "-fr", "-o=" + failedReports});
  EXPECT_EQ(missing.exitCode, 6) << missing.output;
  EXPECT_TRUE(anyLineHas(reportRecords(failedReports, "failed"),
                         "[object size, src --> dst, cost(ms), status code, error code, error message, request id]"));
  EXPECT_TRUE(anyLineHas(reportRecords(failedReports, "failed"),
                         "n/a, fyr://bkt/u/1001/s/none.zip --> fyr://bkt/u/1001/d/none.zip, cost ["))
      << testing::PrintToString(reportRecords(failedReports, "failed"));
}

// With "checkSourceChange" a source that vanished during the copy fails it: after a single
// CopyObject the destination stays; after a part the multipart copy is aborted.
TEST_F(CpCopy, ASourceGoneDuringTheCopyFailsIt) {
  program.writeConfig({{"defaultPartSize", "1MB"}, {"defaultBigfileThreshold", "1MB"}, {"checkSourceChange", "true"}});
  put("v/small.zip", "small");
  put("v/big.bin", pseudoRandom(static_cast<size_t>(3 * kMib), 47));
  struct Case {
    std::string source;
    bool destinationStays;
  } cases[] = {{"v/small.zip", true}, {"v/big.bin", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    fyr().clearFaults();
    // The first HEAD reads the source; every later one finds it gone.
    fyr().addFault(Fault::status(404).method("HEAD").path("v%2F").nth(2).times(0));
    Outcome o = program.cp({"oss://" + c.source, "oss://w/", "-p=1"});
    EXPECT_EQ(o.exitCode, 6) << o.output;
    EXPECT_NE(o.output.find("Source object [" + c.source + "] in your bucket doesnot exist"),
              std::string::npos)
        << o.output;
    const std::string landed = "w/" + c.source.substr(2);
    EXPECT_EQ(object(landed).has_value(), c.destinationStays);
    EXPECT_EQ(fyr().pendingUploads(kBucket), 0);
    EXPECT_EQ(filesInCheckpointFolder(), std::vector<std::string>{});
  }
  fyr().clearFaults();
}

// Each byte of data inverted: what the stand-in's overwrite_source writes in place of a source.
std::string inverted(std::string data) {
  for (char& ch : data) ch = static_cast<char>(~ch);
  return data;
}

// A copy pins the source it started from: every copy request carries the ETag read at the start,
// so another client's overwrite (same size, other bytes) between the HEAD and a CopyObject,
// between two part copies, or between a move's copy and its deletion never yields a mixed
// object, a deleted new version or a success.
TEST_F(CpCopy, ASourceOverwrittenDuringTheCopyFailsItAndIsKept) {
  useSmallParts();
  const std::string big = pseudoRandom(static_cast<size_t>(3 * kMib + 5), 51);
  const std::string small = "small zip bytes";
  struct Case {
    const char* name;
    const char* command;  // "cp" or "mv"
    std::string source;   // user path
    const std::string& data;
    std::string destination;  // user path the copy would land at
    Fault overwrite;
    std::string message;
    bool destinationHoldsTheOldVersion = false;
  } cases[] = {
      {"cp, between two part copies", "cp", "c/big.zip", big, "d/big.zip",
       Fault::overwriteSource().method("PUT").header("x-amz-copy-source-range").nth(2),
       "Source object [c/big.zip] in your bucket changed during the copy"},
      {"mv, between two part copies", "mv", "mb/big.zip", big, "nb/big.zip",
       Fault::overwriteSource().method("PUT").header("x-amz-copy-source-range").nth(2),
       "Source object [mb/big.zip] in your bucket changed during the copy"},
      {"cp, between its HEAD and the CopyObject", "cp", "c/small.zip", small, "d/small.zip",
       Fault::overwriteSource().method("PUT").header("x-amz-copy-source"),
       "Source object [c/small.zip] in your bucket changed during the copy"},
      {"mv, between its HEAD and the CopyObject", "mv", "mb/small.zip", small, "nb/small.zip",
       Fault::overwriteSource().method("PUT").header("x-amz-copy-source"),
       "Source object [mb/small.zip] in your bucket changed during the copy"},
      // The first HEAD reads the source (a multipart copy reads its attributes once more); the
      // last is the look before the deletion.
      {"mv, between the copy and the deletion", "mv", "mk/small.zip", small, "nk/small.zip",
       Fault::overwriteSource().method("HEAD").path("mk%2Fsmall\\.zip$").nth(2),
       "Source object [mk/small.zip] in your bucket changed during the move, so it is kept", true},
      {"mv of parts, between the completion and the deletion", "mv", "mk/big.zip", big, "nk/big.zip",
       Fault::overwriteSource().method("HEAD").path("mk%2Fbig\\.zip$").nth(3),
       "Source object [mk/big.zip] in your bucket changed during the move, so it is kept", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put(c.source, c.data);
    const std::string etag = "\"" + assist::HexMd5(c.data) + "\"";
    fyr().addFault(c.overwrite);
    fyr().clearLog();
    const std::vector<std::string> args = {"oss://" + c.source, "oss://" + c.destination, "-p=1"};
    Outcome o = std::string(c.command) == "cp" ? program.cp(args) : program.mv(args);
    fyr().clearFaults();
    EXPECT_EQ(o.exitCode, 6) << o.output;
    EXPECT_NE(o.output.find(c.message), std::string::npos) << o.output;
    EXPECT_EQ(o.output.find("successfully"), std::string::npos) << o.output;
    // The other client's version stays where it wrote it; the copy holds at most the old one.
    EXPECT_TRUE(object(c.source) == inverted(c.data));
    if (c.destinationHoldsTheOldVersion) {
      EXPECT_TRUE(object(c.destination) == c.data);
    } else {
      EXPECT_FALSE(object(c.destination));
    }
    EXPECT_EQ(fyr().pendingUploads(kBucket), 0);
    EXPECT_EQ(filesInCheckpointFolder(), std::vector<std::string>{});
    for (const auto& r : fyr().requestLog()) {
      if (isCopyRequest(r)) {
        EXPECT_EQ(r.header("x-amz-copy-source-if-match"), etag) << r.path << "?" << r.query;
      }
    }
  }
}

// A server that refuses the ETag condition although the source still has that ETag (Swift does
// for an object joined from parts) still gets the copy: the request goes again without the
// condition and a HEAD afterwards must find the pinned ETag; the parts after the first skip the
// refused condition. A source that changes before that unpinned request fails the copy.
TEST_F(CpCopy, AServerThatCannotTestTheETagStillCopiesOnlyThePinnedSource) {
  useSmallParts();
  const std::string big = pseudoRandom(static_cast<size_t>(3 * kMib + 9), 53);
  const std::string small = "small zip bytes";
  struct Case {
    const char* name;
    std::string source;
    const std::string& data;
    bool changesBeforeTheUnpinnedCopy;
    int pinned, unpinned;  // copy requests with and without the condition
  } cases[] = {
      {"one CopyObject", "f/small.zip", small, false, 1, 1},
      {"four parts", "f/big.zip", big, false, 1, 4},
      {"one CopyObject, source changed", "g/small.zip", small, true, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put(c.source, c.data);
    // The second copy request is the first one without the condition.
    if (c.changesBeforeTheUnpinnedCopy) fyr().addFault(Fault::overwriteSource().method("PUT").header("x-amz-copy-source").nth(2));
    fyr().addFault(Fault::status(412).method("PUT").header("x-amz-copy-source-if-match").times(0));
    fyr().clearLog();
    const std::string destination = "h/" + c.source;
    Outcome o = program.cp({"oss://" + c.source, "oss://" + destination, "-p=1"});
    fyr().clearFaults();
    int pinned = 0, unpinned = 0;
    for (const auto& r : fyr().requestLog()) {
      if (isCopyRequest(r)) ++(r.header("x-amz-copy-source-if-match") ? pinned : unpinned);
    }
    EXPECT_EQ(pinned, c.pinned);
    EXPECT_EQ(unpinned, c.unpinned);
    EXPECT_EQ(fyr().pendingUploads(kBucket), 0);
    if (c.changesBeforeTheUnpinnedCopy) {
      EXPECT_EQ(o.exitCode, 6) << o.output;
      EXPECT_NE(o.output.find("Source object [" + c.source + "] in your bucket changed during the copy"), std::string::npos)
          << o.output;
      continue;
    }
    ASSERT_EQ(o.exitCode, 0) << o.output;
    EXPECT_TRUE(object(destination) == c.data);
    EXPECT_EQ(filesInCheckpointFolder(), std::vector<std::string>{});
  }
  EXPECT_NE(program.toolLog().find("although the source still has the ETag"), std::string::npos);
}

// A prefix of more than one listing page, on a service that names no NextMarker, is copied
// whole; a rerun with -u skips every object and copies nothing.
TEST_F(CpCopy, APrefixOfMoreThanOnePageIsCopiedAndARerunSkipsIt) {
  fyr().setConfig("next_marker", "never");
  constexpr int kKeys = 1003;
  for (int i = 0; i < kKeys; ++i) put("many/k" + std::to_string(10000 + i), "x" + std::to_string(i));
  put("many/sub/deep.zip", "deep");
  const std::string reports = local_.file("reports");
  Outcome o = program.cp({"oss://many", "oss://m2/", "-r", "-f", "-j=5", "-o=" + reports});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  std::set<std::string> keys = userKeys();
  int copied = 0;
  for (const auto& k : keys) copied += k.rfind("m2/many/k", 0) == 0 ? 1 : 0;
  EXPECT_EQ(copied, kKeys);
  EXPECT_TRUE(keys.contains("m2/many/sub/deep.zip"));
  EXPECT_EQ(object("m2/many/k11002"), "x1002");
  EXPECT_NE(o.output.find("Succeed count is:   1004"), std::string::npos) << o.output;

  fyr().clearLog();
  const std::string again = local_.file("again");
  Outcome rerun = program.cp({"oss://many", "oss://m2/", "-r", "-f", "-j=5", "-u", "-o=" + again});
  ASSERT_EQ(rerun.exitCode, 0) << rerun.output;
  EXPECT_EQ(copyObjects(fyr().requestLog()), 0);
  auto skipped = reportRecords(again, "succeed");
  EXPECT_EQ(std::count_if(skipped.begin(), skipped.end(),
                          [](const auto& l) { return l.find("success message [skip since the source is not changed]") != std::string::npos; }),
            kKeys + 1);
}

// Key mapping with and without -flat, filters that pass folder keys unless -mf, a question per
// object without -f, and the failures that make a batch end with 8.
TEST_F(CpCopy, ABatchMapsFiltersAsksAndCountsItsFailures) {
  auto sources = [this] {
    for (const char* k : {"a/b/c/x.txt", "a/b/c/y/z.txt", "a/b/c/skip.log", "a/b/cde.txt"}) put(k, k);
    put("a/b/c/", "");
    put("a/b/c/f.log/", "");
  };
  struct Case {
    std::vector<std::string> args;
    std::set<std::string> made;  // "d/" and below
  } cases[] = {
      {{"oss://a/b/c", "oss://d/", "-r", "-f", "-exclude=*log*"},
       {"d/", "d/c/", "d/c/x.txt", "d/c/y/z.txt", "d/c/f.log/", "d/cde.txt"}},
      {{"oss://a/b/c/", "oss://d/", "-r", "-f"}, {"d/", "d/c/", "d/c/x.txt", "d/c/y/z.txt", "d/c/skip.log", "d/c/f.log/"}},
      {{"oss://a/b/c", "oss://d", "-r", "-f", "-flat", "-exclude=*log*", "-mf"}, {"d/", "d/x.txt", "d/y/z.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args.back());
    fyr().reset();
    fyr().createBucket(kBucket);
    sources();
    Outcome o = program.cp(c.args);
    ASSERT_EQ(o.exitCode, 0) << o.output;
    std::set<std::string> made;
    for (const auto& k : userKeys()) {
      if (k.rfind("d/", 0) == 0) made.insert(k);
    }
    EXPECT_EQ(made, c.made);
  }
  EXPECT_EQ(object("d/y/z.txt"), "a/b/c/y/z.txt");

  // Without -f every object is asked about; no answer means no.
  Outcome asked = program.cp({"oss://a/b/c/", "oss://q/", "-r"});
  EXPECT_EQ(asked.exitCode, 0) << asked.output;
  EXPECT_NE(asked.output.find("Do you want copy key [a/b/c/x.txt] in your bucket to key [q/c/x.txt] in your bucket ? "
                              "Please input (y/n) to confirm:"),
            std::string::npos)
      << asked.output;
  for (const auto& k : userKeys()) EXPECT_NE(k.rfind("q/c", 0), 0u) << k;

  // One object that cannot be copied makes the batch end with 8.
  const std::string reports = local_.file("reports");
  fyr().addFault(Fault::status(500).method("PUT").header("x-amz-copy-source").path("x\\.txt").times(0));
  Outcome partly = program.cp({"oss://a/b/c/", "oss://e/", "-r", "-f", "-o=" + reports});
  fyr().clearFaults();
  EXPECT_EQ(partly.exitCode, 8) << partly.output;
  EXPECT_TRUE(object("e/c/y/z.txt"));
  EXPECT_TRUE(anyLineHas(reportRecords(reports, "failed"),
                         "fyr://bkt/u/1001/a/b/c/x.txt --> fyr://bkt/u/1001/e/c/x.txt, cost ["))
      << testing::PrintToString(reportRecords(reports, "failed"));

  // A listing that fails on its second page: the first page's objects are still copied.
  fyr().setConfig("next_marker", "never");
  for (int i = 0; i < 1001; ++i) put("two/k" + std::to_string(10000 + i), "y");
  fyr().addFault(Fault::status(500).method("GET").query("marker=u").times(0));
  Outcome listing = program.cp({"oss://two", "oss://t2/", "-r", "-f", "-j=8"});
  fyr().clearFaults();
  EXPECT_EQ(listing.exitCode, 8) << listing.output;
  EXPECT_NE(listing.output.find("List objects from your bucket to copy failed"), std::string::npos) << listing.output;
  EXPECT_TRUE(object("t2/two/k10999"));
  EXPECT_FALSE(object("t2/two/k11000"));
}

// A listing that names keys outside the source (another folder, another user's base path, a key
// whose ".." segments climb out): none of them is copied, each is skipped with a warning.
TEST_F(CpCopy, KeysTheListingNamesOutsideTheSourceAreNotCopied) {
  const std::string base = kBase;
  put("hz/a.zip", "a");
  put("hz/sub/b.zip", "b");
  const std::vector<std::string> outside = {base + "other/x.zip", "u/1002/secret.zip", base + "hz/../../1002/y.zip"};
  for (const auto& k : outside) fyr().putObject(kBucket, k, "outside");
  fyr().clearLog();
  fyr().addFault(Fault::extraKeys({outside[0], outside[1]}).method("GET").times(0));
  Outcome o = program.cp({"oss://hz/", "oss://copied/", "-r", "-f"});
  fyr().clearFaults();
  EXPECT_EQ(o.exitCode, 0) << o.output;
  std::set<std::string> copied;
  for (const auto& k : userKeys()) {
    if (k.starts_with("copied/")) copied.insert(k);
  }
  EXPECT_EQ(copied, (std::set<std::string>{"copied/", "copied/hz/a.zip", "copied/hz/sub/b.zip"}));
  EXPECT_EQ(objtest::actionsNaming(fyr().requestLog(), {"other", "1002", ".."}), std::vector<std::string>{});
  const std::string log = program.toolLog();
  for (const std::string w :
       {"Skip the key [u/1001/other/x.zip] in the bucket [bkt], it does not begin with the listed prefix [u/1001/hz/]",
        "Skip the key [u/1002/secret.zip] in the bucket [bkt], it does not begin with the listed prefix [u/1001/hz/]",
        "Skip the key [u/1001/hz/../../1002/y.zip] in the bucket [bkt], its \".\" or \"..\" segments lead out of the "
        "listed prefix [u/1001/hz/]"}) {
    EXPECT_TRUE(objtest::loggedAt(log, "WARN", w)) << w;
  }
}

// "dir" lists "dir2/..." too: beyond one listing page the listing names the copies this run has
// made there, and they are not copied again. What lay there before is a source as any other
// key under the prefix.
TEST_F(CpCopy, ABatchCopyNeverCopiesItsOwnCopies) {
  for (const char* k : {"dir/a", "dir/b", "dir/c", "dir2/old"}) put(k, k);
  // Pages of two keys; the second waits until the first page's copies have landed.
  fyr().setConfig("page_keys", "2");
  fyr().addFault(Fault::stall(1).method("GET").query("marker=u"));
  Outcome o = program.cp({"oss://dir", "oss://dir2", "-r", "-f"});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  EXPECT_EQ(userKeys(), (std::set<std::string>{"dir/a", "dir/b", "dir/c", "dir2/old", "dir2/dir/a", "dir2/dir/b",
                                               "dir2/dir/c", "dir2/dir2/old"}));
  EXPECT_EQ(object("dir2/dir2/old"), "dir2/old");
  EXPECT_NE(o.output.find("Succeed count is:   4"), std::string::npos) << o.output;
}

}  // namespace
