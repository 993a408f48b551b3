// mv as the program runs it, in a forked child against the account stand-in and the fyr
// stand-in. On an object bucket: a copy and a delete per object, the refusals and their exit
// statuses (a move onto the source itself among them), what a failed source delete leaves
// (the copy only when the source is surely still there), -u, -dryRun, -fr, folder moves with
// filters, questions and a broken listing. On a file-system bucket: one RenameFolder for a
// folder, RenameFile for an object (with its one folder creation and retry on 404), and the
// copy-based folder move with its clean-up, which leaves every folder that still holds objects.

#include <algorithm>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "fyr/client.h"
#include "object_commands.h"

namespace {

using objtest::kBase;
using objtest::kBucket;
using objtest::keyOf;
using objtest::Outcome;
using testsupport::Fault;
using testsupport::LoggedRequest;

class Mv : public objtest::ObjectCommands {
 protected:
  Outcome mv(std::vector<std::string> args, const std::string* answers = nullptr, std::function<void()> before = {}) {
    return program.mv(std::move(args), answers, std::move(before));
  }
  // The requests of the log that name one of the user's keys, as "METHOD key[?query]".
  std::vector<std::string> objectRequests() {
    std::vector<std::string> out;
    for (const auto& r : fyr().requestLog()) {
      const std::string key = keyOf(r);
      if (key.rfind(kBase, 0) != 0) continue;
      std::string text = r.method + " " + key.substr(std::string(kBase).size());
      if (r.queryParam("rename")) text += "?rename&name=" + r.queryParam("name").value_or("");
      if (r.header("x-amz-copy-source")) text += " (copy)";
      out.push_back(text);
    }
    return out;
  }
  int count(const std::string& method, const std::string& query = "") {
    int n = 0;
    for (const auto& r : fyr().requestLog()) {
      n += r.method == method && (query.empty() || r.queryParam(query)) ? 1 : 0;
    }
    return n;
  }
  void useFileSystemBucket() {
    fyr().reset();
    fyr().createBucket(kBucket, true);
  }
};

TEST_F(Mv, OneObjectIsCopiedThenItsSourceDeleted) {
  struct Case {
    std::string dst;
    std::string lands;
  } cases[] = {
      {"oss://g/", "g/a.zip"},  // a folder: the source's last element is added
      {"oss://g/b.zip", "g/b.zip"},
      {"oss://", "a.zip"},  // the account's root
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dst);
    fyr().reset();
    fyr().createBucket(kBucket);
    fyr().putObject(kBucket, kBase + std::string("s/a.zip"), "zip bytes", {{"k1", "v1"}});
    Outcome o = mv({"oss://s/a.zip", c.dst});
    ASSERT_EQ(o.exitCode, 0) << o.output;
    EXPECT_NE(o.output.find("\nMove successfully, 9B, oss://s/a.zip --> oss://" + c.lands + ", cost ["), std::string::npos)
        << o.output;
    EXPECT_EQ(object(c.lands), "zip bytes");
    EXPECT_EQ(fyr().objectMeta(kBucket, kBase + c.lands), (std::map<std::string, std::string>{{"k1", "v1"}}));
    EXPECT_FALSE(object("s/a.zip"));
    const auto sent = objectRequests();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "PUT " + c.lands + " (copy)"), 1) << testing::PrintToString(sent);
    EXPECT_EQ(sent.back(), "DELETE s/a.zip") << testing::PrintToString(sent);
  }
}

TEST_F(Mv, AMoveOntoItsOwnSourceIsRefusedBeforeAnyRequest) {
  put("d/b.zip", "only copy");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"oss://d/b.zip", "oss://d/"}, {"oss://d/b.zip", "oss://d/b.zip"}, {"oss://d/b.zip", "oss://d/", "-u"}}) {
    SCOPED_TRACE(args[1]);
    fyr().clearLog();
    Outcome o = mv(args);
    EXPECT_EQ(o.exitCode, 3) << o.output;
    EXPECT_NE(o.output.find("Error: The source url [oss://d/b.zip] and the destination url [" + args[1] + "] are same!"),
              std::string::npos)
        << o.output;
    EXPECT_TRUE(fyr().requestLog().empty()) << "no storage request";
    EXPECT_EQ(object("d/b.zip"), "only copy");
  }
}

