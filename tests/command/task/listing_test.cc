// Size texts and the printing of an object listing.

#include "command/task/listing.h"

#include <gtest/gtest.h>

#include "capture.h"
#include "command/core/config.h"

namespace {

class Listing : public ::testing::Test {
 protected:
  void SetUp() override {
    command::configMap.clear();
    command::configMap["bucketName"] = "b";
    command::configMap["basePath"] = "u/";
    command::configMap["humanReadableFormat"] = "true";
  }
  void TearDown() override { command::configMap.clear(); }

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
    auto pad = [](std::string s, size_t w) { return s.append(w > s.size() ? w - s.size() : 0, ' '); };
    return pad(a, 50) + pad(b, 30) + pad(c, 10) + pad(d, 20) + pad(e, 20) + "\n";
  }
  static std::string row(const std::string& url, const std::string& size, const std::string& cls) {
    return line(url, "2021-03-04T05:06:07Z", size, cls, "\"e1\"");
  }
};

TEST_F(Listing, SizeTextsFollowTheConfigurationOrTheBytesFormat) {
  struct Case {
    std::string human;   // humanReadableFormat
    std::string format;  // bytes format
    int64_t count;
    std::string text;
  };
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
    command::configMap["humanReadableFormat"] = c.human;
    EXPECT_EQ(command::normalizeBytesByBytesFormat(c.format, c.count), c.text);
    if (c.format.empty()) {
      EXPECT_EQ(command::normalizeBytes(c.count), c.text);
    }
  }
}

TEST_F(Listing, KeysEndingInASlashAreFoldersWhateverTheirSize) {
  fyr::ListObjectsOutput page;
  page.CommonPrefixes = {"u/p1/", "u/p2/"};
  page.Contents = {object("u/a.zip", 3), object("u/dir/", 99), object("u/b.zip", 4)};
  auto r = command::getObjectsResult(page);
  EXPECT_EQ(r.folders, (std::vector<std::string>{"u/p1/", "u/p2/", "u/dir/"}));
  ASSERT_EQ(r.objects.size(), 2u);
  EXPECT_EQ(r.objects[0].Key, "u/a.zip");
  EXPECT_EQ(r.objects[1].Key, "u/b.zip");
}

TEST_F(Listing, AnEmptyListingPrintsTheTotalAndTheCounts) {
  EXPECT_EQ(print({}, {}, false, false, "", ""),
            "Total size of bucket is: 0B\nFolder number is: 0\nFile number is: 0\n");
  EXPECT_EQ(print({}, {}, false, false, "u/dir/", ""),
            "Total size of prefix [dir/] is: 0B\nFolder number is: 0\nFile number is: 0\n");
  EXPECT_EQ(print({}, {}, false, true, "", ""), "Folder number is: 0\nFile number is: 0\n");
}

TEST_F(Listing, TheShortFormShowsUserUrlsAndTheTotalOfObjectsOnly) {
  EXPECT_EQ(print({"u/dir/"}, {object("u/a.zip", 1024), object("u/b.zip", 1024)}, true, false, "", ""),
            "Folder list:\noss://dir/\n\n"
            "Object list:\noss://a.zip\noss://b.zip\n\n"
            "Total size of bucket is: 2.00KB\nFolder number is: 1\nFile number is: 2\n");
}

TEST_F(Listing, ANextMarkerReplacesTheTotalInBothForms) {
  for (bool shortFormat : {true, false}) {
    std::string out = print({}, {object("u/a.zip", 1)}, shortFormat, false, "", "u/a.zip");
    EXPECT_NE(out.find("Next marker is: u/a.zip\nFolder number is: 0\nFile number is: 1\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Total size"), std::string::npos);
  }
}

TEST_F(Listing, TheLongFormPutsLongUrlsAndLongSizesOnLinesOfTheirOwn) {
  // "oss://" + 43 characters = 49 bytes: shares its row; one more byte: alone.
  const std::string key49 = std::string(43, 'k');
  const std::string key50 = std::string(44, 'k');
  const std::string header = line("key", "LastModified", "Size", "StorageClass", "ETag");
  EXPECT_EQ(print({}, {object("u/" + key49, 1, "STANDARD_IA")}, false, false, "", ""),
            "Object list:\n" + header + row("oss://" + key49, "1B", "warm") + "\n" +
                "Total size of bucket is: 1B\nFolder number is: 0\nFile number is: 1\n");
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

}  // namespace
