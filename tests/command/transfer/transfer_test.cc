// The transfer layers: the shared options and their defaults from the configuration, the
// context as the one home of what the engines see, the checkpoint, temporary and archive
// folders, the parameter block, the rate limiter, the URL modes, -meta, parent folder objects,
// bucket checks around the report files, the location comparison and the update tests, against
// the service stand-in.

#include "command/transfer/transfer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "assist/exit_codes.h"
#include "assist/path_util.h"
#include "assist/strings.h"
#include "capture.h"
#include "command/transfer/upload/checks.h"
#include "command/transfer/upload/walk.h"
#include "command/core/option_parser.h"
#include "files.h"
#include "fyr/client.h"
#include "fyr/client_test_clock.h"
#include "task_fixture.h"

namespace {

struct CopyCommand : command::transferCommand {
  CopyCommand() { key = "cp"; }
};

// Each test starts from an empty configuration and an initialised command whose checkpoint folder
// lies in the test's own temporary folder, so the folders prepareOptions makes by default stay
// inside it.
class Options : public ::testing::Test {
 protected:
  void SetUp() override {
    command::configMap.clear();
    cmd.init();
    cmd.context.folders.checkpointDir = dir.file("cp");
  }
  void TearDown() override { command::configMap.clear(); }

  // prepareOptions with the configuration lines given; the console output in *console.
  bool prepare(const std::map<std::string, std::string>& config, std::string* console = nullptr) {
    // Entries are added to the map, not swapped in: a test that calls this twice still has the
    // earlier values unless it clears configMap itself.
    for (const auto& [k, v] : config) command::configMap[k] = v;
    testcapture::Stdout capture;
    bool ok = cmd.prepareOptions();
    std::string text = capture.text();
    if (console != nullptr) *console = text;
    return ok;
  }

  testsupport::TempDir dir;
  CopyCommand cmd;
};

TEST_F(Options, DefaultsComeFromTheConfigurationAndFallBackToBuiltInValues) {
  struct Case {
    std::map<std::string, std::string> config;
    int64_t parallel, jobs, partSize, threshold;
  };
  // 9437184 is 9 MiB and 52428800 is 50 MiB, the built-in sizes. Parallels and jobs of 0 are
  // raised to 1, an unreadable "x" gives the built-in 5, and 6GB is cut to the ceiling of 5 GiB,
  // 5368709120. Lower-case "auto" becomes -1, while "AUTO" counts as unreadable and falls back. A
  // threshold of 0 is kept as a real value.
  const Case cases[] = {
      {{}, 5, 5, 9437184, 52428800},
      {{{"defaultParallels", "0"}, {"defaultJobs", "0"}}, 1, 1, 9437184, 52428800},
      {{{"defaultParallels", "x"}, {"defaultJobs", "7"}}, 5, 7, 9437184, 52428800},
      {{{"defaultPartSize", "auto"}}, 5, 5, -1, 52428800},
      {{{"defaultPartSize", "AUTO"}}, 5, 5, 9437184, 52428800},
      {{{"defaultPartSize", "10MB"}, {"defaultBigfileThreshold", "1kb"}}, 5, 5, 10485760, 1024},
      {{{"defaultPartSize", "6GB"}}, 5, 5, 5368709120, 52428800},
      {{{"defaultBigfileThreshold", "0"}}, 5, 5, 9437184, 0},
      {{{"defaultBigfileThreshold", "many"}}, 5, 5, 9437184, 52428800},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.config));
    command::configMap.clear();
    cmd.init();
    // Zero stands for "not typed", which is what lets the configured or built-in number in; a
    // typed positive number would win over both.
    cmd.context.parts.parallel = 0;
    cmd.recursion.jobs = 0;
    std::string console;
    ASSERT_TRUE(prepare(c.config, &console)) << console;
    // An unreadable default falls back silently, so no row may print anything.
    EXPECT_EQ(console, "");
    EXPECT_EQ(cmd.context.parts.parallel, c.parallel);
    EXPECT_EQ(cmd.recursion.jobs, c.jobs);
    EXPECT_EQ(cmd.context.parts.partSize, c.partSize);
    EXPECT_EQ(cmd.context.parts.bigfileThreshold, c.threshold);
  }
}