TEST_F(Mv, RefusalsAndTheirExitStatuses) {
  put("d1/a.zip", "a");
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string text;
    std::map<std::string, std::string> config = {};
  } cases[] = {
      {{"oss://d1/a.zip"}, 3, "Error: Invalid args, please refer to help doc"},
      {{"oss://d1/a.zip", dir.file("local")}, 3, "is not the valid cloud_url!"},
      {{"oss://d1/a.zip", "oss://e/", "-j=11"}, 3, "Error: The max jobs for move is 10"},
      {{"oss://d1/a.zip", "oss://e/"}, 3, "Error: The max jobs for move is 10", {{"defaultJobs", "11"}}},
      {{"oss://d1/a.zip", "oss://e/", "-p=11"}, 3, "Error: The max parallel for move is 10"},
      {{"oss://d1/a.zip", "oss://e/", "-meta=a:b:c"}, 6, "Error: Invalid metadata [a:b:c]"},
      {{"-r", "oss://d1", "oss://d1/sub"}, 3, "The source cloud_url and the destination cloud_url are nested"},
      {{"-r", "oss://d1/sub", "oss://d1"}, 3, "The source cloud_url and the destination cloud_url are nested"},
      {{"-r", "-flat", "oss://d1", "oss://"}, 3, "The source cloud_url and the destination cloud_url are nested"},
      {{"oss://d1/none.zip", "oss://e/"}, 6, "\nMove failed, oss://d1/none.zip --> oss://e/none.zip, cost ["},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    program.writeConfig(c.config);
    Outcome o = mv(c.args);
    EXPECT_EQ(o.exitCode, c.exit) << o.output;
    EXPECT_NE(o.output.find(c.text), std::string::npos) << o.output;
  }
  program.writeConfig({});
  EXPECT_EQ(object("d1/a.zip"), "a");
  // Names that only begin alike are not nested.
  Outcome o = mv({"-r", "-f", "oss://d1", "oss://d10"});
  EXPECT_EQ(o.exitCode, 0) << o.output;
  EXPECT_EQ(object("d10/d1/a.zip"), "a");
}

TEST_F(Mv, ARefusedSourceDeleteRemovesTheCopyAgain) {
  put("s/a.zip", "data");
  fyr().addFault(Fault::status(403).method("DELETE").path("s%2Fa.zip$"));
  Outcome o = mv({"oss://s/a.zip", "oss://g/"});
  EXPECT_EQ(o.exitCode, 6) << o.output;
  EXPECT_NE(o.output.find("Warn: Delete source key [s/a.zip] in the bucket failed - status [403] - error code "
                          "[AccessDenied]"),
            std::string::npos)
      << o.output;
  EXPECT_NE(o.output.find("\nMove failed, oss://s/a.zip --> oss://g/a.zip, cost ["), std::string::npos) << o.output;
  EXPECT_EQ(object("s/a.zip"), "data");
  EXPECT_FALSE(object("g/a.zip"));
  const auto sent = objectRequests();
  const std::vector<std::string> tail(sent.end() - 3, sent.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"DELETE s/a.zip", "HEAD s/a.zip", "DELETE g/a.zip"})) << testing::PrintToString(sent);
}

// A delete answered with an error may have happened: the copy goes only when the source is
// still there as it was copied.
TEST_F(Mv, AFailedSourceDeleteKeepsTheCopyUnlessTheSourceIsSurelyThere) {
  struct Case {
    Fault fault;
    bool sourceLeft;
    bool copyLeft;
  } cases[] = {
      {Fault::statusAfter(500), false, true},  // deleted, then answered 500
      {Fault::status(500), true, false},       // not deleted
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.fault.action);
    fyr().reset();
    fyr().createBucket(kBucket);
    put("s/a.zip", "data");
    // Every attempt of the client's retries.
    fyr().addFault(c.fault.method("DELETE").path("s%2Fa.zip$").times(0));
    const std::string out = dir.file(std::string("reports-") + c.fault.action);
    Outcome o = mv({"oss://s/a.zip", "oss://g/", "-fr", "-o=" + out});
    EXPECT_EQ(o.exitCode, 6) << o.output;
    EXPECT_EQ(object("s/a.zip").has_value(), c.sourceLeft);
    EXPECT_EQ(object("g/a.zip").has_value(), c.copyLeft);
    EXPECT_TRUE(object("s/a.zip") || object("g/a.zip")) << "never no copy at all";
    const auto warnings = cptest::reportRecords(out, "warning");
    EXPECT_TRUE(cptest::anyLineHas(warnings, "Delete source key [s/a.zip] in the bucket failed - status [500]"))
        << testing::PrintToString(warnings);
    EXPECT_EQ(cptest::anyLineHas(warnings, "Keep destination key [g/a.zip]"), c.copyLeft) << testing::PrintToString(warnings);
    const auto failed = cptest::reportRecords(out, "failed");
    EXPECT_TRUE(cptest::anyLineHas(failed, "fyr://bkt/u/1001/s/a.zip --> fyr://bkt/u/1001/g/a.zip, cost [")) << testing::PrintToString(failed);
    const auto sent = objectRequests();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "DELETE g/a.zip"), c.copyLeft ? 0 : 1) << testing::PrintToString(sent);
  }
}

