// The recovery of a task from its failed report files, which no option selects: the real program
// in a child whose cp has rec set. A batch copy with three failing objects is recovered with
// exactly those three copies; the questions; report files that may not be trusted, task ids
// without reports, and reports of which no line is understood.

#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "cp_program.h"
#include "files.h"

namespace {

using cptest::anyLineHas;
using cptest::kBase;
using cptest::kBucket;
using cptest::Outcome;
using testsupport::Fault;

class CpRecover : public cptest::CpStandinSuite {
 protected:
  std::string reports() const { return program.dir().file("reports"); }
  // The id a run printed in its "Task id is: %s" line (empty when none).
  static std::string taskIdOf(const Outcome& o) {
    std::smatch m;
    static const std::regex line("Task id is: ([0-9a-f-]+)");
    return std::regex_search(o.output, m, line) ? m[1].str() : "";
  }
  Outcome recover(const std::string& id, std::vector<std::string> more = {}, const std::string* stdinText = nullptr) {
    std::vector<std::string> args = {"-o=" + reports()};
    args.insert(args.end(), more.begin(), more.end());
    return program.cpWith(args, [id](command::cpCommand& c) { c.rec = id; }, {}, stdinText);
  }
  // The keys of the copy requests (server-side copies) the destination received.
  std::multiset<std::string> copiedKeys() {
    std::multiset<std::string> out;
    for (const auto& r : fyr().requestLog()) {
      if (r.method == "PUT" && r.header("x-amz-copy-source")) out.insert(r.path);
    }
    return out;
  }
  // A batch copy of five objects whose three "bad" ones fail; the task's id.
  std::string failedBatch() {
    for (const char* name : {"a.zip", "bad1.zip", "b.zip", "bad2.zip", "bad3.zip"}) put(std::string("src/") + name, name);
    fyr().addFault(Fault::status(500).method("PUT").header("x-amz-copy-source").path("bad").times(0));
    Outcome first = program.cp({"oss://src/", "oss://dst/", "-r", "-f", "-o=" + reports()});
    EXPECT_EQ(first.exitCode, 8) << first.output;
    fyr().clearFaults();
    settleLog();
    fyr().clearLog();
    return taskIdOf(first);
  }
};

TEST_F(CpRecover, RerunsExactlyTheThreeFailedItems) {
  const std::string id = failedBatch();
  ASSERT_FALSE(id.empty());
  for (const char* name : {"bad1.zip", "bad2.zip", "bad3.zip"}) EXPECT_FALSE(object(std::string("dst/src/") + name));

  Outcome o = recover(id, {"-f"});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  const std::string head = "/" + std::string(kBucket) + "/u%2F1001%2Fdst%2Fsrc%2F";
  EXPECT_EQ(copiedKeys(), (std::multiset<std::string>{head + "bad1.zip", head + "bad2.zip", head + "bad3.zip"}));
  for (const char* name : {"bad1.zip", "bad2.zip", "bad3.zip"}) {
    EXPECT_EQ(object(std::string("dst/src/") + name), name);
  }
  // A new task: its own id and reports, the earlier ones left as they were.
  const std::string again = taskIdOf(o);
  EXPECT_FALSE(again.empty());
  EXPECT_NE(again, id);
  int succeedReports = 0;
  for (const auto& e : std::filesystem::directory_iterator(reports())) {
    succeedReports += e.path().filename().string().find("succeed_report") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(succeedReports, 2);
}

// The filters of a recovery see each key as the user writes it, copies and downloads alike.
TEST_F(CpRecover, FiltersSeeTheKeysAsTheUserWritesThem) {
  const std::string id = failedBatch();
  Outcome o = recover(id, {"-f", "-exclude=src/bad2.zip"});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  const std::string head = "/" + std::string(kBucket) + "/u%2F1001%2Fdst%2Fsrc%2F";
  EXPECT_EQ(copiedKeys(), (std::multiset<std::string>{head + "bad1.zip", head + "bad3.zip"}));

  std::filesystem::create_directories(reports() + "/by-hand");
  put("d/ü b.zip", "one");
  put("d/c.bin", "two");
  const std::string one = program.dir().file("one.zip");
  const std::string two = program.dir().file("two.bin");
  const std::string report = reports() + "/by-hand/cp_failed_report_20260101_task-8.txt";
  testfiles::write(report, "2026-01-01T00:00:00Z n/a, oss://d/ü b.zip --> " + one +
                               ", n/a, n/a, n/a, error message [x], n/a\n"
                               "2026-01-01T00:00:00Z n/a, oss://d/c.bin --> " + two +
                               ", n/a, n/a, n/a, error message [x], n/a\n");
  ASSERT_EQ(::chmod(report.c_str(), 0600), 0);
  o = recover("task-8", {"-f", "-include=d/*.zip"});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  EXPECT_EQ(testfiles::read(one), "one");
  EXPECT_FALSE(std::filesystem::exists(two));
}

TEST_F(CpRecover, AsksForEachItemWithoutForce) {
  const std::string id = failedBatch();
  const std::string answers = "n\ny\nn\n";
  Outcome o = recover(id, {}, &answers);
  ASSERT_EQ(o.exitCode, 0) << o.output;
  auto out = testfiles::lines(o.output);
  int asked = 0;
  for (const auto& l : out) asked += l.find("Do you want copy object [src/bad") != std::string::npos ? 1 : 0;
  EXPECT_EQ(asked, 3) << o.output;
  EXPECT_EQ(copiedKeys().size(), 1u);
}

TEST_F(CpRecover, RefusesReportsItCannotTrustOrUnderstand) {
  // No report of that task.
  std::filesystem::create_directories(reports());
  Outcome none = recover("0000-no-such-task");
  EXPECT_EQ(none.exitCode, 2) << none.output;
  EXPECT_TRUE(anyLineHas(testfiles::lines(none.output),
                         "Error: Cannot find any failed-record file for task id [0000-no-such-task]!"));

  // A report others may write is not read.
  const std::string id = failedBatch();
  std::string file;
  for (const auto& e : std::filesystem::directory_iterator(reports())) {
    if (e.path().filename().string().find("failed_report") != std::string::npos) file = e.path().string();
  }
  ASSERT_FALSE(file.empty());
  ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
  Outcome writable = recover(id, {"-f"});
  EXPECT_EQ(writable.exitCode, 2) << writable.output;
  EXPECT_TRUE(anyLineHas(testfiles::lines(writable.output), "it can be written by other users")) << writable.output;
  EXPECT_TRUE(copiedKeys().empty());

  // A report of which no line names an item: said so, and no success.
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  testfiles::write(file, "2026-01-01T00:00:00Z [src size, src --> dst, cost(ms)]\n2026-01-01T00:00:00Z no item here\n");
  Outcome unknown = recover(id, {"-f"});
  EXPECT_EQ(unknown.exitCode, 2) << unknown.output;
  EXPECT_TRUE(anyLineHas(testfiles::lines(unknown.output), "can be recognised")) << unknown.output;
}

TEST_F(CpRecover, UploadsAndDownloadsInBothCloudForms) {
  // A failed report written by hand: an upload in the stored form, a download in the user's form.
  std::filesystem::create_directories(reports() + "/sub");
  const std::string local = program.dir().file("up.zip");
  testfiles::write(local, "upload me");
  put("obj.zip", "download me");
  const std::string target = program.dir().file("down.zip");
  const std::string report = reports() + "/sub/cp_failed_report_20260101_task-7.txt";
  testfiles::write(report, "2026-01-01T00:00:00Z n/a, " + local + " --> fyr://" + kBucket + "/" + kBase +
                               "in/up.zip, n/a, n/a, n/a, error message [x], n/a\n"
                               "2026-01-01T00:00:00Z n/a, oss://obj.zip --> " + target +
                               ", n/a, n/a, n/a, error message [x], n/a\n");
  ASSERT_EQ(::chmod(report.c_str(), 0600), 0);
  Outcome o = recover("task-7", {"-f"});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  EXPECT_EQ(object("in/up.zip"), "upload me");
  EXPECT_EQ(testfiles::read(target), "download me");
}

}  // namespace
