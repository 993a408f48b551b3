// rm through the real program against the stand-in: the single delete with its questions and
// reports, the bucket delete that needs a typed "oss://" and an explicit yes, the batch delete
// of an object bucket (pages of 1000 keys, questions, the prefix scope), and the folder-by-
// folder delete of a file-system bucket (children before their folder, a folder that cannot go).

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "object_commands.h"

namespace {

using objtest::kBase;
using objtest::kBucket;
using objtest::Outcome;

// Gives three separate views of a run: the keys left in the bucket, the DELETE requests sent and
// the success report. A key can be gone without a DELETE of its own, because a batch is a POST, so
// the tests combine the views.
class Rm : public objtest::ObjectCommands {
 protected:
  // The keys below the base path that are left, without the base path.
  std::vector<std::string> userKeys() {
    std::vector<std::string> out;
    for (const auto& k : fyr().keys(kBucket)) {
      // With the base path "u/1001/", the key "u/1001/a.zip" becomes "a.zip". The size check drops
      // the base folder's own key, which would otherwise show up as an empty name.
      if (k.rfind(kBase, 0) == 0 && k.size() > std::string(kBase).size()) out.push_back(k.substr(std::string(kBase).size()));
    }
    return out;
  }
  // The keys of the object DELETE requests, in arrival order.
  std::vector<std::string> deletedKeys() {
    std::vector<std::string> out;
    // These are attempts, whatever the reply was, so a refused delete is listed too. A DELETE of
    // the bucket itself gives an empty string, and keys sent in a batch do not appear.
    for (const auto& r : requests("DELETE")) out.push_back(objtest::keyOf(r));
    return out;
  }
  std::vector<std::string> succeedRecords() {
    std::vector<std::string> out;
    for (const auto& l : cptest::reportRecords(reports, "succeed")) {
      // Only item lines begin with "Bucket [". The start and end lines, the column heading, which
      // begins with "[bucket name", and "(none)" are left out, so the size is the number of booked
      // keys.
      if (l.rfind("Bucket [", 0) == 0) out.push_back(l);
    }
    return out;
  }
};

// Only a typed yes deletes; Enter alone, another word and the end of input keep the object.
TEST_F(Rm, SingleDeleteAsksFirst) {
  // An empty answer string is the end of input, while "\n" is Enter alone. " Y \n" checks that
  // blanks around the answer and its case do not matter.
  struct Case {
    const char* answer;
    bool deleted;
  } cases[] = {{"n\n", false}, {"", false}, {"\n", false}, {" Y \n", true}, {"yes\n", true}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::string("answer [") + tc.answer + "]");
    put("a.zip", "x");
    // The log is emptied so that deletedKeys() below counts only this case's request.
    fyr().clearLog();
    std::string answer = tc.answer;
    Outcome o = program.run({"rm", "oss://a.zip"}, &answer);
    EXPECT_EQ(o.exitCode, 0) << o.output;
    EXPECT_NE(o.output.find("Do you want delete object [oss://a.zip] in yout bucket? Please input (y/n) to confirm:"),
              std::string::npos)
        << o.output;
    EXPECT_EQ(deletedKeys().size(), tc.deleted ? 1u : 0u);
    EXPECT_EQ(o.output.find("Delete object [oss://a.zip] in your bucket successfully, cost [") != std::string::npos,
              tc.deleted)
        << o.output;
    // A declined delete also exits with 0, so this message is what tells a no from a completed
    // delete.
    EXPECT_EQ(o.output.find(": nothing was done\n") != std::string::npos, !tc.deleted) << o.output;
  }
  EXPECT_EQ(cptest::pathsBelow(reports), std::vector<std::string>{}) << "no report without -fr";
}