TEST_F(Mv, UpdateModeDeletesTheSourceOnlyWhenTheDestinationHoldsItsContent) {
  // The destination is written after the source, so it is not older.
  put("s/same.zip", "content");
  put("d/same.zip", "content");
  put("s/other.zip", "aaaa");
  put("d/other.zip", "bbbb");
  Outcome same = mv({"oss://s/same.zip", "oss://d/", "-u"});
  EXPECT_EQ(same.exitCode, 0) << same.output;
  EXPECT_NE(same.output.find("7B, oss://s/same.zip --> oss://d/same.zip, skip since the source is not changed"),
            std::string::npos)
      << same.output;
  EXPECT_FALSE(object("s/same.zip"));
  EXPECT_EQ(object("d/same.zip"), "content");

  Outcome other = mv({"oss://s/other.zip", "oss://d/", "-u"});
  EXPECT_EQ(other.exitCode, 0) << other.output;
  EXPECT_NE(other.output.find("skip since the source is not changed"), std::string::npos) << other.output;
  EXPECT_NE(other.output.find("Warn: Keep source key [s/other.zip] in the bucket since the destination key "
                              "[d/other.zip] does not hold the same content"),
            std::string::npos)
      << other.output;
  EXPECT_EQ(object("s/other.zip"), "aaaa");
  EXPECT_EQ(object("d/other.zip"), "bbbb");

  // A dry run deletes nothing either; a missing source is a failed move.
  put("s/same.zip", "content");
  put("d/same.zip", "content");
  Outcome dry = mv({"oss://s/same.zip", "oss://d/", "-u", "-dryRun"});
  EXPECT_EQ(dry.exitCode, 0) << dry.output;
  EXPECT_EQ(object("s/same.zip"), "content");
  Outcome missing = mv({"oss://s/none.zip", "oss://d/", "-u"});
  EXPECT_EQ(missing.exitCode, 6) << missing.output;
  EXPECT_NE(missing.output.find("\nMove failed, oss://s/none.zip --> oss://d/none.zip"), std::string::npos) << missing.output;
}

TEST_F(Mv, DryRunAndReportFiles) {
  put("s/a.zip", "data");
  Outcome dry = mv({"oss://s/a.zip", "oss://g/", "-dryRun"});
  EXPECT_EQ(dry.exitCode, 0) << dry.output;
  EXPECT_NE(dry.output.find("\nMove dry run successfully, 4B, oss://s/a.zip --> oss://g/a.zip"), std::string::npos)
      << dry.output;
  EXPECT_EQ(object("s/a.zip"), "data");
  EXPECT_FALSE(object("g/a.zip"));

  Outcome o = mv({"oss://s/a.zip", "oss://g/", "-fr", "-o=" + reports});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  EXPECT_NE(o.output.find("\nMove successfully, 4B, oss://s/a.zip --> oss://g/a.zip"), std::string::npos) << o.output;
  const auto succeed = cptest::reportRecords(reports, "succeed");
  EXPECT_TRUE(cptest::anyLineHas(succeed, "4B, n/a, fyr://bkt/u/1001/s/a.zip --> fyr://bkt/u/1001/g/a.zip, cost ["))
      << testing::PrintToString(succeed);
  EXPECT_TRUE(cptest::anyLineHas(succeed, "success message [move succeed], request id ["));
  EXPECT_TRUE(cptest::anyLineHas(succeed, "End at ")) << testing::PrintToString(succeed);
}

