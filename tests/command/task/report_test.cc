// The task of batch commands: one timed item, the report files of a small batch against the
// service stand-in (read once the writers are closed), and a batch as its own process. The
// booking's own rules are in item_booking_test.cc.

#include "command/task/report.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <latch>
#include <random>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "assist/exit_codes.h"
#include "capture.h"
#include "child.h"
#include "command/core/console.h"
#include "command/task/item_step.h"
#include "command/task/recursive.h"
#include "files.h"
#include "fyr/client_test_clock.h"
#include "fyr/trait_reader.h"
#include "task_fixture.h"

namespace {

// A bare command for the report tests. Its key "task" is also the start of the report file names
// that are matched further down.
struct TaskCommand : command::recursiveCommand {
  TaskCommand() { key = "task"; }
};

TEST(SimpleAction, ModesDecideWhatIsRecordedCountedAndPrinted) {
  // Time stands still unless a test advances this clock, so costs are exact numbers and not
  // measurements that vary from run to run.
  fyrtest::TestClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)));
  fyrtest::ScopedClock installed(&clock);
  // Running the costs in both orders makes the second item lower the minimum once and raise the
  // maximum once. Either way the booking ends with minimum 10, maximum 20 and total 30.
  for (auto order : {std::vector<int>{10, 20}, std::vector<int>{20, 10}}) {
    // The booking adds up over its items, so each order needs a new command.
    TaskCommand cmd;
    std::vector<std::string> steps;
    for (int ms : order) {
      bool ok = command::simpleAction(
          cmd.booking, command::PrintMode::kBatchJob, [&] { steps.push_back("abort"); },
          [&]() -> assist::Status {
            // Advancing the clock inside the action makes it appear to take exactly ms
            // milliseconds, which is the cost passed to the record callback.
            clock.advance(std::chrono::milliseconds(ms));
            return {};
          },
          [&](int64_t cost, const assist::Status&) { steps.push_back("record " + std::to_string(cost)); },
          [&](int64_t, const assist::Status&) { steps.push_back("print"); });
      EXPECT_TRUE(ok);
    }
    // The print callback never shows up: a batch item is only recorded.
    EXPECT_EQ(steps, (std::vector<std::string>{"record " + std::to_string(order[0]), "record " + std::to_string(order[1])}));
    EXPECT_EQ(cmd.booking.minCost.load(), 10);
    EXPECT_EQ(cmd.booking.maxCost.load(), 20);
    EXPECT_EQ(cmd.booking.totalCost.load(), 30);
  }

  // mode is the number behind PrintMode: 0 prints, 1 records and prints, 2 is a batch item that
  // only records.
  struct Case {
    int mode;
    bool aborted;
    bool fails;
    std::vector<std::string> steps;
    bool result;
  };
  const Case cases[] = {
      {0, false, false, {"run", "print"}, true},
      {1, false, true, {"run", "record", "print"}, false},
      {2, false, true, {"run", "record"}, false},
      {2, true, false, {"abort"}, false},
      {0, true, false, {"run", "print"}, true},  // the abort flag only stops batch items
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    TaskCommand cmd;
    // The flag is set before the call, so an aborted batch item must not reach "run" at all; its
    // result is false, although nothing failed.
    if (c.aborted) cmd.booking.abort.store(1);
    std::vector<std::string> steps;
    bool ok = command::simpleAction(
        cmd.booking, static_cast<command::PrintMode>(c.mode), [&] { steps.push_back("abort"); },
        [&]() -> assist::Result<int> {
          steps.push_back("run");
          if (c.fails) return assist::fail("failed");
          return 1;
        },
        [&](int64_t, const assist::Result<int>&) { steps.push_back("record"); },
        [&](int64_t, const assist::Result<int>&) { steps.push_back("print"); });
    EXPECT_EQ(steps, c.steps);
    EXPECT_EQ(ok, c.result);
    // The clock does not move here, so the total is 0 whether or not the item was booked and
    // cannot tell the two apart.
    EXPECT_EQ(cmd.booking.totalCost.load(), 0);
    // The maximum can: it starts at -1 and becomes 0 once an item with cost 0 is booked. Only mode
    // 2 without an abort does that.
    EXPECT_EQ(cmd.booking.maxCost.load(), c.mode == 2 && !c.aborted ? 0 : -1);
  }
}

