// The batch driver (pool, end records, the batch's result) and rm's chooser between the bucket,
// one object and a prefix, against the service stand-in.

#include "command/task/recursive.h"

#include <gtest/gtest.h>

#include "assist/exit_codes.h"
#include "capture.h"
#include "command/core/console.h"
#include "files.h"
#include "task_fixture.h"

namespace {

// The smallest command that can drive a batch: it adds nothing to recursiveCommand but a key, set
// in the constructor and so in place before the tests call init().
struct BatchCommand : command::recursiveCommand {
  BatchCommand() { key = "rm"; }
};

class Batch : public tasktest::StandinTask {
 protected:
  // What one batch left behind. The worker count is copied out during the scan, so 0 would mean
  // that the scan never ran.
  struct Run {
    assist::Status result;
    std::string console;
    int64_t workers = 0;
    std::vector<std::string> scanErrors;
  };
  // A batch of `items` jobs, those listed in `failing` failing; the scan ends with scanError.
  Run batch(BatchCommand& cmd, int items, std::set<int> failing, std::optional<std::string> scanError = {}) {
    Run run;
    testcapture::Stdout capture;
    // recursiveAction gets the scan that submits the jobs, a handler for a scan error and a step
    // that records the start. Everything captured by reference here has to outlive the pool's
    // jobs, which the call must therefore finish before it returns.
    run.result = cmd.recursiveAction(
        "bkt", "p/",
        [&](concurrent::Pool& pool, progress::SingleBarChan& bar) {
          run.workers = pool.GetMaxWorkerCnt();
          for (int i = 0; i < items; ++i) {
            // Whether the item succeeds is worked out at submission and stored in the job, so
            // workers never touch the set or the loop variable. The bar is shared by all jobs.
            pool.ExecuteFunc([&bar, ok = !failing.contains(i)] { command::handleResult(ok, bar); });
          }
          // The outcome carries the number of submitted items, which the batch needs besides the
          // jobs' own results.
          command::ScanOutcome out{items, {}};
          // The error is set after the jobs were submitted, as when a listing breaks off partway:
          // work already handed to the pool stays there.
          if (scanError) out.error = assist::fail(*scanError);
          return out;
        },
        [&](const assist::Error& err) { run.scanErrors.push_back(err.text()); },
        [&cmd] { return cmd.booking.recordStart(); }, true);
    run.console = capture.text();
    return run;
  }
};

// Item 4 of 0 to 9 fails, which gives 9 successes and 1 failure. A single failure is enough for
// UncompeletedError, yet the count and metrics lines still have to appear on the console.
TEST_F(Batch, OneFailedItemMakesTheBatchIncompleteAfterItsEndLines) {
  BatchCommand cmd;
  cmd.init();
  // The job count is set after init() and goes directly to the pool; the scan then sees three
  // workers.
  cmd.recursion.jobs = 3;
  auto run = batch(cmd, 10, {4});
  ASSERT_FALSE(run.result);
  EXPECT_TRUE(run.result.error().is(assist::UncompeletedError));
  EXPECT_EQ(run.workers, 3);
  EXPECT_EQ(progress::GetTotalCount(), 10);
  EXPECT_EQ(progress::GetSucceedCount(), 9);
  EXPECT_NE(run.console.find("Succeed count is:   9         Failed count is:    1         \n"), std::string::npos)
      << run.console;
  EXPECT_NE(run.console.find("Metrics [max cost:"), std::string::npos);
}

// A scan that finds nothing is a success with a warning as its only output. A scan that fails
// makes the batch incomplete even though both of its items succeeded.
TEST_F(Batch, NoItemIsNoErrorAndAFailedScanIsHandedOn) {
  BatchCommand cmd;
  cmd.init();
  auto empty = batch(cmd, 0, {});
  EXPECT_TRUE(empty.result);
  EXPECT_EQ(empty.console, "Warn: No task to run\n");

  // The progress counters are shared by the whole process, so the second batch starts from reset
  // ones to make the count of 2 below exact.
  tasktest::resetCounters();
  auto broken = batch(cmd, 2, {}, "listing failed");
  ASSERT_FALSE(broken.result);
  // The scan's own text reaches only the error handler; the batch itself returns the general
  // UncompeletedError.
  EXPECT_TRUE(broken.result.error().is(assist::UncompeletedError));
  EXPECT_EQ(broken.scanErrors, (std::vector<std::string>{"listing failed"}));
  EXPECT_EQ(progress::GetSucceedCount(), 2);  // the items submitted before the failure still ran
}

// Text that is empty or not a number falls back to 5 workers, and numbers below 1 are raised to 1.
// So "x" gives 5 but "-3" gives 1.
TEST_F(Batch, WithoutJobsTheConfiguredDefaultDecidesTheWorkers) {
  struct Case {
    std::string defaultJobs;
    int64_t workers;
  };
  const Case cases[] = {{"", 5}, {"x", 5}, {"0", 1}, {"-3", 1}, {"7", 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.defaultJobs);
    command::configMap["defaultJobs"] = c.defaultJobs;
    BatchCommand cmd;
    cmd.init();
    auto run = batch(cmd, 1, {});
    EXPECT_EQ(run.workers, c.workers);
    // The number settled on is also written back to the command, so later readers of
    // recursion.jobs see the real worker count instead of an unset value.
    EXPECT_EQ(cmd.recursion.jobs, c.workers);
  }
}

class Choose : public tasktest::BucketTask {
 protected:
  // The steps are texts in call order, so one comparison checks which callbacks ran, with which
  // arguments, and in which sequence.
  struct Outcome {
    assist::Status result;
    std::vector<std::string> steps;
    std::string console;
  };
  // Runs the chooser on words with every step recorded; the confirmation answers `answer`.
  Outcome choose(const std::vector<std::string>& words, bool answer = true, bool force = false,
                 bool withBucketAction = true, bool preCheckPasses = true) {
    BatchCommand cmd;
    cmd.init();
    // The output folder lies inside the test's own directory, where tests can check whether
    // reports were made at all.
    cmd.outDir = dir.file("out");
    cmd.useClient(command::fyrClient());
    auto fs = tasktest::giveWords(cmd, words);
    // Assigned after the words are given, so the parameter has the last say on forcing, whatever
    // the words contain.
    cmd.recursion.force = force;
    Outcome out;
    testcapture::Stdout capture;
    // The callbacks are, in order: pre-check, bucket action, confirmation, single object,
    // recursion and start of the reports. Each records its step before it answers, so a refusal
    // shows up in the steps as well.
    out.result = cmd.chooseAction(
        [&](const std::string& k) {
          out.steps.push_back("precheck " + k);
          return preCheckPasses;
        },
        withBucketAction ? command::recursiveCommand::BucketAction([&](const std::string& b) -> assist::Status {
          out.steps.push_back("bucket " + b);
          return {};
        })
                         : nullptr,
        [&](const std::string& b, const std::string& k) {
          out.steps.push_back("confirm " + b + " " + k);
          return answer;
        },
        [&](const std::string& b, const std::string& k, int mode) -> assist::Status {
          // The mode is kept in the step text because it shows how the object was run: 0 for a
          // plain call, 1 once a start step has opened the booking.
          out.steps.push_back("single " + b + " " + k + " " + std::to_string(mode));
          // This line also runs in mode 0, without a start step before it, so the logger has to be
          // usable as soon as init() is done.
          cmd.booking.succeedLogger->doRecord("deleted " + k);
          // The key "bad" is the one way to make the single action fail.
          if (k == "bad") return assist::fail("refused");
          return {};
        },
        [&](const std::string& b, const std::string& p) -> assist::Status {
          // Noting whether a task id exists shows that the reports were opened before the
          // recursive action began.
          out.steps.push_back("recursive " + b + " " + p + " task " + (cmd.getTaskId().empty() ? "none" : "set"));
          return {};
        },
        [&] {
          out.steps.push_back("start");
          return cmd.booking.recordStart();
        });
    out.console = capture.text();
    return out;
  }
};

TEST_F(Choose, EachShapeOfCommandLineRunsItsAction) {
  struct Case {
    std::vector<std::string> words;
    bool answer, force, bucketAction;
    std::vector<std::string> steps;
    bool ok;
  };
  // Without a key, the bucket action runs if there is one; otherwise the call goes on as a single
  // object with an empty key. Declining the confirmation ends the command without an error and
  // without a "single" step. Forcing skips the question, and with -r the chooser does not ask at
  // all.
  const Case cases[] = {
      {{"oss://"}, true, false, true, {"precheck ", "bucket bkt"}, true},
      {{"oss://"}, true, false, false, {"precheck ", "confirm bkt ", "single bkt  0"}, true},
      {{"oss://a.zip"}, false, false, true, {"precheck a.zip", "confirm bkt a.zip"}, true},
      {{"oss://a.zip"}, true, false, true, {"precheck a.zip", "confirm bkt a.zip", "single bkt a.zip 0"}, true},
      {{"oss://a.zip"}, false, true, true, {"precheck a.zip", "single bkt a.zip 0"}, true},
      {{"oss://bad"}, true, true, true, {"precheck bad", "single bkt bad 0"}, false},
      {{"oss://p/", "-r"}, true, false, true, {"precheck p/", "recursive bkt p/ task set"}, true},
      {{"oss://", "-r"}, true, false, true, {"precheck ", "recursive bkt  task set"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    // Each row starts from fresh counters, because the steps of earlier rows may have counted in
    // the same process.
    tasktest::resetCounters();
    auto out = choose(c.words, c.answer, c.force, c.bucketAction);
    EXPECT_EQ(out.steps, c.steps);
    EXPECT_EQ(out.result.has_value(), c.ok);
  }
}

// With -fr, one object is handled like a small task: the start is recorded before the action, the
// action gets mode 1, and its result goes into the progress counters.
TEST_F(Choose, WithReportsASingleObjectIsBookedAndRecorded) {
  auto out = choose({"oss://a.zip", "-fr"}, true, true);
  ASSERT_TRUE(out.result);
  EXPECT_EQ(out.steps, (std::vector<std::string>{"precheck a.zip", "start", "single bkt a.zip 1"}));
  EXPECT_EQ(progress::GetSucceedCount(), 1);
  // Only the succeeded report stays (no warning report is made); it holds start, item and end.
  EXPECT_EQ(tasktest::listFolder(dir.file("out")).size(), 1u);
  auto lines = tasktest::records(tasktest::reportOf(dir.file("out"), "succeed"));
  // Unlike a batch report, this one has no count line before the end: four lines in all, with the
  // item third.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(lines[0].starts_with("Start at "));
  EXPECT_EQ(lines[2], "deleted a.zip");
  EXPECT_TRUE(lines[3].starts_with("End at "));
  EXPECT_NE(out.console.find("\nTask id is: "), std::string::npos) << out.console;

  tasktest::resetCounters();
  auto bad = choose({"oss://bad", "-fr"}, true, true);
  ASSERT_FALSE(bad.result);
  // The single action's own error comes back unchanged, where a batch would replace it with
  // UncompeletedError.
  EXPECT_EQ(bad.result.error().text(), "refused");
  EXPECT_EQ(progress::GetFailedCount(), 1);
}

// A malformed URL and a refused pre-check both give InvalidArgsError, but only the first prints a
// message here; the pre-check is left to explain itself.
TEST_F(Choose, RefusalsBeforeAnyActionRuns) {
  struct Case {
    std::vector<std::string> words;
    bool preCheck;
    const assist::Sentinel* error;
    std::string console;
  };
  const Case cases[] = {
      {{"dir/a.zip"}, true, &assist::InvalidArgsError, "Error: cloud_url [dir/a.zip] is not in well format\n"},
      {{"oss://a.zip"}, false, &assist::InvalidArgsError, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    auto out = choose(c.words, true, false, true, c.preCheck);
    ASSERT_FALSE(out.result);
    EXPECT_TRUE(out.result.error().is(*c.error));
    EXPECT_EQ(out.console, c.console);
    // The loop accepts an empty list of steps too: what counts is that no confirmation, action or
    // start has run.
    for (const auto& s : out.steps) EXPECT_TRUE(s.starts_with("precheck")) << s;
  }
  // A bucket that cannot be confirmed stops -fr and -r before any report is opened.
  command::configMap["bucketName"] = "missing";
  for (std::string option : {"-fr", "-r"}) {
    SCOPED_TRACE(option);
    auto out = choose({"oss://a.zip", option}, true, true);
    ASSERT_FALSE(out.result);
    EXPECT_TRUE(out.result.error().is(assist::CheckBucketStatusError));
    EXPECT_TRUE(out.console.starts_with("Error: Check the status of bucket [missing] failed, ")) << out.console;
    // No mode bits can be read for the folder, so the bucket check came before the output
    // directory was created.
    EXPECT_EQ(testfiles::mode(dir.file("out")), -1);
  }
}

// The filters of a listing see a key as the user writes it: without the account's base path at
// its front (only there); a folder key meets them only with -mf.
TEST(ListingFilters, PatternsSeeTheKeyWithoutTheHiddenBasePath) {
  struct Case {
    std::string include, exclude;
    bool mf;
    std::string key, base;
    bool passes;
  };
  // A pattern has to match the whole remaining key: "temp/test" excludes "u/1001/temp/test", seen
  // as "temp/test", but not "temp/test2/a". The base is cut only at the front, so "dir/u/1001/x"
  // keeps its middle. Without matchFolder even the exclude "*" lets "temp/sub/" through. A key
  // that lacks the base is compared as it is, as in the last row.
  const Case cases[] = {
      {"", "temp/test", false, "u/1001/temp/test", "u/1001/", false},
      {"", "temp/test", false, "u/1001/temp/test2/a", "u/1001/", true},
      {"", "u/1001/temp/test", false, "u/1001/temp/test", "u/1001/", true},
      {"temp/*", "", false, "u/1001/temp/ä b/ünï cödé.zip", "u/1001/", true},
      {"temp/*", "", false, "u/1001/other/temp/x", "u/1001/", false},
      {"*.zip", "", false, "u/1001/a/b.zip", "u/1001/", true},
      {"dir/u/1001/*", "", false, "u/1001/dir/u/1001/x", "u/1001/", true},
      {"", "*", false, "u/1001/temp/sub/", "u/1001/", true},
      {"", "temp/sub/", true, "u/1001/temp/sub/", "u/1001/", false},
      {"", "temp/sub/", true, "u/1001/temp/sub/x", "u/1001/", true},
      {"", "temp/test", false, "temp/test", "", false},
      {"", "temp/test", false, "temp/test", "u/1001/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.include + " | " + c.exclude + " | " + c.key);
    BatchCommand cmd;
    cmd.init();
    cmd.filters.include = c.include;
    cmd.filters.exclude = c.exclude;
    cmd.recursion.matchFolder = c.mf;
    // Both patterns have to be accepted before the filter is asked, so that a rejected pattern
    // stops the test here and does not pass for a wrong filter answer.
    ASSERT_TRUE(cmd.filters.checkInclude());
    ASSERT_TRUE(cmd.filters.checkExclude());
    EXPECT_EQ(cmd.passesListingFilters(c.key, {}, c.base), c.passes);
  }
}

}  // namespace