TEST_F(Rm, SingleDeleteFailureAndReports) {
  put("a.zip", "x");
  // times(0) keeps the fault on for every matching request, so a repeated DELETE would be refused
  // as well. It stays until clearFaults(), without which the second run would fail too.
  fyr().addFault(testsupport::Fault::status(403).method("DELETE").times(0));
  Outcome failed = program.run({"rm", "oss://a.zip", "-f"});
  // A failed single delete ends with 6. The batch deletes further down end with 8 when only some
  // of their items fail.
  EXPECT_EQ(failed.exitCode, 6) << failed.output;
  EXPECT_NE(failed.output.find("Delete object [oss://a.zip] in your bucket failed, cost ["), std::string::npos);
  EXPECT_NE(failed.output.find("status [403], error code [AccessDenied]"), std::string::npos) << failed.output;
  fyr().clearFaults();

  // The refused run left a.zip in place, so this run can delete it without another put.
  Outcome o = program.run({"rm", "oss://a.zip", "-f", "-fr", "-o=" + reports});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  auto records = cptest::reportRecords(reports, "succeed");
  ASSERT_GE(records.size(), 4u) << testfiles::read(reports);
  EXPECT_EQ(records[0].rfind("Start at ", 0), 0u);
  EXPECT_EQ(records[2], "[bucket name, object key, version id, cost(ms), status code, request id]");
  // The report names the whole key with its base path, unlike the console, which shows the path
  // the user typed.
  EXPECT_EQ(records[3].rfind("Bucket [bkt], key [u/1001/a.zip], n/a, cost [", 0), 0u) << records[3];
  EXPECT_NE(records[3].find("], status [204], request id ["), std::string::npos) << records[3];
  EXPECT_EQ(records.back().rfind("End at ", 0), 0u);
  EXPECT_EQ(cptest::reportRecords(reports, "failed"), std::vector<std::string>{"(none)"})
      << "the report of an outcome that did not happen is removed";
}

TEST_F(Rm, TheBucketGoesOnlyForATypedRootAndAnExplicitYes) {
  account_->set("base_path", "");
  struct Case {
    std::vector<std::string> args;
    const char* answer;
    int wantExit;
    bool wantDelete;
  } cases[] = {
      {{"rm"}, "y\n", 3, false},               // no argument: the usage error
      {{"rm", "oss://"}, "\n", 0, false},      // an empty answer is no
      {{"rm", "oss://"}, "", 0, false},        // so is the end of input
      {{"rm", "oss://"}, "n\n", 0, false},
      {{"rm", "oss://"}, "yes\n", 0, true},
      {{"rm", "oss://"}, "y\n", 0, true},
      {{"rm", "oss://", "-f"}, "", 0, true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.args.size() > 1 ? tc.args.back() + " [" + tc.answer + "]" : "no argument");
    // Every case needs an existing, empty bucket, because a yes in the case before has deleted it.
    fyr().reset();
    fyr().createBucket(kBucket);
    std::string answer = tc.answer;
    Outcome o = program.run(tc.args, &answer);
    EXPECT_EQ(o.exitCode, tc.wantExit) << o.output;
    bool sent = false;
    // Only a path of exactly "/bkt" is a delete of the bucket; an object's delete has "/bkt/" and
    // the key behind it.
    for (const auto& r : requests("DELETE")) sent = sent || r.path == "/" + std::string(kBucket);
    EXPECT_EQ(sent, tc.wantDelete) << o.output;
    if (tc.wantDelete) {
      EXPECT_NE(o.output.find("Delete bucket [bkt] successfully!"), std::string::npos) << o.output;
    }
    if (tc.wantExit == 3) {
      EXPECT_NE(o.output.find("Error: Invalid args, please refer to help doc"), std::string::npos) << o.output;
    }
  }
  // The last case deleted the bucket, so it is made again, this time with an object in it. -f
  // skips the question but does not empty the bucket: the service's 409 comes through and the exit
  // status is 6.
  fyr().createBucket(kBucket);
  put("left.zip");
  Outcome refused = program.run({"rm", "oss://", "-f"});
  EXPECT_EQ(refused.exitCode, 6) << refused.output;
  EXPECT_NE(refused.output.find("Delete bucket [bkt] failed, status [409], error code [BucketNotEmpty]"),
            std::string::npos)
      << refused.output;
}