TEST_F(Options, TypedValuesWinOverTheConfiguration) {
  cmd.context.parts.parallel = 3;
  cmd.recursion.jobs = 2;
  // A typed 6GB is cut to the same 5 GiB ceiling as a configured one, and the typed 10MB gives 10
  // * 1024 * 1024 = 10485760.
  cmd.partSizeStr = "6GB";
  cmd.bigfileThresholdStr = "10MB";
  ASSERT_TRUE(prepare({{"defaultParallels", "9"}, {"defaultJobs", "9"}, {"defaultPartSize", "1MB"}}));
  EXPECT_EQ(cmd.context.parts.parallel, 3);
  EXPECT_EQ(cmd.recursion.jobs, 2);
  EXPECT_EQ(cmd.context.parts.partSize, 5368709120);
  EXPECT_EQ(cmd.context.parts.bigfileThreshold, 10485760);

  cmd.init();
  // "auto" typed over a configured 1MB must give -1, not 1048576: the keyword wins like a typed
  // number does.
  cmd.partSizeStr = "auto";
  ASSERT_TRUE(prepare({{"defaultPartSize", "1MB"}}));
  EXPECT_EQ(cmd.context.parts.partSize, -1);
}

TEST_F(Options, BadValuesPrintTheirErrorAndStopThePreparation) {
  struct Case {
    std::string partSizeStr, thresholdStr, timeRange;
    std::map<std::string, std::string> config;
    std::string console;
  };
  // A default that cannot be read falls back, but one that reads as zero or less stops the
  // preparation. In the fourth row the typed 0 is no error of its own: it counts as not given, so
  // the lookup goes on to the configured -5 and fails there.
  const Case cases[] = {
      {"abc", "", "", {}, "Error: The part size [abc] is not well-formed\n"},
      {"", "1XB", "", {}, "Error: The threshold [1XB] is not well-formed\n"},
      {"", "", "", {{"defaultPartSize", "0"}}, "Error: The default part size [0] is in config file is less than 0\n"},
      {"0", "", "", {{"defaultPartSize", "-5"}}, "Error: The default part size [-5] is in config file is less than 0\n"},
      {"", "", "2021", {}, "Error: The timeRange pattern [2021] is not well-formed, must be time1-time2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.console);
    command::configMap.clear();
    cmd.init();
    // A folder name used by no other test step, so that its absence afterwards shows the
    // preparation stopped before it came to the folders.
    cmd.context.folders.checkpointDir = dir.file("cp-bad");
    cmd.partSizeStr = c.partSizeStr;
    cmd.bigfileThresholdStr = c.thresholdStr;
    cmd.filters.timeRange = c.timeRange;
    std::string console;
    EXPECT_FALSE(prepare(c.config, &console));
    EXPECT_EQ(console, c.console);
    // Nothing after the failing step was resolved: no checkpoint folder was made.
    EXPECT_EQ(testfiles::mode(dir.file("cp-bad")), -1);
  }
}

TEST_F(Options, CheckpointAndTemporaryFoldersArePrivate) {
  // Blanks around the typed folder here and the configured one below must be trimmed; left in
  // place, the leading ones would turn an absolute path into a relative one.
  cmd.context.folders.checkpointDir = "  " + dir.file("cp") + " ";
  cmd.context.folders.tempFileDir = "";
  ASSERT_TRUE(prepare({{"defaultTempFileDir", " " + dir.file("tmp") + " "}}));
  EXPECT_EQ(cmd.context.folders.checkpointDir, dir.file("cp"));
  EXPECT_EQ(cmd.context.folders.tempFileDir, dir.file("tmp"));
  // The empty suffix checks the checkpoint folder itself, the others its three subfolders; 0700
  // shuts other users out of the records kept there.
  for (const char* sub : {"", "/upload", "/download", "/copy"}) EXPECT_EQ(testfiles::mode(dir.file("cp") + sub), 0700) << sub;
  EXPECT_EQ(testfiles::mode(dir.file("tmp")), 0700);

  // No temporary folder anywhere: downloads put their temporary files beside the target.
  cmd.init();
  cmd.context.folders.checkpointDir = dir.file("cp");
  cmd.context.folders.tempFileDir = "";
  // The configured temporary folder of the first half has to go, or prepare({}) would find it
  // again and the last expectation would fail.
  command::configMap.clear();
  ASSERT_TRUE(prepare({}));
  EXPECT_EQ(cmd.context.folders.tempFileDir, "");
}

TEST_F(Options, FoldersThatAreFilesAreRefused) {
  testfiles::write(dir.file("plain"), "x");
  {
    cmd.context.folders.checkpointDir = dir.file("plain");
    std::string console;
    EXPECT_FALSE(prepare({}, &console));
    EXPECT_EQ(console, "Error: The specified checkpoint folder [" + dir.file("plain") + "] is a file, not a folder\n");
  }
  {
    cmd.init();
    // A usable checkpoint folder is put back so that the refusal comes from the temporary folder
    // and not from the plain file of the block above.
    cmd.context.folders.checkpointDir = dir.file("cp");
    cmd.context.folders.tempFileDir = dir.file("plain");
    std::string console;
    EXPECT_FALSE(prepare({}, &console));
    EXPECT_EQ(console, "Error: The specified temp file folder [" + dir.file("plain") + "] is a file, not a folder\n");
  }
  {
    cmd.init();
    // The temporary folder is emptied so that the archive check is reached: if it still named the
    // plain file, the preparation would end with the other message.
    cmd.context.folders.tempFileDir = "";
    cmd.context.folders.arcDir = dir.file("plain");
    std::string console;
    EXPECT_FALSE(prepare({}, &console));
    EXPECT_EQ(console, "Error: The archive dir is not valid, path [" + dir.file("plain") + "] is not a directory\n");
  }
}

TEST_F(Options, ARelativeArchiveFolderIsTrimmedMadeAbsoluteAndCreated) {
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  // A relative archive folder is resolved against the working directory, which belongs to the
  // whole process, so it is moved into the test's folder just for the call.
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  cmd.context.folders.arcDir = "  arc/inner ";
  // The result is kept and asserted later: a failed ASSERT here would leave the function before
  // the working directory is restored, and later tests would run in the wrong folder.
  bool ok = prepare({});
  ASSERT_EQ(::chdir(cwd), 0);
  ASSERT_TRUE(ok);
  EXPECT_EQ(cmd.context.folders.arcDir, assist::NormalizeFilePath(dir.file("arc/inner")));
  EXPECT_NE(testfiles::mode(dir.file("arc/inner")), -1);
}

TEST_F(Options, TheSharedOptionsAreRegisteredWithZeroDefaults) {
  // The stale values show that defining the options already writes the defaults: jobs goes from 9
  // to 0 and include becomes empty before any word is parsed.
  cmd.recursion.jobs = 9;
  cmd.filters.include = "stale";
  command::OptionParser fs("lumiraq");
  cmd.defineBasic(fs);
  EXPECT_EQ(cmd.recursion.jobs, 0);
  EXPECT_EQ(cmd.filters.include, "");
  // The words mix bare switches, a value in the next word (-j 4) and a value joined with an equals
  // sign (-p=6). The last word, src, belongs to no option and must be left as the one positional
  // argument.
  std::vector<std::string> words = {"-dryRun", "-link", "-fr", "-at", "-disableDirObject", "-mf", "-j", "4",
                                    "-p=6", "-meta", "a:1", "-o", "out", "-include", "*.zip", "-exclude", "b*",
                                    "-timeRange", "2021-2022", "-arcDir", "arc", "-tempFileDir", "tmp", "src"};
  ASSERT_TRUE(fs.parse(words));
  EXPECT_TRUE(cmd.context.switches.dryRun && cmd.context.switches.link && cmd.forceRecord && cmd.filters.at && cmd.context.switches.disableDirObject && cmd.recursion.matchFolder);
  EXPECT_EQ(cmd.recursion.jobs, 4);
  EXPECT_EQ(cmd.context.parts.parallel, 6);
  EXPECT_EQ(cmd.metadata, "a:1");
  EXPECT_EQ(cmd.outDir, "out");
  EXPECT_EQ(cmd.filters.include, "*.zip");
  EXPECT_EQ(cmd.filters.exclude, "b*");
  EXPECT_EQ(cmd.filters.timeRange, "2021-2022");
  EXPECT_EQ(cmd.context.folders.arcDir, "arc");
  EXPECT_EQ(cmd.context.folders.tempFileDir, "tmp");
  EXPECT_EQ(fs.args(), (std::vector<std::string>{"src"}));
  // defineBasic must leave these names to other groups of options; r, f, u and flat, for one, come
  // from defineFolderFlags, as the next test shows.
  for (const char* other : {"ps", "cpd", "threshold", "vlength", "payer", "r", "f", "u", "flat"}) {
    EXPECT_FALSE(fs.defined(other)) << other;
  }
}

// What the engines see follows the command with no copy to keep in step: options parsed after
// the context exists, a payer set later, and the run's client at each hand-over (a refresh), while
// a cross-region copy keeps the source region's client it was handed.
TEST_F(Options, TheContextFollowsTheCommandsOptionsPayerAndClient) {
  command::OptionParser fs("lumiraq");
  cmd.defineFolderFlags(fs);
  ASSERT_TRUE(fs.parse(std::vector<std::string>{"-r", "-f", "-u", "-flat"}));
  // Bound once, before the payer and the clients are set, so a context that kept its own copies
  // would show old values in the checks below.
  const command::TransferContext& x = cmd.context;
  EXPECT_TRUE(x.recursion->recursive && x.recursion->force && x.switches.update && x.switches.flat);
  cmd.payer = "requester";
  EXPECT_EQ(x.payer(), "requester");

  // Three clients with the same arguments are told apart by address alone; the test sends no
  // request through them.
  auto first = fyr::New("AK", "SK", "http://127.0.0.1:9", {});
  auto second = fyr::New("AK", "SK", "http://127.0.0.1:9", {});
  auto source = fyr::New("AK", "SK", "http://127.0.0.1:9", {});
  ASSERT_TRUE(first && second && source);
  cmd.useClient(&*first);
  EXPECT_EQ(x.client, &*first);
  EXPECT_EQ(x.sourceClient, &*first);
  // Without crossRegion one client serves both sides, as just checked. With it, useClient must
  // replace the client of the destination side alone, since the source's client was made for
  // another region.
  cmd.context.crossRegion = true;
  cmd.context.sourceClient = &*source;
  cmd.useClient(&*second);
  EXPECT_EQ(x.client, &*second);
  EXPECT_EQ(x.sourceClient, &*source);
  // With no client handed over, storage() must answer without a value, so that a caller can test
  // for it instead of following a null pointer.
  cmd.useClient(nullptr);
  EXPECT_FALSE(x.storage().has_value());
}

TEST_F(Options, TheParameterBlock) {
  // The automatic part size is held as -1, and the block must print the word "auto" for it instead
  // of the number.
  ASSERT_TRUE(prepare({{"defaultPartSize", "auto"}}));
  cmd.filters.include = "*.zip";
  cmd.outDir = dir.file("out");
  testcapture::Stdout capture;
  cmd.printParams(true, true, true, true);
  auto lines = testfiles::lines(capture.text());
  // Text longer than the width is left uncut. The comparison is needed because sizes are unsigned:
  // for a 40-character path and a width of 30, the subtraction would wrap round to a huge count.
  auto pad = [](std::string text, size_t width) { return text.append(width > text.size() ? width - text.size() : 0, ' '); };
  // Labels take 15 columns; values take 20 where a row holds two pairs and 30 where it holds one.
  // The threshold prints as 50.00MB because 52428800 / 1048576 is 50.
  std::vector<std::string> expected = {
      "",
      pad("Parallel:", 15) + pad("5", 20) + pad("Jobs:", 15) + pad("5", 20),
      pad("Threshold:", 15) + pad("50.00MB", 20) + pad("PartSize:", 15) + pad("auto", 20),
      pad("VerifyLength:", 15) + pad("false", 20) + pad("VerifyMd5:", 15) + pad("false", 20),
      pad("Include:", 15) + pad("*.zip", 30),
      "CheckpointDir: " + pad(dir.file("cp"), 30),
      "OutputDir: " + pad(dir.file("out"), 30),
      "TempFileDir: the folder of each downloaded file",  // none set: beside each target
      "",
  };
  EXPECT_EQ(lines, expected);

  cmd.filters.include = "";
  cmd.filters.exclude = "*.tmp";
  testcapture::Stdout again;
  // Other switches this time: the VerifyLength row of the first call must go, and the emptied
  // include filter must leave no line, while the exclude filter gets one.
  cmd.printParams(false, false, true, false);
  std::string text = again.text();
  EXPECT_NE(text.find("Exclude:       *.tmp"), std::string::npos) << text;
  EXPECT_EQ(text.find("Include:"), std::string::npos);
  EXPECT_EQ(text.find("ArcDir:"), std::string::npos);  // no archive folder set
  EXPECT_EQ(text.find("VerifyLength:"), std::string::npos);
}

TEST(RateLimiter, OnlyAReadableRateOfAtLeast10KiBMakesALimiter) {
  struct Case {
    std::string value;
    bool made;
  };
  // The floor is 10 * 1024 = 10240 bytes: exactly that makes a limiter, one byte less does not. A
  // size with a unit is read too, and an empty or unreadable value gives no limiter.
  const Case cases[] = {{"104857600", true}, {"10240", true}, {"10239", false}, {"x", false}, {"", false}, {"1MB", true}};
  CopyCommand cmd;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    command::configMap["rateLimitThreshold"] = c.value;
    // The rate reaches createRateLimiter through the settings, so they are read again after each
    // change of the map.
    cmd.context.settings = command::readTransferSettings();
    EXPECT_EQ(command::createRateLimiter(cmd.context.settings) != nullptr, c.made);
  }
  command::configMap.clear();
}

