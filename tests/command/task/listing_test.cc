// Size texts, the printing of an object listing, and the spool that keeps a listing's lines
// until it ends.

#include "command/task/listing.h"

#include <signal.h>
#include <sys/resource.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "capture.h"
#include "command/core/config.h"
#include "support/testsupport.h"

namespace {

// Settings live in the process-wide command::configMap, so this fixture fills the map before a
// test and empties it afterwards. Its static helpers come in pairs: object() and print() produce
// real output, while line() and row() build the text expected from it.
class Listing : public ::testing::Test {
 protected:
  void SetUp() override {
    command::configMap.clear();
    command::configMap["bucketName"] = "b";
    command::configMap["basePath"] = "u/";
    command::configMap["humanReadableFormat"] = "true";
  }
  void TearDown() override { command::configMap.clear(); }

  // The defaults matter to the expected rows: an empty storage class prints as "standard", and the
  // ETag keeps its quotes in the last cell.
  static fyr::Content object(std::string key, int64_t size, std::string storageClass = "",
                             std::string etag = "\"e1\"") {
    fyr::Content c;
    c.Key = std::move(key);
    c.Size = size;
    c.StorageClass = std::move(storageClass);
    c.ETag = std::move(etag);
    c.LastModified = std::chrono::system_clock::time_point(std::chrono::seconds(1614834367));  // 2021-03-04T05:06:07Z
    return c;
  }

  // The bucket is fixed to "b"; prefix, marker and format go through unchanged. The capture has to
  // exist before the call, or the listing would go to the test's own output.
  static std::string print(const std::vector<std::string>& folders, const std::vector<fyr::Content>& objects,
                           bool shortFormat, bool delimiter, std::string prefix, std::string marker,
                           std::string format = "") {
    testcapture::Stdout out;
    command::printListObjectsResult(folders, objects, shortFormat, delimiter, "b", prefix, marker, format);
    return out.text();
  }