TEST_F(Rm, BatchDeleteInPagesOfAThousand) {
  fyr().setConfig("next_marker", "never");
  // 2500 keys make two full pages and a rest: 1000 + 1000 + 500. The key outside the prefix must
  // survive.
  putMany("many/", 2500);
  put("other.zip");
  Outcome o = program.run({"rm", "-r", "-f", "oss://many/", "-o=" + reports});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  std::vector<int> sizes;
  // A batch delete is a POST with the "delete" query parameter, and its body names the keys.
  // Counting the entries in each body gives the batch sizes.
  for (const auto& r : requests("POST")) {
    if (r.queryParam("delete")) sizes.push_back(objtest::objectsIn(r.body.value_or("")));
  }
  // Batches run side by side and may arrive in any order, so the sizes are sorted before the
  // comparison.
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<int>{500, 1000, 1000}));
  EXPECT_EQ(succeedRecords().size(), 2500u);
  EXPECT_EQ(userKeys(), std::vector<std::string>{"other.zip"});
  // The count is padded to a fixed column: three blanks follow "Succeed count is:" and four follow
  // the shorter "Failed count is:".
  EXPECT_NE(o.output.find("Succeed count is:   2500"), std::string::npos) << o.output;
}

// A carriage return can go in the batch (as a character reference), and the reply's key, read
// back, matches the key sent: the key is deleted and booked as deleted, not as a key the reply
// left out.
TEST_F(Rm, AKeyWithACarriageReturnGoesInTheBatch) {
  for (const char* k : {"cr/a\rb", "cr/plain"}) put(k);
  Outcome o = program.run({"rm", "-r", "-f", "oss://cr/", "-o=" + reports});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  EXPECT_TRUE(userKeys().empty()) << testing::PrintToString(userKeys());
  // No DELETE request was sent, so both keys went in a batch.
  EXPECT_TRUE(deletedKeys().empty()) << testing::PrintToString(deletedKeys());
  const std::vector<std::string> records = succeedRecords();
  ASSERT_EQ(records.size(), 2u);
  // The report shows the carriage return as a backslash and an "r", which keeps the record on one
  // line. The closing bracket in the search pins the end of the key.
  EXPECT_EQ(std::count_if(records.begin(), records.end(),
                          [](const std::string& r) { return r.find("cr/a\\rb]") != std::string::npos; }),
            1)
      << testing::PrintToString(records);
}

// A key the batch request's XML cannot carry goes by a delete of its own; its page's other keys
// still go in the batch.
TEST_F(Rm, KeysTheBatchCannotCarryAreDeletedOneByOne) {
  // The literal is split after \x01 because a hex escape takes every hex digit that follows, and
  // "b" is one. Of the four keys only those with \x01 and \x1f cannot go in the batch; a line feed
  // can.
  for (const char* k : {"odd/a\x01" "b", "odd/\x1f", "odd/line\nbreak", "odd/plain"}) put(k);
  Outcome o = program.run({"rm", "-r", "-f", "oss://odd/", "-o=" + reports});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  EXPECT_TRUE(userKeys().empty()) << testing::PrintToString(userKeys());
  std::vector<std::string> single = deletedKeys();
  std::sort(single.begin(), single.end());
  // The expected order is by byte value: 0x1f sorts before "a", which is 0x61.
  EXPECT_EQ(single, (std::vector<std::string>{kBase + std::string("odd/\x1f"), kBase + std::string("odd/a\x01" "b")}));
  std::vector<int> batches;
  for (const auto& r : requests("POST")) {
    if (r.queryParam("delete")) batches.push_back(objtest::objectsIn(r.body.value_or("")));
  }
  // The line feed key and the plain key share one batch, so taking out the two odd keys does not
  // split the page any further.
  EXPECT_EQ(batches, std::vector<int>{2});
  const std::vector<std::string> records = succeedRecords();
  // Both ways of deleting book into the same report: two keys from the batch and two from single
  // deletes.
  EXPECT_EQ(records.size(), 4u);
  // Each key stays on its one report line, in the escaped form of names.
  for (const char* shown : {"odd/a\\x01b]", "odd/\\x1f]", "odd/line\\nbreak]", "odd/plain]"}) {
    EXPECT_EQ(std::count_if(records.begin(), records.end(),
                            [&](const std::string& r) { return r.find(shown) != std::string::npos; }),
              1)
        << shown << "\n" << testing::PrintToString(records);
  }
  EXPECT_NE(o.output.find("Succeed count is:   4"), std::string::npos) << o.output;
}