TEST(TransferUrls, TheShapesOfTheTwoArgumentsGiveTheMode) {
  command::configMap.clear();
  command::configMap["bucketName"] = "b";
  command::configMap["basePath"] = "u/";
  struct Case {
    std::vector<std::string> args;
    std::string source, destination;
    int mode;
    std::string error;
  };
  // Two cloud URLs mean a copy, a cloud source alone a download, a cloud destination alone an
  // upload, and none is an error. An option typed after the two arguments is still read as an
  // option (-fr), while a third plain word is refused.
  const Case cases[] = {
      {{"oss://x/a.zip", "oss://y/"}, "oss://b/u/x/a.zip", "oss://b/u/y/", command::kCopy, ""},
      {{"oss://x/a.zip", "./"}, "oss://b/u/x/a.zip", "./", command::kDownload, ""},
      {{"a.zip", "oss://dir/"}, "a.zip", "oss://b/u/dir/", command::kUpload, ""},
      {{"a.zip", "b.zip"}, "", "", -1, "Missing a valid cloud_url"},
      {{"a.zip", "oss://d/", "-fr"}, "a.zip", "oss://b/u/d/", command::kUpload, ""},
      {{"a.zip", "oss://d/", "left"}, "", "", -1, "Invalid args \"[left]\", please refer to help doc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    CopyCommand cmd;
    // Gives a path that shows the help something to call that prints nothing.
    cmd.helpFunc = [] {};
    auto fs = tasktest::giveWords(cmd, c.args);
    // The command's own positional list is handed in, as the commands do.
    auto urls = cmd.prepareUrls(cmd.positional());
    if (c.error.empty()) {
      ASSERT_TRUE(urls) << urls.error().text();
      EXPECT_EQ(urls->source, c.source);
      EXPECT_EQ(urls->destination, c.destination);
      EXPECT_EQ(urls->mode, c.mode);
    } else {
      ASSERT_FALSE(urls);
      EXPECT_EQ(urls.error().text(), c.error);
    }
  }
  command::configMap.clear();
}

TEST(TransferUrls, MetadataPiecesAndTheirErrors) {
  struct Case {
    std::string meta;
    bool valid;
    std::map<std::string, std::string> pairs;
  };
  // Pieces are split at "#", then the name from the value at the colon. A missing colon or an
  // empty value is accepted (b and k map to an empty text), and a repeated name keeps its last
  // value, so a ends as 2. A second colon, an empty name or an empty piece at either end makes the
  // whole text invalid.
  const Case cases[] = {
      {"a:1#b", true, {{"a", "1"}, {"b", ""}}},
      {"a:1#a:2", true, {{"a", "2"}}},
      {"k:", true, {{"k", ""}}},
      {"a:1:2", false, {}},
      {":1", false, {}},
      {"a:1#", false, {}},
      {"#a:1", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.meta);
    CopyCommand cmd;
    cmd.metadata = c.meta;
    testcapture::Stdout capture;
    auto attrs = cmd.checkParams();
    std::string console = capture.text();
    EXPECT_EQ(attrs.valid, c.valid);
    EXPECT_EQ(attrs.acl, "");
    EXPECT_EQ(attrs.storageClass, "");
    if (c.valid) {
      ASSERT_TRUE(attrs.metadata.has_value());
      EXPECT_EQ(*attrs.metadata, c.pairs);
      EXPECT_EQ(console, "");
    } else {
      // The message quotes the whole metadata text, not the piece that failed.
      EXPECT_EQ(console, "Error: Invalid metadata [" + c.meta + "]\n");
    }
  }
  // Without any metadata the check still passes, but the map is absent, which a caller can tell
  // apart from an empty one.
  CopyCommand none;
  auto attrs = none.checkParams();
  EXPECT_TRUE(attrs.valid);
  EXPECT_FALSE(attrs.metadata.has_value());
}

TEST(TransferUrls, TheRelativeFolderOfALocalPath) {
  struct Case {
    std::string path, folder;
  };
  // The result is the last path element with a slash added, whether or not the path ended in one.
  // A bare name with no slash in it and the root both give an empty text. The backslash does not
  // separate, so x\data stays a single name.
  const Case cases[] = {{"/home/u/data/", "data/"}, {"/home/u/data", "data/"}, {"data", ""},
                        {"/home/u/x\\data", "x\\data/"}, {"./data", "data/"}, {"/", ""}};
  for (const auto& c : cases) EXPECT_EQ(command::getRelativeFolder(c.path), c.folder) << c.path;
}

class TransferService : public tasktest::BucketTask {
 protected:
  // The object paths of the PUT requests, with the escaped "/" of keys read back.
  std::vector<std::string> putKeys() {
    std::vector<std::string> keys;
    for (const auto& r : standin().requestLog()) {
      // Arrival order is kept, which is what lets a test see that the upper folder was written
      // first. The bucket stays in front, as in /bkt/a/.
      if (r.method == "PUT") keys.push_back(assist::ReplaceAll(r.path, "%2F", "/"));
    }
    return keys;
  }
};

TEST_F(TransferService, ParentFolderObjectsAreWrittenTopFirstAndFailuresSkipped) {
  struct Case {
    std::string key;
    std::vector<std::string> puts;
  };
  // Each prefix that ends in a slash gets one PUT, and a key that is itself a folder counts as its
  // own last prefix. The second row expects both PUTs again although the first row has stored the
  // same folders: they are written even when they exist.
  const Case cases[] = {
      {"a/b/c.zip", {"/bkt/a/", "/bkt/a/b/"}},
      {"a/b/", {"/bkt/a/", "/bkt/a/b/"}},
      {"c.zip", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    standin().clearLog();
    CopyCommand cmd;
    cmd.useClient(command::fyrClient());
    cmd.ensureParentFolder("bkt", c.key);
    EXPECT_EQ(putKeys(), c.puts);
  }
  // A folder that cannot be written does not stop the walk.
  standin().clearLog();
  // The pattern is anchored after the escaped slash, so it refuses x/ alone and lets the PUT of
  // x/y/ through.
  standin().addFault(testsupport::Fault::status(403).method("PUT").path("^/bkt/x%2F$"));
  CopyCommand cmd;
  cmd.useClient(command::fyrClient());
  cmd.ensureParentFolder("bkt", "x/y/z.zip");
  // The refused PUT is in the log as well, so both folders appear here; the two checks of stored
  // data then tell which of them was written.
  EXPECT_EQ(putKeys(), (std::vector<std::string>{"/bkt/x/", "/bkt/x/y/"}));
  EXPECT_EQ(standin().objectData("bkt", "x/y/").value_or("missing"), "");
  EXPECT_FALSE(standin().objectData("bkt", "x/").has_value());
}

TEST_F(TransferService, BucketsAreCheckedOnceBeforeTheReportsOpen) {
  CopyCommand cmd;
  cmd.init();
  cmd.outDir = dir.file("out");
  cmd.useClient(command::fyrClient());
  int ran = 0;
  testcapture::Stdout capture;
  // The same bucket is named twice, as in a copy within one bucket; the pair must cost one check,
  // counted below by the requests that carry a quota parameter.
  auto st = cmd.ensureBucketsAndStartAction({"bkt", "bkt"},
                                            [&]() -> assist::Status {
                                              ++ran;
                                              // By the time the action runs, the task id is set
                                              // and the report writers are open, so it can record
                                              // an item at once.
                                              EXPECT_FALSE(cmd.getTaskId().empty());
                                              cmd.booking.succeedLogger->doRecord("item");
                                              progress::AddSucceedCount(1);
                                              return {};
                                            },
                                            true);
  std::string console = capture.text();
  ASSERT_TRUE(st);
  EXPECT_EQ(ran, 1);
  int quotas = 0;
  for (const auto& r : standin().requestLog()) quotas += r.queryParam("quota") ? 1 : 0;
  EXPECT_EQ(quotas, 1);
  auto lines = tasktest::records(tasktest::reportOf(dir.file("out"), "succeed"));
  // The succeeded report holds the one item and the closing line that is added after the action
  // ends.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "item");
  EXPECT_TRUE(lines[1].starts_with("End at "));
  EXPECT_EQ(tasktest::listFolder(dir.file("out")).size(), 1u);  // the empty failed and warning reports went
  EXPECT_EQ(console, "\nTask id is: " + cmd.getTaskId() + "\n");

  CopyCommand missing;
  missing.init();
  missing.outDir = dir.file("out2");
  missing.useClient(command::fyrClient());
  testcapture::Stdout again;
  // One good bucket does not make up for a bad one: the missing second bucket refuses the run. As
  // the check comes before the reports open, the output folder must not exist afterwards.
  auto refused = missing.ensureBucketsAndStartAction({"bkt", "nope"}, [] { return assist::Status{}; }, false);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(assist::CheckBucketStatusError));
  EXPECT_TRUE(again.text().starts_with("Error: Check the status of bucket [nope] failed, "));
  EXPECT_EQ(testfiles::mode(dir.file("out2")), -1);
}

TEST_F(TransferService, LocationsAreComparedOnlyWhenBothAreKnown) {
  standin().createBucket("other");
  CopyCommand cmd;
  cmd.useClient(command::fyrClient());
  EXPECT_TRUE(cmd.compareLocation("bkt", "other"));

  // The destination's location comes from a second service in another region.
  testsupport::StandinOptions farOptions;
  testsupport::FyrStandin far(farOptions);
  far.setConfig("region", "far-1");
  far.createBucket("dst");
  // Just the location request for dst is sent on to the far service; the source bucket still
  // answers from the first one, so the two regions differ.
  standin().addFault(testsupport::Fault::redirect(307)
                         .path("^/dst$")
                         .query("location")
                         .with("target", far.redirectEndpoint() + "/dst?location"));
  // Following a redirect takes one of the client's retries; its back-off does not wait here.
  fyrtest::TestClock clock(std::chrono::system_clock::now());
  fyrtest::ScopedClock instant(&clock);
  command::configMap["maxRetryCount"] = "1";
  // The client is made anew so that the retry count just set applies to it; with no retry left,
  // the redirect could not be followed.
  ASSERT_TRUE(command::refreshFyrClient(false));
  cmd.useClient(command::fyrClient());  // as a run's account step hands over the client it made
  testcapture::Stdout capture;
  EXPECT_FALSE(cmd.compareLocation("bkt", "dst"));
  EXPECT_EQ(capture.text(),
            "Check the locations of two buckets failed, the location of source bucket [bkt] is [local-1], the "
            "location of dest bucket [dst] is [far-1]\n");

  // A location that cannot be read never blocks the copy.
  standin().clearFaults();
  // Two ways of not knowing the location follow, a reply under another root element and a 403.
  // Both must count as equal, since a false answer is kept for regions known to differ.
  standin().setConfig("location_root", "LocationConstraint");
  EXPECT_TRUE(cmd.compareLocation("bkt", "other"));
  standin().addFault(testsupport::Fault::status(403).query("location"));
  EXPECT_TRUE(cmd.compareLocation("bkt", "other"));
}

TEST_F(TransferService, UpdateTestsOfFilesAndFolders) {
  standin().putObject("bkt", "same.zip", "12345");
  standin().putObject("bkt", "dir/", "");
  // The object's last-modified time is now (whole seconds): a file a minute older is not
  // uploaded, a file a minute newer is, a file of another size always is.
  auto now = std::chrono::system_clock::now().time_since_epoch();
  int64_t nowSeconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  struct Case {
    std::string key;
    int64_t size;
    int64_t mtimeOffset;
    int fault;  // a status the HEAD answers, 0 for none, -1 for a closed connection
    bool needed, error;
  };
  // Whether to upload and whether the HEAD failed are separate answers. A missing object and a 403
  // both carry an error yet still ask for the upload; a 408, a 500 and a closed connection carry
  // one and hold it back, even though the file is a minute newer.
  const Case cases[] = {
      {"same.zip", 5, -60, 0, false, false},
      {"same.zip", 5, 60, 0, true, false},
      {"same.zip", 6, -60, 0, true, false},
      {"missing.zip", 5, 0, 0, true, true},
      {"same.zip", 5, 60, 408, false, true},
      {"same.zip", 5, 60, 403, true, true},
      {"same.zip", 5, 60, 500, false, true},
      {"same.zip", 5, 60, -1, false, true},
  };
  CopyCommand cmd;
  cmd.useClient(command::fyrClient());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + " " + std::to_string(c.size) + " " + std::to_string(c.mtimeOffset) + " " + std::to_string(c.fault));
    // A fault left from an earlier row could answer this row's HEAD too.
    standin().clearFaults();
    if (c.fault > 0) standin().addFault(testsupport::Fault::status(c.fault).method("HEAD"));
    if (c.fault < 0) standin().addFault(testsupport::Fault::close().method("HEAD").times(0));
    struct stat info {};
    info.st_size = c.size;
    // The object's time has whole seconds, so the file's is set the same way, and an offset of a
    // minute leaves room for the time that passes between storing the object and this check.
    info.st_mtim.tv_sec = nowSeconds + c.mtimeOffset;
    auto decision = command::ensureKeyForFile(cmd.context, "bkt", c.key, info);
    EXPECT_EQ(decision.needed, c.needed);
    // The decision's error is a Status, which is true when nothing went wrong, hence the negation.
    // The folder checks below read it directly: true means no error.
    EXPECT_EQ(!decision.error, c.error);
  }
  standin().clearFaults();
  // A folder has no size or time to compare, so its presence alone decides: dir/ exists and is not
  // needed, while nodir/ is needed and carries the failed lookup as its error.
  auto folder = command::ensureKeyForFolder(cmd.context, "bkt", "dir/");
  EXPECT_FALSE(folder.needed);
  EXPECT_TRUE(folder.error);
  auto absent = command::ensureKeyForFolder(cmd.context, "bkt", "nodir/");
  EXPECT_TRUE(absent.needed);
  EXPECT_FALSE(absent.error);
}

}  // namespace