class ReportFiles : public tasktest::StandinTask {
 protected:
  // A batch that uploads one small object per key through fyrClient and books it; the header
  // and item lines follow the form of a command's own report lines.
  struct Outcome {
    assist::Status result;
    std::string console;
    std::string taskId;
  };
  // Opens the reports, runs the batch and closes the reports again, so tests read finished files.
  // If opening fails, the result holds that error and no item is started.
  Outcome runBatch(TaskCommand& cmd, const std::vector<std::string>& keys) {
    cmd.outDir = dir.file("out");
    Outcome out;
    testcapture::Stdout capture;
    if (auto opened = cmd.openTaskReports(true); !opened) {
      out.result = opened;
      out.console = capture.text();
      return out;
    }
    {
      // The inner block ends the life of this object before the console text is taken, so anything
      // printed while the reports close is still captured.
      command::ReportsOpen closeAtEnd(cmd.booking);
      out.taskId = cmd.getTaskId();
      out.result = cmd.recursiveAction(
          "bkt", "", [&](concurrent::Pool& pool, progress::SingleBarChan& bar) {
            for (const auto& k : keys) {
              // The key is copied into the job, while cmd and bar are references to objects that
              // outlive the batch.
              pool.ExecuteFunc([&cmd, &bar, k] {
                std::string body = "data of " + k;
                // Body and reader are locals of the job and the input only points to the reader,
                // so both have to stay in place until PutObject returns.
                fyr::MemoryReader reader(body);
                fyr::PutObjectInput in;
                in.Bucket = "bkt";
                in.Key = k;
                in.ContentLength = static_cast<int64_t>(body.size());
                in.Body = &reader;
                auto put = (*command::storageClient())->PutObject(&in);
                if (put) {
                  cmd.booking.succeedLogger->doRecord("fyr://bkt/" + k + ", " + put->ETag);
                } else {
                  // checkAbort is given the error together with the upload's list of abort
                  // statuses, and returns the status and code that go into the failed line.
                  auto info = cmd.booking.checkAbort(put.error(), command::kAbortStatusesUpload);
                  cmd.booking.failedLogger->doRecord("fyr://bkt/" + k + ", " + std::to_string(info.status) + ", " + info.code);
                }
                // Called for both outcomes, after the record was handed to its logger. Skipping it
                // for a failed upload would leave that item out of the counts.
                command::handleResult(put.has_value(), bar);
              });
            }
            return command::ScanOutcome{static_cast<int64_t>(keys.size()), {}};
          },
          nullptr,
          [&cmd] {
            // The headers go in before recordStart(), which is why a report opens with its header
            // and has "Start at" on the second line.
            cmd.booking.succeedLogger->doRecord("[key], [etag]");
            cmd.booking.failedLogger->doRecord("[key], [status], [code]");
            return cmd.booking.recordStart();
          },
          true);
    }
    out.console = capture.text();
    return out;
  }

  std::string reportOf(const std::string& kind) { return tasktest::reportOf(dir.file("out"), kind); }
};