TEST_F(Rm, BatchQuestionsLeaveTheDeclinedKeys) {
  for (const char* k : {"q/a", "q/b", "q/c", "q/d"}) put(k);
  // The questions come in key order, so the answers fall on q/a yes, q/b no, q/c no and q/d yes.
  std::string answers = "y\nn\n\nyes\n";  // Enter alone keeps q/c
  Outcome o = program.run({"rm", "-r", "oss://q/", "-o=" + reports}, &answers);
  ASSERT_EQ(o.exitCode, 0) << o.output;
  EXPECT_NE(o.output.find("Do you want delete object [oss://q/b] ? Please input (y/n) to confirm:"), std::string::npos);
  EXPECT_EQ(userKeys(), (std::vector<std::string>{"q/b", "q/c"}));

  // Two keys are left from the first run, so two answers are enough.
  std::string none = "n\nn\n";
  // Without this the first run's batch would still be in the log and the check for no POST would
  // fail.
  fyr().clearLog();
  Outcome declined = program.run({"rm", "-r", "oss://q/", "-o=" + reports}, &none);
  EXPECT_EQ(declined.exitCode, 0) << declined.output;
  EXPECT_NE(declined.output.find("Warn: No task to run"), std::string::npos) << declined.output;
  EXPECT_TRUE(requests("POST").empty()) << "a page whose keys were all declined sends nothing";
}