  // One table line: five cells padded to 50, 30, 10, 20 and 20 characters.
  static std::string line(const std::string& a, const std::string& b, const std::string& c, const std::string& d,
                          const std::string& e) {
    // The comparison guards an unsigned subtraction: for a text longer than w, w - s.size() would
    // wrap to a huge count. A text of 49 bytes in a 50-wide cell gets one space, one of 50 or more
    // gets none and is not cut. Widths count bytes, not characters.
    auto pad = [](std::string s, size_t w) { return s.append(w > s.size() ? w - s.size() : 0, ' '); };
    return pad(a, 50) + pad(b, 30) + pad(c, 10) + pad(d, 20) + pad(e, 20) + "\n";
  }
  // The time and ETag cells repeat the values object() sets by default, so a row only matches
  // objects made with that ETag.
  static std::string row(const std::string& url, const std::string& size, const std::string& cls) {
    return line(url, "2021-03-04T05:06:07Z", size, cls, "\"e1\"");
  }
};

// An empty format leaves the choice to humanReadableFormat; a given one overrides it both ways:
// "raw" prints plain bytes although the setting is "true", and "human-readable" scales although it
// is "false".
TEST_F(Listing, SizeTextsFollowTheConfigurationOrTheBytesFormat) {
  struct Case {
    std::string human;   // humanReadableFormat
    std::string format;  // bytes format
    int64_t count;
    std::string text;
  };
  // Scaling starts at exactly 1024, so 1023 stays "1023B", and 1536 / 1024 gives "1.50KB". Only
  // the lower-case text "true" switches scaling on: "TRUE" prints "1024B". Negative counts print
  // as "0B" under either setting.
  const Case cases[] = {
      {"true", "", 1023, "1023B"},
      {"true", "", 1024, "1.00KB"},
      {"true", "", 1536, "1.50KB"},
      {"true", "", 1048576, "1.00MB"},
      {"true", "", 1099511627776, "1.00TB"},
      {"true", "", 0, "0B"},
      {"true", "", -5, "0B"},
      {"false", "", 1024, "1024B"},
      {"TRUE", "", 1024, "1024B"},
      {"false", "", 0, "0B"},
      {"false", "", -1, "0B"},
      {"true", "raw", 5368709120, "5368709120B"},
      {"true", "raw", 0, "0B"},
      {"false", "human-readable", 2048, "2.00KB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.human + "/" + c.format + "/" + std::to_string(c.count));
    // The setting is replaced for each row, and both calls below have to follow the new value.
    command::configMap["humanReadableFormat"] = c.human;
    EXPECT_EQ(command::normalizeBytesByBytesFormat(c.format, c.count), c.text);
    // normalizeBytes takes no format, so only rows with an empty format say anything about it.
    if (c.format.empty()) {
      EXPECT_EQ(command::normalizeBytes(c.count), c.text);
    }
  }
}

// The common prefixes come first, then the folder keys found among the contents, each group in
// page order. "u/dir/" is moved to the folders despite its 99 bytes, and the objects around it
// keep their order.
TEST_F(Listing, KeysEndingInASlashAreFoldersWhateverTheirSize) {
  fyr::ListObjectsOutput page;
  page.CommonPrefixes = {"u/p1/", "u/p2/"};
  page.Contents = {object("u/a.zip", 3), object("u/dir/", 99), object("u/b.zip", 4)};
  auto r = command::getObjectsResult(page);
  EXPECT_EQ(r.folders, (std::vector<std::string>{"u/p1/", "u/p2/", "u/dir/"}));
  // The size is asserted, not just expected, because the next lines index into the vector.
  ASSERT_EQ(r.objects.size(), 2u);
  EXPECT_EQ(r.objects[0].Key, "u/a.zip");
  EXPECT_EQ(r.objects[1].Key, "u/b.zip");
}

// Without entries, neither list heading nor table header is printed. The total names the prefix
// without the base path, so "u/dir/" shows as [dir/]. With a delimiter the total line is left out,
// while both counts remain.
TEST_F(Listing, AnEmptyListingPrintsTheTotalAndTheCounts) {
  EXPECT_EQ(print({}, {}, false, false, "", ""),
            "Total size of bucket is: 0B\nFolder number is: 0\nFile number is: 0\n");
  EXPECT_EQ(print({}, {}, false, false, "u/dir/", ""),
            "Total size of prefix [dir/] is: 0B\nFolder number is: 0\nFile number is: 0\n");
  EXPECT_EQ(print({}, {}, false, true, "", ""), "Folder number is: 0\nFile number is: 0\n");
}

// The total is the sum over objects, 1024 + 1024 = 2048, printed as "2.00KB"; the folder adds only
// to its own count. An empty line closes each of the two lists.
TEST_F(Listing, TheShortFormShowsUserUrlsAndTheTotalOfObjectsOnly) {
  EXPECT_EQ(print({"u/dir/"}, {object("u/a.zip", 1024), object("u/b.zip", 1024)}, true, false, "", ""),
            "Folder list:\noss://dir/\n\n"
            "Object list:\noss://a.zip\noss://b.zip\n\n"
            "Total size of bucket is: 2.00KB\nFolder number is: 1\nFile number is: 2\n");
}

// Unlike the URLs, the marker is printed as received, with "u/" still in front. The total is
// absent even though no delimiter is set.
TEST_F(Listing, ANextMarkerReplacesTheTotalInBothForms) {
  for (bool shortFormat : {true, false}) {
    std::string out = print({}, {object("u/a.zip", 1)}, shortFormat, false, "", "u/a.zip");
    // Only the end of the output is searched for, because the object list before it differs
    // between the two forms.
    EXPECT_NE(out.find("Next marker is: u/a.zip\nFolder number is: 0\nFile number is: 1\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Total size"), std::string::npos);
  }
}

TEST_F(Listing, TheLongFormPutsLongUrlsAndLongSizesOnLinesOfTheirOwn) {
  // "oss://" + 43 characters = 49 bytes: shares its row; one more byte: alone.
  const std::string key49 = std::string(43, 'k');
  const std::string key50 = std::string(44, 'k');
  const std::string header = line("key", "LastModified", "Size", "StorageClass", "ETag");
  // At 49 bytes, one padding space still separates the URL from the time. The storage class is
  // translated for display: STANDARD_IA appears as "warm".
  EXPECT_EQ(print({}, {object("u/" + key49, 1, "STANDARD_IA")}, false, false, "", ""),
            "Object list:\n" + header + row("oss://" + key49, "1B", "warm") + "\n" +
                "Total size of bucket is: 1B\nFolder number is: 0\nFile number is: 1\n");
  // The URL takes a line of its own and the other cells follow on a row whose first cell is blank,
  // so the columns stay aligned. GLACIER appears as "cold".
  EXPECT_EQ(print({}, {object("u/" + key50, 1, "GLACIER")}, false, false, "", ""),
            "Object list:\n" + header + "oss://" + key50 + "\n" + row("", "1B", "cold") + "\n" +
                "Total size of bucket is: 1B\nFolder number is: 0\nFile number is: 1\n");
  // A character outside printable ASCII puts even a short URL alone.
  EXPECT_EQ(print({}, {object("u/é.zip", 1)}, false, false, "", ""),
            "Object list:\n" + header + "oss://é.zip\n" + row("", "1B", "standard") + "\n" +
                "Total size of bucket is: 1B\nFolder number is: 0\nFile number is: 1\n");
  // A size text of 10 characters starts at position 81 on its own line, below the URL.
  EXPECT_EQ(print({}, {object("u/a.zip", 1073741824)}, false, false, "", "", "raw"),
            "Object list:\n" + header + "oss://a.zip\n" + std::string(80, ' ') + "1073741824B\n" +
                row("", "", "standard") + "\n" +
                "Total size of bucket is: 1073741824B\nFolder number is: 0\nFile number is: 1\n");
}

// Printing page by page must give the same bytes as one call with everything. Folders are printed
// before objects, so a folder on a later page has to end up ahead of object lines that were
// already prepared.
TEST_F(Listing, PagesPrintAsTheWholeListingCollectedAtOnce) {
  // Folders on the later pages, after objects of the earlier ones; a spool of one byte writes
  // every line to its file.
  std::vector<fyr::ListObjectsOutput> pages(3);
  pages[0].Contents = {object("u/a.zip", 1), object("u/" + std::string(60, 'l'), 2), object("u/b/", 0)};
  pages[1].CommonPrefixes = {"u/p/"};
  pages[1].Contents = {object("u/c.zip", 1073741824), object("u/d/", 0)};
  pages[2].Contents = {object("u/é.zip", 4)};
  // These two vectors are the whole listing: each page is split on its own and appended in page
  // order.
  std::vector<std::string> folders;
  std::vector<fyr::Content> objects;
  for (const auto& p : pages) {
    auto split = command::getObjectsResult(p);
    folders.insert(folders.end(), split.folders.begin(), split.folders.end());
    objects.insert(objects.end(), split.objects.begin(), split.objects.end());
  }
  // Two forms, two delimiter settings and two markers give eight rounds, each with a new
  // ObjectListingOutput.
  for (bool shortFormat : {true, false}) {
    for (bool delimiter : {false, true}) {
      for (std::string marker : {"", "u/next"}) {
        SCOPED_TRACE(std::to_string(shortFormat) + std::to_string(delimiter) + marker);
        // The expected text is made before the second capture starts, because print() opens a
        // capture of its own.
        const std::string whole = print(folders, objects, shortFormat, delimiter, "u/x", marker, "raw");
        testcapture::Stdout out;
        // The last argument is the spool's memory in bytes. Format, prefix and bucket have to
        // equal those given to print(), or the two texts would differ for that reason alone.
        command::ObjectListingOutput paged(shortFormat, delimiter, "b", "u/x", "raw", 1);
        for (const auto& p : pages) paged.addPage(p);
        // The marker is passed at the end, after the last page has been added, and it decides
        // whether a total or a marker line closes the listing.
        ASSERT_TRUE(paged.print(marker));
        EXPECT_EQ(out.text(), whole);
      }
    }
  }
}

// Every line a spool hands back.
std::vector<std::string> readBack(command::LineSpool& spool) {
  std::vector<std::string> out;
  // The view is copied into a string inside the callback, so the result does not depend on how
  // long the spool keeps the viewed bytes.
  auto st = spool.replay([&out](std::string_view l) { out.emplace_back(l); });
  // A failed replay is reported without leaving the function, since gtest's ASSERT macros need a
  // void function; the caller then compares whatever lines arrived.
  EXPECT_TRUE(st) << st.error().text();
  return out;
}

TEST(LineSpool, HandsBackEveryLineInOrderFromMemoryAndFromItsFile) {
  testsupport::TempDir tmp;
  // Pointing TMPDIR at an otherwise empty folder makes the later emptiness check meaningful: a
  // spool file with a name would show up there.
  testsupport::EnvVar tmpdir("TMPDIR", tmp.path());
  std::vector<std::string> numbered;
  // Every seventh entry, starting with number 0, is empty. Empty lines have to survive both
  // storage places and must not be merged or skipped.
  for (int i = 0; i < 5000; ++i) numbered.push_back(i % 7 == 0 ? "" : "line " + std::to_string(i));
  const std::string longLine(200 * 1024, 'x');  // longer than one read of the file
  // memoryBytes sets where the lines go: 1 << 20 bytes hold three tiny lines easily, while 1000
  // bytes are far too few for the 5000 numbered ones, so those are split between file and memory.
  struct Case {
    const char* what;
    size_t memoryBytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"nothing", 1, {}},
      {"in memory only", 1 << 20, {"a", "", "b"}},
      {"every line written to the file", 1, {"a", "", "b", "c"}},
      {"the file and the lines after it in memory", 1000, numbered},
      {"lines longer than a read of the file", 16, {"a", longLine, "", longLine + "y", "z"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    command::LineSpool spool(c.memoryBytes);
    for (const auto& l : c.lines) spool.add(l);
    EXPECT_EQ(spool.lines(), static_cast<int64_t>(c.lines.size()));
    EXPECT_EQ(readBack(spool), c.lines);
    // Replaying must not use the lines up; a second pass has to start from the first line again.
    EXPECT_EQ(readBack(spool), c.lines) << "a second replay";
    // This is checked while the spool is still alive, so it shows that the file has no directory
    // entry even during use, not just after cleanup.
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path())) << "the file has no name";
  }
}

TEST(LineSpool, KeepsTheLinesInMemoryWhenTheFileFails) {
  std::vector<std::string> lines;
  // The texts add up to 70 + 720 + 2700 = 3490 bytes. That is more than the spool's 1024 bytes of
  // memory, so it turns to the file, and more than the 3000-byte limit, so the file cannot take
  // them all.
  for (int i = 0; i < 400; ++i) lines.push_back("entry " + std::to_string(i));
  testsupport::TempDir tmp;
  struct Case {
    const char* what;
    std::string tmpdir;
    rlim_t fileLimit;  // the largest file the process may write
  } cases[] = {
      {"no file can be made", tmp.file("missing"), RLIM_INFINITY},
      {"the file takes only part of a write", tmp.path(), 3000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::EnvVar tmpdir("TMPDIR", c.tmpdir);
    command::LineSpool spool(1024);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends a process that writes past its file size limit. While it is ignored,
    // the write fails with an error instead, which is the case the spool has to handle.
    auto savedSignal = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    // Only the soft limit is lowered, and it may not exceed the hard one, hence the min. An
    // untouched hard limit lets the process raise the soft one again without privileges.
    limited.rlim_cur = std::min(c.fileLimit, saved.rlim_max);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    // The limit is in force only while lines are added. It is lifted before the replay and the
    // checks, so that nothing else the test process writes is cut short.
    for (const auto& l : lines) spool.add(l);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, savedSignal);
    // No line may be lost, doubled or moved, even where a write stopped partway through the file.
    EXPECT_EQ(readBack(spool), lines);
  }
}

}  // namespace