TEST_F(ReportFiles, ASuccessfulBatchKeepsOnlyTheSucceededReport) {
  standin().createBucket("bkt");
  TaskCommand cmd;
  cmd.init();
  auto out = runBatch(cmd, {"a.zip", "b.zip", "c.zip"});
  ASSERT_TRUE(out.result) << out.result.error().text();

  auto names = tasktest::listFolder(dir.file("out"));
  // The failed and warning reports held no items and are gone. The remaining name carries a
  // 14-digit number and the task id.
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(std::regex_match(names[0], std::regex("task_succeed_report_[0-9]{14}_" + out.taskId + "\\.txt")))
      << names[0];
  EXPECT_EQ(testfiles::mode(dir.file("out") + "/" + names[0]), 0640);
  EXPECT_EQ(testfiles::mode(dir.file("out")), 0750);

  auto lines = tasktest::records(reportOf("succeed"));
  // Eight lines: header, start, an empty line, three items, the count and the end.
  ASSERT_EQ(lines.size(), 8u) << reportOf("succeed");
  EXPECT_EQ(lines[0], "[key], [etag]");
  EXPECT_TRUE(std::regex_match(lines[1], std::regex("Start at \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d(\\.\\d+)? \\+0000 UTC")))
      << lines[1];
  EXPECT_EQ(lines[2], "");
  std::vector<std::string> items(lines.begin() + 3, lines.begin() + 6);
  // Uploads run on several workers and may be recorded in any order, so the items are sorted
  // before they are compared by position.
  std::sort(items.begin(), items.end());
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(items[i].starts_with("fyr://bkt/" + std::string(1, char('a' + i)) + ".zip, \""));
  EXPECT_EQ(lines[6], "Succeed count is: 3/3");
  EXPECT_TRUE(std::regex_match(lines[7], std::regex("End at .* \\+0000 UTC, cost \\[\\d+\\]"))) << lines[7];

  EXPECT_NE(out.console.find("Succeed count is:   3         Failed count is:    0         \n"), std::string::npos)
      << out.console;
  EXPECT_NE(out.console.find("Metrics [max cost:"), std::string::npos);
  // The task id has to be the very last output, after the counts and metrics.
  EXPECT_TRUE(out.console.ends_with("\nTask id is: " + out.taskId + "\n")) << out.console;
}

TEST_F(ReportFiles, AFailedItemGoesToTheFailedReportAndTheBatchIsIncomplete) {
  standin().createBucket("bkt");
  // Only the PUT of b.zip is answered with 403; the dot is escaped because the path is a pattern.
  standin().addFault(testsupport::Fault::status(403).method("PUT").path("b\\.zip"));
  TaskCommand cmd;
  cmd.init();
  auto out = runBatch(cmd, {"a.zip", "b.zip", "c.zip"});
  ASSERT_FALSE(out.result);
  EXPECT_TRUE(out.result.error().is(assist::UncompeletedError));

  auto failed = tasktest::records(reportOf("failed"));
  // Six lines, as there is a single item between the empty line and the count. "1/3" sets the
  // failures against all items of the batch, not against those in this report.
  ASSERT_EQ(failed.size(), 6u) << reportOf("failed");
  EXPECT_EQ(failed[0], "[key], [status], [code]");
  EXPECT_TRUE(failed[1].starts_with("Start at "));
  EXPECT_EQ(failed[2], "");
  EXPECT_EQ(failed[3], "fyr://bkt/b.zip, 403, AccessDenied");
  EXPECT_EQ(failed[4], "Failed count is: 1/3");
  EXPECT_TRUE(failed[5].starts_with("End at "));
  EXPECT_NE(reportOf("succeed").find("Succeed count is: 2/3"), std::string::npos);
  // The helper answers "(none)" for a kind without a file: the warning report was removed while
  // the other two stayed.
  EXPECT_EQ(reportOf("warning"), "(none)");
  EXPECT_EQ(cmd.failedCount, -1);  // the default budget of the test command is 0: spent
}

// No bucket is created, because a batch without keys sends no upload. The reports opened at the
// start disappear again, and neither metrics nor a task id is printed.
TEST_F(ReportFiles, ABatchWithoutItemsLeavesNoReportAndNoTaskId) {
  TaskCommand cmd;
  cmd.init();
  auto out = runBatch(cmd, {});
  ASSERT_TRUE(out.result);
  EXPECT_TRUE(tasktest::listFolder(dir.file("out")).empty());
  EXPECT_NE(out.console.find("Warn: No task to run\n"), std::string::npos) << out.console;
  EXPECT_EQ(out.console.find("Metrics"), std::string::npos);
  EXPECT_EQ(out.console.find("Task id is"), std::string::npos);
}

TEST_F(ReportFiles, WithoutAutomaticCleaningEmptyReportsStay) {
  TaskCommand cmd;
  cmd.init();
  // With cleaning off, all three kinds stay although none holds an item: succeeded, failed and
  // warning.
  cmd.booking.autoCleanRecord = false;
  runBatch(cmd, {});
  EXPECT_EQ(tasktest::listFolder(dir.file("out")).size(), 3u);
}

