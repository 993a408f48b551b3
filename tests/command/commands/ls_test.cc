// ls through the real program against the stand-in: the folder and object tables with the
// totals and counts, the page sizes of -limit and the next marker, -d, -bf, a failing page
// that prints nothing of the earlier ones, and a listing of several pages printed as the same
// listing collected whole.

#include <gtest/gtest.h>

#include "capture.h"
#include "command/core/config.h"
#include "command/task/listing.h"
#include "command/transfer/listing_pager.h"
#include "object_commands.h"

namespace {

using objtest::kBase;
using objtest::lines;
using objtest::Outcome;

class Ls : public objtest::ObjectCommands {};

TEST_F(Ls, ShowsFoldersObjectsTotalsAndCounts) {
  // Only "d/" is stored as a folder object. "e/" exists merely as the start of a key, so without
  // -d it is neither listed nor counted as a folder.
  put("a.zip", "12345");
  put("d/");
  put("d/x.zip", "1234567");
  put("e/f.zip", "1");
  Outcome o = program.run({"ls", "oss://"});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  // Standard output is no terminal here (as in ls > file): the spinner is not drawn into it.
  EXPECT_EQ(o.output.find('\r'), std::string::npos) << o.output;
  EXPECT_EQ(o.output.find("Listing objects"), std::string::npos) << o.output;
  auto out = lines(o.output);
  std::vector<std::string> want = {
      "Folder list:",
      "oss://d/",
      "",
      "Object list:",
      "key                                               LastModified                  Size      StorageClass        ETag                ",
  };
  ASSERT_GE(out.size(), want.size()) << o.output;
  EXPECT_EQ(std::vector<std::string>(out.begin(), out.begin() + 5), want) << o.output;
  EXPECT_EQ(out[5].substr(0, 50), std::string("oss://a.zip") + std::string(39, ' ')) << o.output;
  EXPECT_NE(out[5].find("5B        standard"), std::string::npos) << out[5];
  // The summary is read from the end, whatever the number of rows above it. The sizes 5 + 7 + 1
  // give 13B; the folder object adds nothing and is not among the three files.
  EXPECT_EQ(out.end()[-3], "Total size of prefix [] is: 13B") << o.output;
  EXPECT_EQ(out.end()[-2], "Folder number is: 1");
  EXPECT_EQ(out.end()[-1], "File number is: 3");

  Outcome brief = program.run({"ls", "oss://e", "-s", "-bf=raw"});
  ASSERT_EQ(brief.exitCode, 0) << brief.output;
  // With no folder found, the folder heading is left out altogether, while its count is still
  // printed as 0.
  EXPECT_EQ(lines(brief.output), (std::vector<std::string>{"Object list:", "oss://e/f.zip", "",
                                                          "Total size of prefix [e] is: 1B", "Folder number is: 0",
                                                          "File number is: 1"}));
  // Without -d the prefix goes out as typed, with no "/" added, so it would also match a key such
  // as "e2".
  EXPECT_EQ(listings().back().queryParam("prefix"), std::string(objtest::kBase) + "e");
}

TEST_F(Ls, OneLevelWithDelimiterAndNoTotal) {
  put("d/x.zip", "1");
  put("d/s/y.zip", "1");
  Outcome o = program.run({"ls", "oss://d", "-d", "-s"});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  EXPECT_EQ(lines(o.output), (std::vector<std::string>{"Folder list:", "oss://d/s/", "", "Object list:",
                                                      "oss://d/x.zip", "", "Folder number is: 1",
                                                      "File number is: 1"}));
  auto last = listings().back();
  // Here a "/" is added to the typed "d": with the delimiter, a bare "d" would yield just the
  // folder "d/" and not what is in it.
  EXPECT_EQ(last.queryParam("prefix"), std::string(objtest::kBase) + "d/");
  EXPECT_EQ(last.queryParam("delimiter"), "/");
}

TEST_F(Ls, LimitsAskForPagesOfWhatIsLeft) {
  fyr().setConfig("next_marker", "never");
  putMany("many/", 2500);
  // An empty string in wantMaxKeys stands for a request without max-keys. Zero and negative limits
  // read to the end that way. A positive limit is split into pages of at most 1000, the last
  // asking for the rest: 2500 gives 1000, 1000, 500. With no -limit the listing stops after 1000.
  // A next marker is expected only when keys remain, so not for 2500 of 2500.
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> wantMaxKeys;
    int wantFiles;
    bool wantNextMarker;
  } cases[] = {
      {{"-limit=0"}, {"", "", ""}, 2500, false},
      {{"-limit=-3"}, {"", "", ""}, 2500, false},
      {{"-limit=2500"}, {"1000", "1000", "500"}, 2500, false},
      {{}, {"1000"}, 1000, true},
      {{"-limit=1"}, {"1"}, 1, true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.args.empty() ? "default" : tc.args[0]);
    fyr().clearLog();
    std::vector<std::string> args = {"ls", "oss://many/", "-s"};
    args.insert(args.end(), tc.args.begin(), tc.args.end());
    Outcome o = program.run(args);
    ASSERT_EQ(o.exitCode, 0) << o.output.substr(0, 2000);
    auto out = lines(o.output);
    EXPECT_EQ(objtest::countPrefixed(out, "oss://many/"), tc.wantFiles);
    EXPECT_EQ(out.end()[-1], "File number is: " + std::to_string(tc.wantFiles));
    std::vector<std::string> maxKeys;
    for (const auto& r : listings()) maxKeys.push_back(r.queryParam("max-keys").value_or(""));
    EXPECT_EQ(maxKeys, tc.wantMaxKeys);
    if (tc.wantNextMarker) {
      char last[32];
      // The marker is the last key listed, and numbering starts at 0: 1000 files end at
      // k00999.zip, one file at k00000.zip.
      std::snprintf(last, sizeof last, "k%05d.zip", tc.wantFiles - 1);
      EXPECT_EQ(out.end()[-3], "Next marker is: " + std::string(objtest::kBase) + "many/" + last);
    } else {
      EXPECT_EQ(out.end()[-3], "Total size of prefix [many/] is: 0B");
    }
  }
}

