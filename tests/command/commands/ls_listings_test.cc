// The further listings of ls, which no option selects: each run is the real program in a child
// whose ls command has the selecting fields set (storageClass, version, multipart, all, the
// markers), against the stand-in: the account's buckets (with their storage classes), the
// versions and delete markers it serves, the multipart uploads left open; and the escaped form
// of the names every listing shows.

#include <gtest/gtest.h>

#include <functional>

#include "command/commands/ls.h"
#include "command/task/helpers.h"
#include "fyr/client.h"
#include "object_commands.h"

namespace {

using objtest::kBase;
using objtest::kBucket;

// The console lines of a run without its empty lines: a spinner that ends before its first
// redraw leaves only its two line feeds, so empty lines are not the listing's to compare.
std::vector<std::string> lines(const std::string& output) {
  std::vector<std::string> out;
  for (auto& l : objtest::lines(output)) {
    // Lines made of spaces stay, and so does trailing padding; the tests rely on both when they
    // compare columns by byte offset. Their line counts and indexes leave out the empty lines.
    if (!l.empty()) out.push_back(l);
  }
  return out;
}
using objtest::Outcome;
using testsupport::PlantedVersion;

// An ls whose fields that no option reaches set sets before the run (options are given as words).
std::function<std::vector<command::CommandPtr>()> lsWith(std::function<void(command::lsCommand&)> set) {
  // The result is a factory: each call makes a fresh command with initLs() and applies set to it,
  // so no field set for one run carries over to another. The cast holds because initLs() makes an
  // lsCommand.
  return [set] {
    command::CommandPtr made = command::initLs();
    set(*static_cast<command::lsCommand*>(made.get()));
    return std::vector<command::CommandPtr>{made};
  };
}

// An ls whose action is the account step followed by its empty-arguments action, the bucket
// listing (the URL step never reports empty arguments: a missing URL is the root).
std::function<std::vector<command::CommandPtr>()> bucketLs(std::function<void(command::lsCommand&)> set) {
  // The caller's fields are set first and the action is replaced last, so set cannot undo the
  // replacement. The action holds the command by reference, which works because it is stored in
  // that same command and so does not outlive it.
  return lsWith([set](command::lsCommand& c) {
    set(c);
    c.action = [&c]() -> assist::Status {
      // The account step has to come first because the listing needs the client it prepares; a
      // failing status is returned as it is and the listing is not tried.
      if (auto st = command::requestAccountAndClient(c, false, false); !st) return st;
      return c.emptyArgsAction();
    };
  });
}

// Compares whole lines, unlike cptest::anyLineHas, which is used where a part of a line is enough.
bool contains(const std::vector<std::string>& ls, const std::string& line) {
  return std::find(ls.begin(), ls.end(), line) != ls.end();
}

class LsListings : public objtest::ObjectCommands {
 protected:
  // A bucket listing is the GET of the bare root path; requests inside a bucket have a longer
  // path. The condition is evaluated before the addition, so each matching entry adds one.
  int bucketListRequests() {
    int n = 0;
    for (auto& r : fyr().requestLog()) n += r.method == "GET" && r.path == "/" ? 1 : 0;
    return n;
  }
};

TEST_F(LsListings, BucketsWithLocationsTypesAndStorageClasses) {
  fyr().createBucket("a-bucket-of-long-name");  // "oss://" makes its path 27 bytes
  // The second argument makes this bucket a POSIX one, which the BucketType column shows below;
  // the others appear as OBJECT.
  fyr().createBucket("fsb", true);
  fyr().setConfig("default_storage_class", "STANDARD_IA");
  Outcome plain = program.runWith({"ls"}, bucketLs([](command::lsCommand&) {}));
  ASSERT_EQ(plain.exitCode, 0) << plain.output;
  auto out = lines(plain.output);
  // Six lines: the header, two for the long name, one each for bkt (the fixture's own bucket) and
  // fsb, and the count.
  ASSERT_EQ(out.size(), 6u) << plain.output;
  // The columns are 25, 25, 15 and 15 bytes wide, so the date starts at byte 25 and the location
  // at byte 50. The path of 27 bytes does not fit the first column.
  EXPECT_EQ(out[0], "Bucket                   CreationDate             Location       BucketType     ");
  EXPECT_EQ(out[1], "oss://a-bucket-of-long-name") << "a long path moves to a line of its own";
  EXPECT_EQ(out[2].substr(0, 25), std::string(25, ' '));
  EXPECT_EQ(out[2].substr(50), "local-1        OBJECT         ");
  EXPECT_EQ(out[3].substr(0, 25), "oss://bkt                ");
  // The creation time varies from run to run, so just its form is checked: ten bytes of date, then
  // the T that separates the time.
  EXPECT_EQ(out[3][25 + 10], 'T') << out[3];
  EXPECT_EQ(out[4].substr(0, 25), "oss://fsb                ");
  EXPECT_EQ(out[4].substr(50), "local-1        POSIX          ");
  EXPECT_EQ(out[5], "Bucket number is: 3");
  // Each bucket's location was asked for.
  auto listed = fyr().requestLog();
  ASSERT_FALSE(listed.empty());
  EXPECT_EQ(listed.front().header("x-amz-location"), "true");

  Outcome classes =
      program.runWith({"ls", "-j=2"}, bucketLs([](command::lsCommand& c) { c.storageClass = true; }));
  ASSERT_EQ(classes.exitCode, 0) << classes.output;
  out = lines(classes.output);
  ASSERT_EQ(out.size(), 8u) << classes.output;
  EXPECT_EQ(out[0], "Bucket    StorageClass   CreationDate             Location       BucketType     ");
  EXPECT_EQ(out[1], "oss://a-bucket-of-long-name");
  // The class configured as STANDARD_IA is shown as "warm". It starts at byte 10, and the date
  // still begins at byte 25 as in the plain listing.
  EXPECT_EQ(out[2].substr(0, 25), "          warm           ");
  EXPECT_EQ(out[3], "oss://bkt");
  EXPECT_EQ(out[5], "oss://fsb");
  EXPECT_EQ(out[6].substr(50), "local-1        POSIX          ");
  EXPECT_EQ(out[7], "Bucket number is: 3");

  // The limit cuts off fsb, and the count is of the buckets shown, not of the three that exist.
  Outcome brief = program.runWith({"ls", "-s", "-limit=2"}, bucketLs([](command::lsCommand&) {}));
  ASSERT_EQ(brief.exitCode, 0) << brief.output;
  EXPECT_EQ(lines(brief.output),
            (std::vector<std::string>{"oss://a-bucket-of-long-name", "oss://bkt", "Bucket number is: 2"}));

  // The log is settled before it is cleared, so that a late entry from the run above cannot land
  // in it afterwards and be counted as a request of the next run.
  settleLog();
  fyr().clearLog();
  // A limit of 0 means no buckets here, answered without asking the server; the version listing
  // further down takes the same value as no limit. The count line also differs, with a capital N
  // in "Number".
  Outcome none = program.runWith({"ls", "-limit=0"}, bucketLs([](command::lsCommand&) {}));
  ASSERT_EQ(none.exitCode, 0) << none.output;
  EXPECT_EQ(lines(none.output), (std::vector<std::string>{"Bucket Number is: 0"}));
  EXPECT_EQ(bucketListRequests(), 0);
}

TEST_F(LsListings, BucketListRefusedEndsWithExecutedError) {
  // The pattern matches the root path alone, so the bucket listing is what fails. times(0) sets no
  // end to the fault, so a repeated request meets it too.
  fyr().addFault(testsupport::Fault::status(503).method("GET").path("^/$").times(0));
  Outcome o = program.runWith({"ls"}, bucketLs([](command::lsCommand&) {}));
  EXPECT_EQ(o.exitCode, 6) << o.output;
  EXPECT_TRUE(cptest::anyLineHas(lines(o.output), "List buckets failed, status [503]")) << o.output;
}

class LsVersions : public objtest::ObjectCommands {
 protected:
  void SetUp() override {
    objtest::ObjectCommands::SetUp();
    // Each row gives key, version id, size, whether it is a delete marker, and storage class. They
    // cover one key with two versions, a marker, a folder key and an object below that folder; the
    // sizes add up to 300 + 1024 + 7 = 1331.
    fyr().addVersions(kBucket, {
                                   {kBase + std::string("v/a.zip"), "a2", 300},
                                   {kBase + std::string("v/a.zip"), "a1", 1024},
                                   {kBase + std::string("v/b.zip"), "b1", 0, true},
                                   {kBase + std::string("v/d/"), "d1", 0},
                                   {kBase + std::string("v/d/x.zip"), "x1", 7, false, "GLACIER"},
                               });
  }
};

TEST_F(LsVersions, VersionsDeleteMarkersAndFolders) {
  // Raw format prints sizes as plain bytes, so 1024 and 1331 can be compared exactly without
  // rounding to a larger unit.
  Outcome o = program.runWith({"ls", "oss://v/", "-bf=raw"}, lsWith([](command::lsCommand& c) { c.version = true; }));
  ASSERT_EQ(o.exitCode, 0) << o.output;
  auto out = lines(o.output);
  // The 18 lines are the folder title and one folder, the version title and header, three versions
  // of two lines each, the marker title and header, one marker of two lines, and four totals.
  ASSERT_EQ(out.size(), 18u) << o.output;
  EXPECT_EQ(out[0], "Folder list:");
  EXPECT_EQ(out[1], "oss://v/d/");
  EXPECT_EQ(out[2], "Versioning Object list:");
  EXPECT_EQ(out[3], "Key                           VersionId                               LastModified                  "
                    "Size      StorageClass        ETag                ");
  EXPECT_EQ(out[4], "oss://v/a.zip");
  // The key has its own line, so the 30 bytes of its column are blank here. The version id takes
  // bytes 30 to 69, the date 70 to 99, the size 100 to 109 and the storage class 110 to 129.
  EXPECT_EQ(out[5].substr(0, 32), std::string(30, ' ') + "a2");
  EXPECT_EQ(out[5].substr(100, 30), "300B      standard            ");
  EXPECT_EQ(out[7].substr(30, 2), "a1");
  EXPECT_EQ(out[8], "oss://v/d/x.zip");
  // The planted GLACIER class is shown as "cold", while the rows without a class show "standard".
  EXPECT_EQ(out[9].substr(100, 30), "7B        cold                ");
  EXPECT_EQ(out[10], "DeleteMarker list:");
  EXPECT_EQ(out[12], "oss://v/b.zip");
  EXPECT_EQ(out[13].substr(30, 2), "b1");
  // Taking the last four lines is sound because the size was asserted above. The folder d/ and the
  // delete marker have counts of their own and are not among the three files.
  EXPECT_EQ(std::vector<std::string>(out.end() - 4, out.end()),
            (std::vector<std::string>{"Total size of prefix [" + std::string(kBase) + "v/] is: 1331B",
                                      "Folder number is: 1", "Versioning file number is: 3",
                                      "DeleteMarker number is: 1"}));
  auto req = fyr().requestLog().back();
  EXPECT_TRUE(req.queryParam("versions"));
  EXPECT_EQ(req.queryParam("prefix"), std::string(kBase) + "v/");
}

TEST_F(LsVersions, BriefOneLevelAndTheLimitsNextMarkers) {
  // With -d, v/d/x.zip is folded into the folder v/d/, so two versions are counted instead of
  // three. In short form a key with two versions appears twice, with nothing to tell the lines
  // apart.
  Outcome brief = program.runWith({"ls", "oss://v", "-s", "-d"}, lsWith([](command::lsCommand& c) { c.version = true; }));
  ASSERT_EQ(brief.exitCode, 0) << brief.output;
  EXPECT_EQ(lines(brief.output),
            (std::vector<std::string>{"Folder list:", "oss://v/d/", "Versioning Object list:", "oss://v/a.zip",
                                      "oss://v/a.zip", "DeleteMarker list:", "oss://v/b.zip", "Folder number is: 1",
                                      "Versioning file number is: 2", "DeleteMarker number is: 1"}));
  EXPECT_EQ(fyr().requestLog().back().queryParam("delimiter"), "/");

  // The limit stops on the second entry: both next markers, no total.
  Outcome limited =
      program.runWith({"ls", "oss://v/", "-s", "-limit=2"}, lsWith([](command::lsCommand& c) { c.version = true; }));
  ASSERT_EQ(limited.exitCode, 0) << limited.output;
  auto out = lines(limited.output);
  // The two entries allowed are versions a2 and a1 of v/a.zip, so the listing stops inside that
  // key's history and needs both its key and the id a1 to go on.
  EXPECT_TRUE(contains(out, "Next key marker is: " + std::string(kBase) + "v/a.zip")) << limited.output;
  EXPECT_TRUE(contains(out, "Next version id marker is: a1")) << limited.output;
  EXPECT_FALSE(cptest::anyLineHas(out, "Total size"));
  // The limit is passed on as the page size, so the server does not send more entries than will be
  // shown.
  EXPECT_EQ(fyr().requestLog().back().queryParam("max-keys"), "2");

  // Starting at the markers lists what follows them.
  Outcome rest = program.runWith({"ls", "oss://v/", "-s"}, lsWith([](command::lsCommand& c) {
                                   c.version = true;
                                   c.marker = std::string(kBase) + "v/a.zip";
                                   c.versionIdMarker = "a1";
                                 }));
  ASSERT_EQ(rest.exitCode, 0) << rest.output;
  // After a1 come the marker of b.zip, the folder d/ and the object in it, which leaves one file
  // and one delete marker.
  EXPECT_TRUE(contains(lines(rest.output), "Versioning file number is: 1")) << rest.output;
  EXPECT_TRUE(contains(lines(rest.output), "DeleteMarker number is: 1")) << rest.output;
  auto req = fyr().requestLog().back();
  EXPECT_EQ(req.queryParam("key-marker"), std::string(kBase) + "v/a.zip");
  EXPECT_EQ(req.queryParam("version-id-marker"), "a1");
}

TEST_F(LsVersions, PagesGoOnFromTheLastEntryWhenTheVersionMarkerIsNull) {
  // 1200 versions of 600 keys: the first page of 1000 ends between two keys' versions, and its
  // next version id marker is "null", which names no version the server knows.
  std::vector<PlantedVersion> many;
  for (int i = 0; i < 600; ++i) {
    char key[32];
    // The number is padded to four digits so that the byte order of the keys is also their numeric
    // order; without it k10 would sort before k2 and the page would end elsewhere.
    std::snprintf(key, sizeof key, "p/k%04d.zip", i);
    many.push_back({kBase + std::string(key), "n" + std::to_string(i), 1});
    many.push_back({kBase + std::string(key), "o" + std::to_string(i), 1});
  }
  fyr().addVersions(kBucket, many);
  for (const char* mode : {"entry", "null_text"}) {
    SCOPED_TRACE(mode);
    fyr().setConfig("version_id_marker", mode);
    settleLog();
    fyr().clearLog();
    // A limit of 0 lists everything in this listing, so all 1200 versions come, over as many pages
    // as needed.
    Outcome o = program.runWith({"ls", "oss://p/", "-s", "-limit=0", "-bf=raw"},
                                lsWith([](command::lsCommand& c) { c.version = true; }));
    ASSERT_EQ(o.exitCode, 0) << o.output;
    auto out = lines(o.output);
    EXPECT_TRUE(contains(out, "Versioning file number is: 1200")) << out.back();
    EXPECT_TRUE(contains(out, "Total size of prefix [" + std::string(kBase) + "p/] is: 1200B"));
    auto log = fyr().requestLog();
    // 1200 entries at 1000 a page make two requests. This is an ASSERT because log[1] is read
    // next, and it counts on the log having been cleared for this mode.
    ASSERT_EQ(log.size(), 2u);
    // The first page holds two versions each of keys 0 to 499, so its last entry is version o499
    // of k0499. Sending "null" instead of that id would give the server a marker it cannot place.
    EXPECT_EQ(log[1].queryParam("key-marker"), std::string(kBase) + "p/k0499.zip");
    EXPECT_EQ(log[1].queryParam("version-id-marker"), "o499");
  }
}

class LsUploads : public objtest::ObjectCommands {
 protected:
  // Starts a multipart upload at the user's path and leaves it open; its upload id.
  std::string leaveOpen(const std::string& userPath) {
    // A client of the test's own starts the upload, because the command would finish what it
    // starts. Without retries, one call cannot leave two uploads open.
    auto client = fyr::New(cptest::kAk, cptest::kSk, fyr().endpoint(), {fyr::WithMaxRetryCount(0)});
    EXPECT_TRUE(client);
    fyr::InitiateMultipartUploadInput in;
    in.Bucket = kBucket;
    in.Key = kBase + userPath;
    auto out = client->InitiateMultipartUpload(&in);
    EXPECT_TRUE(out) << out.error().text();
    // The checks above are EXPECT, since googletest's ASSERT cannot be used in a function that
    // returns a value. After a failed start the caller gets an empty id and the test is already
    // marked as failed.
    return out ? out->UploadId : "";
  }
};

TEST_F(LsUploads, ShowsTheUploadLeftOpen) {
  const std::string id = leaveOpen("up/big.zip");
  // An upload whose key ends in a slash is listed and counted as a folder, not as an upload.
  leaveOpen("up/d/");
  Outcome o = program.runWith({"ls", "oss://up/"}, lsWith([](command::lsCommand& c) { c.multipart = true; }));
  ASSERT_EQ(o.exitCode, 0) << o.output;
  auto out = lines(o.output);
  ASSERT_EQ(out.size(), 7u) << o.output;
  EXPECT_EQ(out[0], "Folder list:");
  EXPECT_EQ(out[1], "oss://up/d/");
  EXPECT_EQ(out[2], "Upload list:");
  EXPECT_EQ(out[3], "Key                                               Initiated                     StorageClass        "
                    "UploadId            ");
  // The path of 16 bytes is padded to the 50 of its column. The start time follows up to byte 80,
  // the storage class up to 100, and then the upload id.
  EXPECT_EQ(out[4].substr(0, 50), "oss://up/big.zip" + std::string(34, ' '));
  EXPECT_EQ(out[4].substr(80, 20), "standard            ");
  EXPECT_EQ(out[4].substr(100, id.size()), id);
  EXPECT_EQ(out[5], "Folder number is: 1");
  EXPECT_EQ(out[6], "Upload number is: 1");
  EXPECT_TRUE(fyr().requestLog().back().queryParam("uploads"));

  // all: the objects, an empty line, then the uploads (no total size for them).
  put("up/done.zip", "12");
  Outcome all = program.runWith({"ls", "oss://up/", "-s"}, lsWith([](command::lsCommand& c) { c.all = true; }));
  ASSERT_EQ(all.exitCode, 0) << all.output;
  // The two listings keep separate counts, which is why the folder number appears twice, 0 for the
  // objects and 1 for the uploads. The short form of an upload is its path, a space and its id.
  // The total of 2B is the two bytes of done.zip.
  EXPECT_EQ(lines(all.output),
            (std::vector<std::string>{"Object list:", "oss://up/done.zip", "Total size of prefix [up/] is: 2B",
                                      "Folder number is: 0", "File number is: 1", "Folder list:", "oss://up/d/",
                                      "Upload list:", "oss://up/big.zip " + id, "Folder number is: 1",
                                      "Upload number is: 1"}));
}

TEST_F(LsUploads, LimitNamesTheNextMarkersAndAFailedPagePrintsNothing) {
  std::string first = leaveOpen("up/a.zip");
  leaveOpen("up/b.zip");
  Outcome o = program.runWith({"ls", "oss://up/", "-s", "-limit=1"},
                              lsWith([](command::lsCommand& c) { c.multipart = true; }));
  ASSERT_EQ(o.exitCode, 0) << o.output;
  auto out = lines(o.output);
  // Uploads come in key order, so with a limit of 1 the last one shown is up/a.zip, and the
  // markers name that key and its id.
  EXPECT_TRUE(contains(out, "Next keyMarker is: " + std::string(kBase) + "up/a.zip")) << o.output;
  EXPECT_TRUE(contains(out, "Next uploadIdMarker is: " + first)) << o.output;
  EXPECT_TRUE(contains(out, "Upload number is: 1"));

  // Added after the first run, which needed its answer. It matches requests with the uploads query
  // alone and stays in force for retries.
  fyr().addFault(testsupport::Fault::status(500).method("GET").query("uploads").times(0));
  Outcome failed = program.runWith({"ls", "oss://up/"}, lsWith([](command::lsCommand& c) { c.multipart = true; }));
  EXPECT_EQ(failed.exitCode, 8) << failed.output;
  // The title is printed once a page has arrived, so a first page that fails leaves no heading
  // without a list under it. The command ends with 8 here, where a refused bucket listing gave 6.
  EXPECT_FALSE(cptest::anyLineHas(lines(failed.output), "Upload list:"));
  EXPECT_TRUE(cptest::anyLineHas(lines(failed.output), "Error: Status [500]")) << failed.output;
}

TEST_F(LsUploads, NamesWithControlCharactersShowEscapedOnOneLine) {
  // Each kind of character has a folder of its own, so a case lists just the keys it is about. Two
  // literals are split before "b.zip" because b is a hex digit and would otherwise be read as part
  // of the escape.
  for (const char* key : {"e/n/a\nb.zip", "e/n/z.zip", "e/t/a\tb.zip", "e/x/a\x1b[2Jb.zip", "e/c/a\xc2\x85" "b.zip",
                          "e/d/a\x7f" "b.zip", "e/b/a\\b.zip", "e/f/d\n/", "e/p/q\nr/x.zip"}) {
    put(key);
  }
  // Here the version ids hold a line feed as well as the keys, since the id column is also text
  // from the server.
  fyr().addVersions(kBucket, {{kBase + std::string("e/v/a\nb.zip"), "v\n1", 3},
                              {kBase + std::string("e/v/m\nk.zip"), "m\n1", 0, true}});
  const std::string uploadId = leaveOpen("e/u/a\nb.zip");
  fyr().createBucket("b\nx");
  auto plain = [](command::lsCommand&) {};
  auto versions = [](command::lsCommand& c) { c.version = true; };
  auto uploads = [](command::lsCommand& c) { c.multipart = true; };
  // A name printed raw could break one line into two and pass off its second half as an entry. So
  // each case looks for the escaped text and, where a line feed is involved, for a line beginning
  // with what follows it.
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::function<void(command::lsCommand&)> fields;
    std::string want;    // a line that holds this
    std::string forged;  // no line begins with this (what a raw line feed would start)
  } cases[] = {
      {"a line feed, short form", {"ls", "oss://e/n/", "-s"}, plain, "oss://e/n/a\\nb.zip", "b.zip"},
      {"a line feed, table form", {"ls", "oss://e/n/"}, plain, "oss://e/n/a\\nb.zip     ", "b.zip"},
      {"a tab", {"ls", "oss://e/t/", "-s"}, plain, "oss://e/t/a\\tb.zip", ""},
      {"an escape sequence", {"ls", "oss://e/x/", "-s"}, plain, "oss://e/x/a\\x1b[2Jb.zip", ""},
      {"a C1 control", {"ls", "oss://e/c/", "-s"}, plain, "oss://e/c/a\\u0085b.zip", ""},
      {"a delete character", {"ls", "oss://e/d/", "-s"}, plain, "oss://e/d/a\\x7fb.zip", ""},
      {"a backslash", {"ls", "oss://e/b/", "-s"}, plain, "oss://e/b/a\\\\b.zip", ""},
      {"a folder object", {"ls", "oss://e/f/", "-s"}, plain, "oss://e/f/d\\n/", "/"},
      {"a common prefix", {"ls", "oss://e/p/", "-s", "-d"}, plain, "oss://e/p/q\\nr/", "r/"},
      {"the next marker", {"ls", "oss://e/n/", "-s", "-limit=1"}, plain,
       "Next marker is: " + std::string(kBase) + "e/n/a\\nb.zip", "b.zip"},
      {"the prefix of the total", {"ls", "oss://e/n/a\nb"}, plain, "Total size of prefix [e/n/a\\nb] is: 0B", "b]"},
      {"a version's key", {"ls", "oss://e/v/", "-s"}, versions, "oss://e/v/a\\nb.zip", "b.zip"},
      {"a version's id", {"ls", "oss://e/v/"}, versions, std::string(30, ' ') + "v\\n1  ", "1 "},
      {"a delete marker's key and id", {"ls", "oss://e/v/"}, versions, std::string(30, ' ') + "m\\n1  ", "k.zip"},
      {"an upload's key", {"ls", "oss://e/u/", "-s"}, uploads, "oss://e/u/a\\nb.zip " + uploadId, "b.zip"},
      {"a bucket's name", {"ls", "-s"}, nullptr, "oss://b\\nx", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The bucket row passes nullptr, which makes an empty std::function that tests as false; that
    // row runs the bucket listing and the others run ls with their fields set.
    Outcome o = c.fields ? program.runWith(c.args, lsWith(c.fields)) : program.runWith(c.args, bucketLs(plain));
    ASSERT_EQ(o.exitCode, 0) << o.output;
    auto out = lines(o.output);
    EXPECT_TRUE(cptest::anyLineHas(out, c.want)) << o.output;
    // An empty text has to be skipped, because every line begins with it and the check would then
    // fail. rfind with position 0 compares at the start of the line and nowhere else.
    if (!c.forged.empty()) {
      EXPECT_FALSE(std::any_of(out.begin(), out.end(), [&](const auto& l) { return l.rfind(c.forged, 0) == 0; }))
          << o.output;
    }
  }
}

}  // namespace