TEST_F(ReportFiles, AnOutputFolderThatIsAFileStopsTheTaskBeforeItStarts) {
  testfiles::write(dir.file("out"), "x");
  TaskCommand cmd;
  cmd.init();
  // The spaces around the path are deliberate: the message below shows it without them, so the
  // name is trimmed before it is looked up.
  cmd.outDir = "  " + dir.file("out") + " ";
  testcapture::Stdout capture;
  auto st = cmd.openTaskReports(true);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().is(assist::InitializingError));
  EXPECT_EQ(capture.text(), "Error: output directory [" + dir.file("out") + "] is a file\n");
  // The refusal comes before a task id is assigned, so callers can take an empty id as "not
  // started".
  EXPECT_EQ(cmd.getTaskId(), "");
}

// The batch as its own process: the test-only program with the real start-up, exit guard and
// interrupt watcher.
class BatchProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    writeConfig("");
  }
  // Rewrites the whole file, so settings from an earlier call do not linger. Both logs go into the
  // test's directory, and the progress bar is off so that the output can be matched as text.
  void writeConfig(const std::string& extra) {
    testfiles::write(dir.file("config"), "utilLogPath=" + dir.file("tool") + "\nsdkLogPath=" + dir.file("sdk") +
                                             "\nshowProgressBar=false\n" + extra);
  }

  // Runs the program with words; with interrupt, it holds its batch once ready and gets sig.
  // ignored is ignored from the start (as nohup or a shell's trap '' leave it), 0 for none.
  testchild::Outcome run(std::vector<std::string> words, bool interrupt = false, int sig = SIGINT, int ignored = 0) {
    return testchild::run(
        [&] {
          // The program comes first because it is also the path given to execve, which does not
          // search PATH.
          std::vector<std::string> argv = {LUMIRAQ_BATCH_CHILD, "batch", "-o", dir.file("out"), "-cpd", dir.file("cp")};
          if (interrupt) argv.insert(argv.end(), {"-readyfd", std::to_string(testchild::readyFd())});
          argv.insert(argv.end(), words.begin(), words.end());
          // This is the child's entire environment; nothing from the shell that runs the tests can
          // influence the batch.
          std::string env = "LUMIRAQ_TEST_CONFIG=" + dir.file("config");
          std::vector<char*> args;
          // The pointers refer to the strings inside argv, so argv must not change after this
          // loop.
          for (auto& a : argv) args.push_back(a.data());
          args.push_back(nullptr);
          std::vector<char*> envp = {env.data(), nullptr};
          // An ignored signal stays ignored across execve, whereas handlers are reset to the
          // default. That is how the program finds the signal already ignored when it starts.
          if (ignored != 0) ::signal(ignored, SIG_IGN);
          ::execve(args[0], args.data(), envp.data());
          // Reached only if execve fails. _Exit leaves without running the exit handlers inherited
          // from the test program.
          std::_Exit(127);
        },
        [sig](pid_t pid) { ::kill(pid, sig); });
  }

  std::string reportOf(const std::string& kind) { return tasktest::reportOf(dir.file("out"), kind); }

  testsupport::TempDir dir;
};

// Ctrl-C, kill's default signal and a closed terminal alike.
TEST_F(BatchProcess, AnInterruptClosesTheReportsPrintsTheTaskIdAndEndsWith9) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    // Each signal needs an empty output folder, or the reports of the previous round would be
    // counted as well.
    std::filesystem::remove_all(dir.file("out"));
    auto result = run({"-items", "8", "-hold", "3", "-j", "2"}, true, sig);
    EXPECT_EQ(result.exitCode, 9) << result.output;
    std::smatch id;
    // The pattern ends at the end of the output, so nothing may follow the task id. The match is
    // asserted because id[1] is used below.
    ASSERT_TRUE(std::regex_search(result.output, id, std::regex("\nTask id is: ([0-9a-f-]{36})\n$"))) << result.output;

    // All three reports stay (the batch never ended); each name carries the task id, and every
    // line booked before the interrupt reached the file.
    auto names = tasktest::listFolder(dir.file("out"));
    ASSERT_EQ(names.size(), 3u);
    for (const auto& n : names) EXPECT_NE(n.find(id[1].str()), std::string::npos) << n;
    auto lines = tasktest::records(reportOf("succeed"));
    // Header, start, an empty line and the three items booked before the hold. Without the
    // interrupt, a count and an end line would follow.
    ASSERT_EQ(lines.size(), 6u) << reportOf("succeed");
    EXPECT_EQ(lines[0], "[item]");
    EXPECT_TRUE(lines[1].starts_with("Start at "));
    EXPECT_EQ(lines[2], "");
    std::vector<std::string> items(lines.begin() + 3, lines.end());
    // Two workers book the items, so their order in the file is not fixed.
    std::sort(items.begin(), items.end());
    EXPECT_EQ(items, (std::vector<std::string>{"item-0", "item-1", "item-2"}));
    auto failed = tasktest::records(reportOf("failed"));
    ASSERT_EQ(failed.size(), 2u);
    EXPECT_TRUE(failed[0].starts_with("Start at "));
  }
}