TEST_F(Rm, TheWholeRootTakesAnExplicitYesPerKey) {
  for (const char* k : {"a", "b", "c"}) put(k);
  std::string answers = "\n\ny\n";
  Outcome o = program.run({"rm", "-r", "oss://", "-o=" + reports}, &answers);
  ASSERT_EQ(o.exitCode, 0) << o.output;
  EXPECT_EQ(userKeys(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(Rm, APrefixWithoutSlashTakesEveryKeyThatBeginsWithIt) {
  // The prefix is compared as plain text and not as a folder name: "dirty/y" and "dir.zip" begin
  // with "dir" and go, while "dis" differs in its third letter and stays.
  for (const char* k : {"dir", "dir.zip", "dir/x", "dirty/y", "dis"}) put(k);
  Outcome o = program.run({"rm", "-r", "-f", "oss://dir", "-o=" + reports});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  EXPECT_EQ(userKeys(), std::vector<std::string>{"dis"});
  // The wide reach of such a prefix is put in the tool log, and -f does not silence it.
  EXPECT_NE(program.toolLog().find("The prefix [oss://dir] does not end with \"/\": every object whose key begins"),
            std::string::npos);
}

TEST_F(Rm, ABrokenBatchListingEndsUncompleted) {
  putMany("many/", 1500);
  // The first listing succeeds, as the 1000 records below show, and the fault hits the request for
  // the next page. As it holds for every such request, trying again does not help.
  fyr().addFault(testsupport::Fault::status(500).method("GET").query("marker=").times(0));
  Outcome o = program.run({"rm", "-r", "-f", "oss://many/", "-o=" + reports});
  EXPECT_EQ(o.exitCode, 8) << o.output;
  EXPECT_NE(o.output.find("List objects in your bucket to delete failed, status [500]"), std::string::npos)
      << o.output;
  // The other 500 keys were never listed, so no request names them and they are not booked as
  // failed items.
  EXPECT_EQ(succeedRecords().size(), 1000u) << "the first page's batch still ran";
}

TEST_F(Rm, KeysTheReplyRefusesOrLeavesOutAreFailedItems) {
  // The first pattern of deleteResult picks the keys the reply refuses, the second the keys it
  // does not mention. For the latter the service gives no code, so "NoResult" is the program's
  // own. Both patterns match k00001.zip and k00002.zip.
  struct Case {
    const char* name;
    testsupport::Fault fault;
    const char* wantCode;
  } cases[] = {
      {"refused", testsupport::Fault::deleteResult("k0000[12]\\.zip$", "").method("POST").query("delete"),
       "AccessDenied"},
      {"left out", testsupport::Fault::deleteResult("", "k0000[12]\\.zip$").method("POST").query("delete"),
       "NoResult"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Records of the first case would otherwise add to the counts of the second.
    std::filesystem::remove_all(reports);
    // 1000 keys fit in one page and so in one batch, which keeps the failed records in key order;
    // failed[0] can be read without sorting. The call also restores what the case before deleted.
    putMany("many/", 1000);
    fyr().addFault(tc.fault);
    Outcome o = program.run({"rm", "-r", "-f", "oss://many/", "-o=" + reports});
    EXPECT_EQ(o.exitCode, 8) << o.output;
    std::vector<std::string> failed;
    for (const auto& l : cptest::reportRecords(reports, "failed")) {
      if (l.rfind("Bucket [", 0) == 0) failed.push_back(l);
    }
    ASSERT_EQ(failed.size(), 2u) << testing::PrintToString(failed);
    EXPECT_EQ(failed[0].rfind("Bucket [bkt], key [u/1001/many/k00001.zip], n/a, cost [", 0), 0u) << failed[0];
    EXPECT_NE(failed[0].find(std::string("error code [") + tc.wantCode + "]"), std::string::npos) << failed[0];
    // 1000 keys less the two failed ones. A key without a result must not be counted as deleted,
    // and the store still holds it.
    EXPECT_EQ(succeedRecords().size(), 998u);
    EXPECT_NE(o.output.find("Failed count is:    2"), std::string::npos) << o.output;
    EXPECT_EQ(userKeys(), (std::vector<std::string>{"many/k00001.zip", "many/k00002.zip"}));
    fyr().clearFaults();
  }
}

// A key a batch reply refuses because the service was busy goes again in a later request, as
// often as "maxRetryCount" allows, before it fails; any other refusal fails at once. Two pages,
// so the key of the second page is retried beside the other batch.
TEST_F(Rm, KeysRefusedAsBusyAreSentAgainWithinTheRetryCount) {
  // Page one holds k00000 to k00999 and page two k01000 to k01499, so each of the two batches has
  // exactly one refused key.
  const std::string busy = "k00001\\.zip$|k01200\\.zip$";
  // A retryable code gives at most maxRetryCount + 1 requests per key: "2" gives 3 and "0" gives
  // 1. One refusal with one retry gives 2 and succeeds. AccessDenied gives 1 even though three
  // retries are configured.
  struct Case {
    const char* name;
    const char* code;
    int keyTimes;  // refusals per key; 0: every time
    const char* maxRetryCount;
    int wantExit;
    int wantSent;  // requests naming each refused key
  } cases[] = {
      {"busy once", "ServiceUnavailable", 1, "1", 0, 2},
      {"slow down every time", "SlowDown", 0, "2", 8, 3},
      {"internal error, no retries configured", "InternalError", 0, "0", 8, 1},
      {"access denied", "AccessDenied", 0, "3", 8, 1},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::filesystem::remove_all(reports);
    program.writeConfig({{"maxRetryCount", tc.maxRetryCount}});
    putMany("many/", 1500);
    fyr().clearLog();
    auto fault = testsupport::Fault::deleteResult(busy, "").with("code", tc.code).method("POST").query("delete").times(0);
    // The limit counts refusals for each key and not for the whole fault, so both keys are refused
    // once even though they travel in different batches.
    if (tc.keyTimes > 0) fault.keyTimes(tc.keyTimes);
    fyr().addFault(fault);
    // The tool log grows over the cases. Only the part behind this length belongs to the current
    // run, otherwise a warning of an earlier case would be found again.
    const size_t logBefore = program.toolLog().size();
    Outcome o = program.run({"rm", "-r", "-f", "oss://many/", "-o=" + reports});
    fyr().clearFaults();
    const std::string log = program.toolLog().substr(logBefore);
    EXPECT_EQ(o.exitCode, tc.wantExit) << o.output;
    for (const char* key : {"many/k00001.zip", "many/k01200.zip"}) {
      // A batch counts once for each request whose body names the key, so this is the first batch
      // plus every later one that carries the key again.
      EXPECT_EQ(objtest::actionsNaming(fyr().requestLog(), {key}).size(), static_cast<size_t>(tc.wantSent)) << key;
      EXPECT_EQ(object(key).has_value(), tc.wantExit != 0) << key;
    }
    std::vector<std::string> failed;
    for (const auto& l : cptest::reportRecords(reports, "failed")) {
      if (l.rfind("Bucket [", 0) == 0) failed.push_back(l);
    }
    // The warning is expected only when a key is sent again. It says [1] because each batch has
    // one such key.
    EXPECT_EQ(objtest::loggedAt(log, "WARN", "Failed to delete some objects of a batch in the bucket [bkt] and will try "
                                             "again, err:[1] keys were refused with a retryable code, the first ["),
              tc.wantSent > 1)
        << log;
    if (tc.wantExit == 0) {
      EXPECT_EQ(failed, std::vector<std::string>{});
      EXPECT_EQ(succeedRecords().size(), 1500u);
      EXPECT_NE(o.output.find("Succeed count is:   1500"), std::string::npos) << o.output;
      EXPECT_TRUE(userKeys().empty());
      continue;
    }
    ASSERT_EQ(failed.size(), 2u) << testing::PrintToString(failed);
    std::sort(failed.begin(), failed.end());  // the two batches finish in either order
    EXPECT_EQ(failed[0].rfind("Bucket [bkt], key [u/1001/many/k00001.zip], n/a, cost [", 0), 0u) << failed[0];
    // The status is 200 because the batch request itself succeeded; the refusal stands in its
    // body, for the single key.
    EXPECT_NE(failed[0].find(std::string("], status [200], error code [") + tc.code + "], error message [injected failure], request id ["),
              std::string::npos)
        << failed[0];
    EXPECT_EQ(succeedRecords().size(), 1498u);
    EXPECT_NE(o.output.find("Succeed count is:   1498"), std::string::npos) << o.output;
    EXPECT_NE(o.output.find("Failed count is:    2"), std::string::npos) << o.output;
    EXPECT_EQ(userKeys(), (std::vector<std::string>{"many/k00001.zip", "many/k01200.zip"}));
  }
}

// A listing that names keys outside the prefix (another folder, another user's base path, a key
// whose ".." segments climb out, a sub-folder elsewhere): none of them is deleted, each is
// skipped with a warning, and the keys inside go as they should.
TEST_F(Rm, KeysTheListingNamesOutsideThePrefixAreNotDeleted) {
  // Made a std::string so that the keys below can be built with +.
  const std::string base = kBase;
  // "u/1001/hz/../../1002/y.zip" begins with the listed prefix but leads to "u/1002/y.zip", so
  // comparing the beginning is not enough. It is stored and not added by the fault, because a
  // listing of the prefix names it anyway. The file-system case adds folders as well as keys.
  struct Case {
    const char* name;
    bool fileSystem;
    std::vector<std::string> storedOutside;  // whole keys
    testsupport::Fault fault;
    std::vector<std::string> warnings;
  } cases[] = {
      {"object bucket",
       false,
       {base + "other/x.zip", "u/1002/secret.zip", base + "hz/../../1002/y.zip"},
       testsupport::Fault::extraKeys({base + "other/x.zip", "u/1002/secret.zip"}),
       {"Skip the key [u/1001/other/x.zip] in the bucket [bkt], it does not begin with the listed prefix [u/1001/hz/]",
        "Skip the key [u/1002/secret.zip] in the bucket [bkt], it does not begin with the listed prefix [u/1001/hz/]",
        "Skip the key [u/1001/hz/../../1002/y.zip] in the bucket [bkt], its \".\" or \"..\" segments lead out of the "
        "listed prefix [u/1001/hz/]"}},
      {"file-system bucket",
       true,
       {base + "other/x.zip", "u/1002/secret.zip"},
       testsupport::Fault::extraKeys({"u/1002/secret.zip"}, {base + "other/", base + "hz/../"}),
       {"Skip the key [u/1002/secret.zip] in the bucket [bkt], it does not begin with the listed prefix [u/1001/hz/]",
        "Skip the folder [u/1001/other/] in the bucket [bkt], it does not lie below the listed prefix [u/1001/hz/]",
        "Skip the folder [u/1001/hz/../] in the bucket [bkt], its \".\" or \"..\" segments lead out of the listed "
        "prefix [u/1001/hz/]"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    plantListing(c.fileSystem, {"hz/a.zip", "hz/sub/b.zip"}, c.storedOutside, c.fault);
    Outcome o = program.run({"rm", "-r", "-f", "oss://hz/", "-o=" + reports});
    fyr().clearFaults();
    // Skipped keys are no failed items, so the run still ends with 0.
    EXPECT_EQ(o.exitCode, 0) << o.output;
    // Reading the data back shows that the object is still there and still has its first content.
    for (const auto& k : c.storedOutside) EXPECT_EQ(fyr().objectData(kBucket, k), "outside") << k;
    EXPECT_FALSE(object("hz/a.zip"));
    EXPECT_FALSE(object("hz/sub/b.zip"));
    EXPECT_EQ(objtest::actionsNaming(fyr().requestLog(), {"other", "1002", ".."}), std::vector<std::string>{});
    for (const auto& w : c.warnings) EXPECT_TRUE(objtest::loggedAt(program.toolLog(), "WARN", w)) << w;
  }
}

// A delete whose report cannot be written ends non-zero, its work done.
TEST_F(Rm, AReportThatCannotBeWrittenIsAnError) {
  // The batch is held up at its listing and the single delete at its DELETE, so in both cases the
  // reports exist before the work is finished.
  struct Case {
    std::vector<std::string> args;
    testsupport::Fault slow;  // keeps the run going until the reports are closed to writes
  } cases[] = {
      {{"rm", "-r", "-f", "oss://q/"}, testsupport::Fault::stall(1).method("GET").query("prefix=")},
      {{"rm", "-f", "-fr", "oss://q/a"}, testsupport::Fault::stall(1).method("DELETE")},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    for (const char* k : {"q/a", "q/b"}) put(k);
    // The options become part of the folder name, "reports-r-f" and "reports-f-fr", so the second
    // case does not find the first one's reports.
    const std::string out = dir.file("reports" + c.args[1] + c.args[2]);
    c.args.push_back("-o=" + out);
    fyr().addFault(c.slow);
    Outcome o = program.run(c.args, nullptr, cptest::CpProgram::filesFullOnceReportsExist(out));
    fyr().clearFaults();
    EXPECT_EQ(o.exitCode, 6) << o.output;
    EXPECT_NE(o.output.find("Error: Cannot write the report file [" + out + "/"), std::string::npos) << o.output;
    // The object is gone although the exit status is 6: the error concerns the report and does not
    // undo the delete.
    EXPECT_FALSE(object("q/a"));
  }
}

class RmFolders : public Rm {
 protected:
  // The base SetUp runs first, then its bucket is replaced by one with the file-system feature,
  // where a folder that still holds something cannot be deleted.
  void SetUp() override {
    Rm::SetUp();
    fyr().reset();
    fyr().createBucket(kBucket, true);
  }
  // Position of key among the deletions (-1 when it was not deleted).
  static long at(const std::vector<std::string>& order, const std::string& key) {
    auto it = std::find(order.begin(), order.end(), key);
    return it == order.end() ? -1 : it - order.begin();
  }
};

TEST_F(RmFolders, ChildrenGoBeforeTheirFolder) {
  for (const char* k : {"d/", "d/a", "d/s/", "d/s/b", "d/s/t/", "d/s/t/c", "e/f"}) put(k);
  Outcome o = program.run({"rm", "-r", "-f", "oss://d/", "-o=" + reports});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  std::string d = std::string(kBase) + "d/";
  auto order = deletedKeys();
  // at() gives -1 for a key that was not deleted, and -1 would pass as "earlier" in the
  // comparisons below. Six deletions for the six keys under d/ are therefore required first.
  ASSERT_EQ(order.size(), 6u) << testing::PrintToString(order);
  EXPECT_LT(at(order, d + "s/t/c"), at(order, d + "s/t/"));
  EXPECT_LT(at(order, d + "s/t/"), at(order, d + "s/"));
  EXPECT_LT(at(order, d + "s/b"), at(order, d + "s/"));
  EXPECT_LT(at(order, d + "s/"), at(order, d));
  EXPECT_LT(at(order, d + "a"), at(order, d));
  EXPECT_EQ(order.back(), d);
  // Only "e/f" was stored; the file-system bucket made the folder "e/" for it.
  EXPECT_EQ(userKeys(), (std::vector<std::string>{"e/", "e/f"}));
  EXPECT_EQ(succeedRecords().size(), 6u);
  // The delimiter makes each listing stop at one level, so the tree is walked folder by folder.
  for (const auto& r : listings()) EXPECT_EQ(r.queryParam("delimiter"), "/");
}

TEST_F(RmFolders, AFolderThatStillHoldsAnObjectIsAFailedItem) {
  for (const char* k : {"d/", "d/a", "d/s/", "d/s/b"}) put(k);
  // Two answers serve four keys because folders are deleted without a question. A question for a
  // folder would meet the end of input, which is a no, and the folder would never be refused.
  std::string answers = "y\nn\n";  // d/a yes, d/s/b no (the folders are listed in either order)
  Outcome o = program.run({"rm", "-r", "oss://d/", "-o=" + reports}, &answers);
  EXPECT_EQ(o.exitCode, 8) << o.output;
  auto failed = cptest::reportRecords(reports, "failed");
  int refused = 0;
  for (const auto& l : failed) refused += l.find("error code [DirectoryNotEmpty]") != std::string::npos ? 1 : 0;
  // d/s/ is refused because d/s/b stays, and d/ is refused because d/s/ stays. Those three keys
  // are what is left.
  EXPECT_EQ(refused, 2) << testing::PrintToString(failed);
  EXPECT_EQ(userKeys().size(), 3u) << testing::PrintToString(userKeys());
}

TEST_F(RmFolders, AnUnknownFileSystemStatusWalksFolderByFolder) {
  fyr().reset();
  fyr().createBucket(kBucket);
  for (const char* k : {"d/", "d/a"}) put(k);
  // The bucket has no file-system feature, but the HEAD that would tell is refused. The anchored
  // path limits the fault to the bucket, so a HEAD of an object is not touched.
  fyr().addFault(testsupport::Fault::status(403).method("HEAD").path("^/bkt$"));
  Outcome o = program.run({"rm", "-r", "-f", "oss://d/", "-o=" + reports});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  EXPECT_TRUE(requests("POST").empty()) << "no batch request";
  // With the type unknown, the order that a file-system bucket needs is kept: d/a first, its
  // folder last.
  EXPECT_EQ(deletedKeys().back(), std::string(kBase) + "d/");
}

// A tree of 20,000 folders goes on a fixed number of threads: the child samples its own thread
// count (/proc/self/status) while it runs and keeps the largest in a file.
TEST_F(RmFolders, ATreeOfTwentyThousandFoldersRunsOnBoundedThreads) {
  std::vector<std::string> keys;
  // 20 folders with 1000 subfolders each give 20,000 keys. Together with the 20 parents and t/
  // itself that makes the 20,021 deletions expected below.
  for (int top = 0; top < 20; ++top) {
    for (int leaf = 0; leaf < 1000; ++leaf) {
      keys.push_back(std::string(kBase) + "t/" + std::to_string(top) + "/" + std::to_string(leaf) + "/");
    }
  }
  fyr().putEmptyObjects(kBucket, keys);
  const std::string peakFile = dir.file("peak-threads");
  auto sample = [peakFile] {
    // The thread is detached and loops until the process ends, so it holds its own copy of the
    // file name.
    std::thread([peakFile] {
      long peak = 0;
      for (;;) {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line)) {
          // "Threads:" is eight characters long, and stol skips the blank space before the number.
          if (line.rfind("Threads:", 0) == 0 && std::stol(line.substr(8)) > peak) {
            peak = std::stol(line.substr(8));
            // The temporary stream is closed at the end of the statement, so the newest peak is in
            // the file however suddenly the process ends.
            std::ofstream(peakFile) << peak;
          }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }).detach();
  };
  Outcome o = program.run({"rm", "-r", "-f", "oss://t/", "-o=" + reports}, nullptr, sample);
  ASSERT_EQ(o.exitCode, 0) << o.output.substr(0, 3000);
  EXPECT_NE(o.output.find("Succeed count is:   20021"), std::string::npos) << o.output.substr(0, 3000);
  EXPECT_TRUE(userKeys().empty());
  // One listing worker per processor, the delete pool's workers, its dispatcher, the sampler,
  // the main thread and the log writers.
  const long bound = static_cast<long>(std::thread::hardware_concurrency()) + 5 + 16;
  long peak = std::stol(testfiles::read(peakFile));
  EXPECT_LE(peak, bound);
  // The main thread and the sampler already make two, so a smaller peak would mean that nothing
  // useful was sampled.
  EXPECT_GT(peak, 1);
}

}  // namespace