TEST_F(Ls, AFailedPagePrintsNothingOfTheEarlierOnes) {
  putMany("many/", 2500);
  // The first page carries no marker: the rule's second match is the third page (and its retry).
  fyr().addFault(testsupport::Fault::status(500).method("GET").query("marker=").nth(2).times(0));
  Outcome o = program.run({"ls", "oss://many/", "-limit=0"});
  EXPECT_EQ(o.exitCode, 8) << o.output;
  EXPECT_EQ(o.output.find("oss://many/"), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("Error: Status [500]"), std::string::npos) << o.output;
  // Two good pages, the failed third and its one retry make four requests. The 2000 keys already
  // received must not show up in the output.
  EXPECT_EQ(listings().size(), 4u);
}

TEST_F(Ls, RefusedArguments) {
  struct Case {
    std::vector<std::string> args;
    std::string wantLine;
  } cases[] = {
      {{"ls", "oss://", "-bf=RAW"}, "Error: Invalid bf [RAW], possible values are:[human-readable|raw]"},
      {{"ls", "local/path"}, "Error: cloud_url [local/path] is not in well format"},
      {{"ls", "oss://", "extra"}, "Error: Invalid args \"[extra]\", please refer to help doc"},
  };
  for (const auto& tc : cases) {
    fyr().clearLog();
    Outcome o = program.run(tc.args);
    EXPECT_EQ(o.exitCode, 3) << o.output;
    EXPECT_NE(o.output.find(tc.wantLine), std::string::npos) << o.output;
    // A refusal has to come before any listing is requested, not just end with the right status.
    EXPECT_TRUE(listings().empty());
  }
  // The same bad -bf value gave status 3 above. With the account service refusing as well, 255
  // shows which check runs first.
  account_->set("http_status", "401");
  Outcome noAccount = program.run({"ls", "oss://", "-bf=RAW"});
  EXPECT_EQ(noAccount.exitCode, 255) << "the account step comes first: " << noAccount.output;
}