TEST_F(Mv, AFolderMovesObjectByObjectOnAnObjectBucket) {
  for (const char* k : {"a/b/x.zip", "a/b/c/y.zip", "a/bc.zip", "a/b/", "other.zip"}) put(k, k);
  Outcome o = mv({"-r", "-f", "oss://a/b/", "oss://t/", "-o=" + reports});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  EXPECT_EQ(userKeys(), (std::set<std::string>{"a/bc.zip", "other.zip", "t/", "t/b/", "t/b/c/y.zip", "t/b/x.zip"}));
  EXPECT_EQ(object("t/b/c/y.zip"), "a/b/c/y.zip");
  const auto succeed = cptest::reportRecords(reports, "succeed");
  EXPECT_EQ(std::count_if(succeed.begin(), succeed.end(),
                          [](const std::string& l) { return l.find("success message [move succeed]") != std::string::npos; }),
            3)
      << testing::PrintToString(succeed);
  EXPECT_EQ(count("POST", "rename"), 0);

  // -flat: the contents only; without a final "/" the prefix takes its namesakes too.
  Outcome flat = mv({"-r", "-f", "-flat", "oss://t/b", "oss://u/"});
  ASSERT_EQ(flat.exitCode, 0) << flat.output;
  EXPECT_EQ(object("u/x.zip"), "a/b/x.zip");
  EXPECT_EQ(object("u/c/y.zip"), "a/b/c/y.zip");
  Outcome prefix = mv({"-r", "-f", "oss://a/b", "oss://v/"});
  ASSERT_EQ(prefix.exitCode, 0) << prefix.output;
  EXPECT_EQ(object("v/bc.zip"), "a/bc.zip");
}

TEST_F(Mv, FolderMoveFiltersQuestionsAndFailures) {
  for (const char* k : {"a/x.log", "a/y.txt", "a/z.log", "a/w.log"}) put(k, k);
  // Questions in listing order: w.log yes, x.log no, z.log yes; y.txt is filtered out.
  const std::string answers = "y\nn\ny\n";
  fyr().addFault(Fault::status(403).method("PUT").header("x-amz-copy-source").path("z.log$"));
  Outcome o = mv({"-r", "-include=*.log", "oss://a/", "oss://c/", "-o=" + reports}, &answers);
  EXPECT_EQ(o.exitCode, 8) << o.output;
  EXPECT_NE(o.output.find("Do you want [move] key [a/w.log] in the bucket to key [c/a/w.log] in the bucket? Please "
                          "input (y/n) to confirm:"),
            std::string::npos)
      << o.output;
  EXPECT_EQ(userKeys(), (std::set<std::string>{"a/x.log", "a/y.txt", "a/z.log", "c/", "c/a/w.log"}));
  const auto failed = cptest::reportRecords(reports, "failed");
  EXPECT_TRUE(cptest::anyLineHas(failed, "fyr://bkt/u/1001/a/z.log --> fyr://bkt/u/1001/c/a/z.log, cost [")) << testing::PrintToString(failed);
}

TEST_F(Mv, ABrokenListingEndsTheFolderMoveUncompleted) {
  put("a/x.zip", "x");
  fyr().addFault(Fault::status(500).method("GET").query("prefix=").times(0));
  Outcome o = mv({"-r", "-f", "oss://a/", "oss://c/"});
  EXPECT_EQ(o.exitCode, 8) << o.output;
  EXPECT_NE(o.output.find("\nList objects from your bucket to move failed"), std::string::npos) << o.output;
  EXPECT_EQ(object("a/x.zip"), "x");
}