// A program started with a signal ignored (nohup, a shell's trap '' or background job) keeps it
// ignored: the batch goes on past it and ends whole with status 0.
TEST_F(BatchProcess, ASignalIgnoredAtStartLeavesTheBatchToFinish) {
  for (int sig : {SIGHUP, SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    std::filesystem::remove_all(dir.file("out"));
    // The same signal is both ignored from the start and sent during the hold, and all five items
    // still have to succeed.
    auto result = run({"-items", "5", "-hold", "2", "-holdms", "300", "-j", "2"}, true, sig, sig);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("Succeed count is:   5         Failed count is:    0"), std::string::npos)
        << result.output;
  }
}

// The program stops with status 9 and prints nothing, not even the task id. The three report files
// do exist, so the interrupt came after they were opened.
TEST_F(BatchProcess, AnInterruptBeforeAnyBookedItemPrintsNoTaskId) {
  auto result = run({"-items", "2"}, true);
  EXPECT_EQ(result.exitCode, 9);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(tasktest::listFolder(dir.file("out")).size(), 3u);
}

TEST_F(BatchProcess, ACompleteBatchEndsWithItsRecordsAndStatus0) {
  auto result = run({"-items", "3"});
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_NE(result.output.find("Succeed count is:   3         Failed count is:    0"), std::string::npos) << result.output;
  EXPECT_TRUE(std::regex_search(result.output, std::regex("\nTask id is: [0-9a-f-]{36}\n$"))) << result.output;
  auto lines = tasktest::records(reportOf("succeed"));
  // Compared with the interrupted run, the count and end lines are present, and the empty failed
  // and warning reports have been removed.
  ASSERT_EQ(lines.size(), 8u) << reportOf("succeed");
  EXPECT_EQ(lines[6], "Succeed count is: 3/3");
  EXPECT_TRUE(lines[7].starts_with("End at "));
  EXPECT_EQ(tasktest::listFolder(dir.file("out")).size(), 1u);
  // The checkpoint directory given with -cpd gets a "download" folder that only its owner may
  // enter.
  EXPECT_EQ(testfiles::mode(dir.file("cp") + "/download"), 0700);
}

TEST_F(BatchProcess, BadTransferOptionsEndWithStatus3BeforeAnyReport) {
  struct Case {
    std::string config;
    std::vector<std::string> words;
    std::string line;
  };
  // One row for the config file and three for the command line. "2021" lacks the second time,
  // "2022-2021" has both but in the wrong order, and "x" already fails while the flags are parsed.
  const Case cases[] = {
      {"defaultPartSize=0\n", {}, "Error: The default part size [0] is in config file is less than 0"},
      {"", {"-timeRange", "2021"}, "Error: The timeRange pattern [2021] is not well-formed, must be time1-time2"},
      {"", {"-timeRange", "2022-2021"},
       "Error: The timeRange pattern [2022-2021] is not well-formed, start time greater than end time."},
      {"", {"-items", "1", "-p", "x"}, "Error: invalid value \"x\" for flag -p: parse error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Written for every row, including those with no extra setting, so the bad part size of the
    // first row does not reach the others.
    writeConfig(c.config);
    auto result = run(c.words);
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_NE(result.output.find(c.line + "\n"), std::string::npos) << result.output;
    // The output folder must not exist: options are checked before any report is opened, so a
    // mistyped command leaves nothing behind there.
    EXPECT_EQ(testfiles::mode(dir.file("out")), -1);
  }
}

}  // namespace