// The output of a listing collected whole before it is printed, the way the program's
// configuration shows it: every page of the prefix through the library's pager, then one print.
std::string collectedListing(const std::string& endpoint, const std::string& userPrefix, bool shortFormat,
                             bool dir, const std::string& bytesFormat, int64_t limit) {
  auto client = fyr::New(cptest::kAk, cptest::kSk, endpoint, {fyr::WithMaxRetryCount(0)});
  // A fatal gtest assertion cannot be used in a function that returns a value, hence the check
  // followed by an early return.
  EXPECT_TRUE(client);
  if (!client) return "";
  fyr::ListObjectsInput input;
  input.Bucket = objtest::kBucket;
  input.Prefix = objtest::kBase + userPrefix;
  if (dir) input.Delimiter = "/";
  command::ListingPager pager(command::clientPageFetcher(*client, input), input.Bucket, "", limit);
  std::vector<std::string> folders;
  std::vector<fyr::Content> objects;
  // Folders and objects are gathered apart, because the printout puts the folders of every page
  // ahead of the first object.
  auto failed = command::takeAllPages(pager, [&](const fyr::ListObjectsOutput& page) {
    auto split = command::getObjectsResult(page);
    folders.insert(folders.end(), split.folders.begin(), split.folders.end());
    objects.insert(objects.end(), split.objects.begin(), split.objects.end());
  });
  EXPECT_FALSE(failed) << failed->text();
  // configMap is global to the test process, so it is saved here and put back after printing;
  // otherwise the bucket and base path would leak into later tests.
  auto saved = command::configMap;
  command::configMap["bucketName"] = objtest::kBucket;
  command::configMap["basePath"] = objtest::kBase;
  // The capture must exist before the print call, and its text is taken while it is still alive.
  testcapture::Stdout out;
  command::printListObjectsResult(folders, objects, shortFormat, dir, objtest::kBucket, input.Prefix,
                                  pager.stoppedAt(), bytesFormat);
  std::string text = out.text();
  command::configMap = saved;
  return text;
}

TEST_F(Ls, SeveralPagesPrintAsTheListingCollectedWhole) {
  // Three pages of 1000 with folder objects on every page, between the objects, so that each
  // page adds folders after objects were listed; the table is long enough to go to the spool's file.
  std::vector<std::string> keys;
  // A folder key sorts right after the object of the same name, so the 27 multiples of 97 spread
  // folders over the pages. The eight "m/s" keys give -d deeper levels to fold into folders.
  for (int i = 0; i < 2600; ++i) {
    char name[40];
    std::snprintf(name, sizeof name, "m/k%05d.zip", i);
    keys.push_back(kBase + std::string(name));
    if (i % 97 == 0) keys.push_back(kBase + std::string(name) + "/");
    if (i % 331 == 0) keys.push_back(kBase + std::string("m/s") + std::to_string(i) + "/x.zip");
  }
  // Edge cases for the table: a name longer than the key column, a name whose UTF-8 bytes
  // outnumber its characters, and the listed folder's own key.
  keys.push_back(kBase + std::string("m/") + std::string(60, 'l') + ".zip");
  keys.push_back(kBase + std::string("m/é.zip"));
  keys.push_back(kBase + std::string("m/"));
  fyr().putEmptyObjects(objtest::kBucket, keys);
  // Stored after the bulk call, so that these bodies replace empty ones. One lies on the first
  // page and one on the last, so an unlimited total must add up across pages: 1536 + 5 = 1541
  // bytes.
  put("m/k00100.zip", std::string(1536, 'x'));
  put("m/k02599.zip", "12345");

  struct Case {
    bool shortFormat;
    bool dir;
    std::string bytesFormat;
    int64_t limit;
  } cases[] = {
      {false, false, "raw", 0},
      {true, false, "human-readable", 0},
      {false, true, "human-readable", 0},
      {true, true, "raw", 0},
      {false, false, "raw", 2500},  // ends at its limit: the next marker
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"ls", "oss://m/", "-bf=" + c.bytesFormat, "-limit=" + std::to_string(c.limit)};
    if (c.shortFormat) args.push_back("-s");
    if (c.dir) args.push_back("-d");
    SCOPED_TRACE(testing::PrintToString(args));
    Outcome o = program.run(args);
    ASSERT_EQ(o.exitCode, 0) << o.output.substr(0, 2000);
    const std::string whole = collectedListing(fyr().endpoint(), "m/", c.shortFormat, c.dir, c.bytesFormat, c.limit);
    // Guards the comparison below: two empty or cut-off listings would also be equal. Even the
    // case limited to 2500 entries passes this count, thanks to its headings and summary.
    ASSERT_GT(std::count(whole.begin(), whole.end(), '\n'), 2500);
    EXPECT_EQ(lines(o.output), lines(whole));
  }
}

}  // namespace