TEST_F(Mv, AFolderOnAFileSystemBucketIsOneRename) {
  useFileSystemBucket();
  // The service renames into an existing folder only.
  for (const char* k : {"a/b/x.zip", "a/b/c/y.zip", "c/"}) put(k, k);
  fyr().clearLog();
  Outcome o = mv({"-r", "-f", "oss://a/b", "oss://c"});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  EXPECT_NE(o.output.find("\nMove successfully, oss://a/b --> oss://c/b, cost ["), std::string::npos) << o.output;
  EXPECT_EQ(count("POST"), 1);
  EXPECT_EQ(count("POST", "rename"), 1);
  for (const auto& r : fyr().requestLog()) {
    if (r.method == "POST") {
      EXPECT_EQ(r.queryParam("name"), std::string(kBase) + "c/b/");
    }
  }
  EXPECT_EQ(object("c/b/c/y.zip"), "a/b/c/y.zip");
  EXPECT_FALSE(object("a/b/x.zip"));

  // -flat renames onto the destination itself; a declined question and a dry run send nothing.
  Outcome flat = mv({"-r", "-f", "-flat", "oss://c/b", "oss://d"});
  ASSERT_EQ(flat.exitCode, 0) << flat.output;
  EXPECT_EQ(object("d/c/y.zip"), "a/b/c/y.zip");
  fyr().clearLog();
  const std::string no = "n\n";
  Outcome declined = mv({"-r", "oss://d", "oss://e"}, &no);
  EXPECT_EQ(declined.exitCode, 0) << declined.output;
  EXPECT_NE(declined.output.find("Do you want move key [d] in the bucket to key [e/d] in the bucket ? Please input (y/n) "
                                 "to confirm:"),
            std::string::npos)
      << declined.output;
  Outcome dry = mv({"-r", "-f", "-dryRun", "oss://d", "oss://e"});
  EXPECT_EQ(dry.exitCode, 0) << dry.output;
  EXPECT_NE(dry.output.find("\nMove dry run done, oss://d --> oss://e/d"), std::string::npos) << dry.output;
  EXPECT_EQ(count("POST"), 0);
  EXPECT_EQ(object("d/c/y.zip"), "a/b/c/y.zip");
}

TEST_F(Mv, AnObjectOnAFileSystemBucketIsRenamed) {
  useFileSystemBucket();
  put("a/x.zip", "x");
  fyr().clearLog();
  Outcome o = mv({"oss://a/x.zip", "oss://c/"});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  EXPECT_EQ(object("c/x.zip"), "x");
  EXPECT_FALSE(object("a/x.zip"));
  const auto sent = objectRequests();
  EXPECT_EQ(sent.back(), "POST a/x.zip?rename&name=" + std::string(kBase) + "c/x.zip") << testing::PrintToString(sent);
  EXPECT_EQ(count("DELETE"), 0);
  EXPECT_EQ(count("PUT", ""), 1) << "only the folder object u/1001/c/, below the user's root";

  // A folder needs -r, with or without its final "/".
  for (const char* folder : {"oss://a/", "oss://a"}) {
    Outcome refused = mv({folder, "oss://e/"});
    EXPECT_EQ(refused.exitCode, 3) << refused.output;
    EXPECT_NE(refused.output.find("Error: Must pass -r to move folder!"), std::string::npos) << refused.output;
  }
}

// On a 404 the folder up to the new key's first "/" below the user's root is created and the
// rename sent once more.
TEST_F(Mv, ARenameAnswered404IsRetriedOnceAfterAFolderCreation) {
  useFileSystemBucket();
  put("a/x.zip", "x");
  fyr().addFault(Fault::status(404).method("POST").query("rename"));
  fyr().clearLog();
  Outcome o = mv({"oss://a/x.zip", "oss://c/"});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  std::vector<std::string> tail;
  for (const auto& r : fyr().requestLog()) {
    if (r.method == "POST" || (r.method == "PUT" && r.seq > 0 && keyOf(r).ends_with("/"))) {
      tail.push_back(r.method + " " + keyOf(r));
    }
  }
  // The first folder object comes from the parent folders a move writes first.
  EXPECT_EQ(tail, (std::vector<std::string>{"PUT u/1001/c/", "POST u/1001/a/x.zip", "PUT u/1001/c/",
                                            "POST u/1001/a/x.zip"}));
  EXPECT_EQ(object("c/x.zip"), "x");

  put("a/y.zip", "y");
  fyr().addFault(Fault::status(404).method("POST").query("rename").times(2));
  Outcome failed = mv({"oss://a/y.zip", "oss://c/"});
  EXPECT_EQ(failed.exitCode, 6) << failed.output;
  EXPECT_NE(failed.output.find("\nMove failed, oss://a/y.zip --> oss://c/y.zip"), std::string::npos) << failed.output;
  EXPECT_EQ(object("a/y.zip"), "y");
}

TEST_F(Mv, AFilteredFolderMoveOnAFileSystemBucketLeavesWhatItDidNotMove) {
  useFileSystemBucket();
  for (const char* k : {"a/x.log", "a/y.txt", "a/sub/z.log", "c2/a/sub/"}) put(k, k);
  fyr().clearLog();
  Outcome o = mv({"-r", "-f", "-include=*.log", "oss://a", "oss://c2"});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  EXPECT_EQ(count("POST", "rename"), 2);
  EXPECT_EQ(object("c2/a/x.log"), "a/x.log");
  EXPECT_EQ(object("c2/a/sub/z.log"), "a/sub/z.log");
  EXPECT_EQ(object("a/y.txt"), "a/y.txt");
  EXPECT_EQ(count("DELETE"), 0) << "no clean-up while objects stay behind";
  EXPECT_TRUE(userKeys().contains("a/"));
  EXPECT_TRUE(userKeys().contains("a/sub/"));

  // Everything moved: the emptied folder keys go, deepest first.
  put("z/sub/");
  fyr().clearLog();
  Outcome all = mv({"-r", "-f", "-flat", "-include=*.log", "oss://c2/a", "oss://z/"});
  ASSERT_EQ(all.exitCode, 0) << all.output;
  EXPECT_EQ(object("z/x.log"), "a/x.log");
  EXPECT_EQ(object("z/sub/z.log"), "a/sub/z.log");
  std::vector<std::string> deleted;
  for (const auto& r : requests("DELETE")) deleted.push_back(keyOf(r));
  EXPECT_EQ(deleted, (std::vector<std::string>{"u/1001/c2/a/sub/", "u/1001/c2/a/"}));
  EXPECT_FALSE(userKeys().contains("c2/a/"));
  EXPECT_TRUE(userKeys().contains("c2/"));
}

// A listing that names keys outside the source (another folder, another user's base path, a key
// whose ".." segments climb out; on a file-system bucket a sub-folder elsewhere for the
// clean-up): none of them is moved or cleaned up, and the keys inside move as they should.
TEST_F(Mv, KeysTheListingNamesOutsideTheSourceStay) {
  const std::string base = kBase;
  struct Case {
    const char* name;
    bool fileSystem;
    std::vector<std::string> args;
    std::vector<std::string> storedOutside;  // whole keys
    Fault fault;
    std::vector<std::string> moved;  // user paths
  } cases[] = {
      {"object bucket",
       false,
       {"-r", "-f", "oss://hz/", "oss://moved/"},
       {base + "other/x.log", "u/1002/secret.log", base + "hz/../../1002/y.log"},
       Fault::extraKeys({base + "other/x.log", "u/1002/secret.log"}),
       {"moved/hz/x.log", "moved/hz/sub/y.log"}},
      // Renamed object by object, then the emptied source folders are cleaned up.
      {"file-system bucket",
       true,
       {"-r", "-f", "-flat", "-include=*.log", "oss://hz", "oss://moved/"},
       {base + "other/x.log", base + "other/empty/", "u/1002/secret.log"},
       Fault::extraKeys({base + "other/x.log", "u/1002/secret.log"}, {base + "other/", base + "hz/../"}),
       {"moved/x.log", "moved/sub/y.log"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> inside = {"hz/x.log", "hz/sub/y.log"};
    if (c.fileSystem) inside.push_back("moved/sub/");  // the folder the service renames into
    plantListing(c.fileSystem, inside, c.storedOutside, c.fault);
    Outcome o = mv(c.args);
    fyr().clearFaults();
    EXPECT_EQ(o.exitCode, 0) << o.output;
    for (const auto& k : c.storedOutside) EXPECT_TRUE(fyr().objectData(kBucket, k)) << k;
    for (const auto& p : c.moved) EXPECT_TRUE(object(p)) << p;
    EXPECT_FALSE(object("hz/x.log"));
    EXPECT_EQ(objtest::actionsNaming(fyr().requestLog(), {"other", "1002", ".."}), std::vector<std::string>{});
    EXPECT_TRUE(objtest::loggedAt(program.toolLog(), "WARN",
                                  "Skip the key [u/1002/secret.log] in the bucket [bkt], it does not begin with the listed "
                                  "prefix [u/1001/hz"));
  }
}

// "dir" lists "dir2/..." too: beyond one listing page the listing names the objects this run
// has already moved there, and they are not moved again. What lay there before is a source as
// any other key under the prefix.
TEST_F(Mv, AFolderMoveNeverMovesWhatItMovedItself) {
  for (const char* k : {"dir/a", "dir/b", "dir/c", "dir2/old"}) put(k, k);
  // Pages of two keys; the second waits until the first page's objects have moved.
  fyr().setConfig("page_keys", "2");
  fyr().addFault(Fault::stall(1).method("GET").query("marker=u"));
  Outcome o = mv({"-r", "-f", "oss://dir", "oss://dir2"});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  EXPECT_EQ(userKeys(), (std::set<std::string>{"dir2/dir/a", "dir2/dir/b", "dir2/dir/c", "dir2/dir2/old"}));
  EXPECT_EQ(object("dir2/dir/c"), "dir/c");
  EXPECT_NE(o.output.find("Succeed count is:   4"), std::string::npos) << o.output;
  EXPECT_TRUE(objtest::loggedAt(program.toolLog(), "INFO",
                                "Skip the key [u/1001/dir2/dir/a] in the bucket [bkt], it lies under [u/1001/dir2/dir] where "
                                "this task writes"));
}

// On a file-system bucket "dir" lists "dir2/..." too, and the clean-up after a filtered move
// walks it: what the move wrote there stays, an empty folder it moved among it. (The folder key
// "dir2/" itself begins with "dir" and is moved as any other source.)
TEST_F(Mv, TheCleanUpLeavesWhatTheMoveWroteBelowItsSource) {
  useFileSystemBucket();
  for (const char* k : {"dir/x.log", "dir/e/", "dir2/dir/"}) put(k, "");
  Outcome o = mv({"-r", "-f", "-include=*.log", "oss://dir", "oss://dir2"});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  EXPECT_EQ(userKeys(), (std::set<std::string>{"dir2/", "dir2/dir/", "dir2/dir/e/", "dir2/dir/x.log", "dir2/dir2/"}));
}

// A move whose report cannot be written ends non-zero, its work done.
TEST_F(Mv, AReportThatCannotBeWrittenIsAnError) {
  struct Case {
    std::vector<std::string> args;
    Fault slow;  // keeps the run going until the reports are closed to writes
    std::string moved;
  } cases[] = {
      {{"-r", "-f", "oss://q/", "oss://t/"}, Fault::stall(1).method("GET").query("prefix="), "t/q/a.zip"},
      {{"-fr", "oss://q/b.zip", "oss://t/"}, Fault::stall(1).method("PUT").header("x-amz-copy-source"), "t/b.zip"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    for (const char* k : {"q/a.zip", "q/b.zip"}) put(k, k);
    const std::string out = dir.file("reports" + c.args[0]);
    c.args.push_back("-o=" + out);
    fyr().addFault(c.slow);
    Outcome o = mv(c.args, nullptr, cptest::CpProgram::filesFullOnceReportsExist(out));
    fyr().clearFaults();
    EXPECT_EQ(o.exitCode, 6) << o.output;
    EXPECT_NE(o.output.find("Error: Cannot write the report file [" + out + "/"), std::string::npos) << o.output;
    EXPECT_TRUE(object(c.moved)) << c.moved;
  }
}

TEST_F(Mv, TheHelp) {
  Outcome o = program.run({"help", "mv"});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  const std::string head =
      "Summary:\n  move objects\n\n"
      "Syntax 1:\n  lumiraq mv oss://srcbucket/key oss://dstbucket/[dest] [-dryRun] [-u] [-p=1] [-meta=aaa:bbb#ccc:ddd] "
      "[-fr] [-o=xxx] [-i=xxx] [-k=xxx] [-t=xxx] [-e=xxx]\n\n"
      "Syntax 2:\n  lumiraq mv oss://srcbucket[/src_prefix] oss://dstbucket[/dest_prefix] -r [-dryRun] [-f] [-u] [-flat] "
      "[-j=1] [-p=1] [-meta=aaa:bbb#ccc:ddd] [-ps=auto] [-include=*.xxx] [-exclude=*.xxx] [-timeRange=time1-time2] [-mf] "
      "[-o=xxx] [-i=xxx] [-k=xxx] [-t=xxx] [-e=xxx]\n\n"
      "Options:\n  -dryRun\n    conduct a dry run\n\n  -r\n    batch move objects by prefix\n\n";
  EXPECT_EQ(o.output.substr(0, head.size()), head);
  for (const char* text : {"  -mf\n    the including pattern, the excluding pattern and the time range pattern will task "
                           "effect on folders\n\n  -o=xxx\n    the output dir, used to record the movement results\n\n",
                           "  -payer=xxx\n"}) {
    EXPECT_NE(o.output.find(text), std::string::npos) << text;
  }
}

}  // namespace
