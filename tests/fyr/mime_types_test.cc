/*
 * Checks the table that maps file extensions to MIME types from two sides. One test walks
 * mimeTypeRows() and holds its shape: the row count, strict order, non-empty types, and that
 * lookupMimeType() finds every row again. The other compares the exact types of chosen extensions.
 * Adding or removing a row therefore means changing the expected count as well.
 */
#include "fyr/mime_types.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace fyr {
namespace {

TEST(MimeTypesTest, TableShape) {
  auto rows = mimeTypeRows();
  EXPECT_EQ(rows.size(), 376u);
  // Starts at 1 because each row is compared with the one before it; strict less-than rejects a
  // duplicate as well as a wrong order.
  for (size_t i = 1; i < rows.size(); ++i) {
    EXPECT_LT(rows[i - 1].extension, rows[i].extension) << "rows must be sorted and unique";
  }
  for (const auto& row : rows) {
    EXPECT_FALSE(row.type.empty()) << row.extension;
    EXPECT_EQ(lookupMimeType(row.extension), row.type);
  }
  // "gz" has a row but "gzip" has none: an unknown extension gives nullopt, not a default type.
  EXPECT_EQ(lookupMimeType("gzip"), std::nullopt);
  EXPECT_EQ(lookupMimeType(""), std::nullopt);
  EXPECT_EQ(lookupMimeType("ZIP"), std::nullopt);  // keys are lower case; callers lower-case first
}

// The rows whose types differ from the usual registrations, and the archive rows.
TEST(MimeTypesTest, FixedRows) {
  // The literal holds 40 entries and the loops below add 24, 7 and 5, so 76 of the 376 rows have
  // their type pinned here.
  std::map<std::string, std::string> want = {
      {"7z", "application/x-7z-compressed"}, {"bz2", "application/x-bzip2"}, {"gz", "application/gzip"},
      {"rar", "application/x-rar-compressed"}, {"tar", "application/x-tar"}, {"zip", "application/zip"},
      {"class", "java/*"}, {"java", "java/*"}, {"907", "drawing/907"}, {"slk", "drawing/x-slk"},
      {"top", "drawing/x-top"}, {"bmp", "application/x-bmp"}, {"ico", "application/x-ico"},
      {"js", "application/x-javascript"}, {"ls", "application/x-javascript"}, {"mocha", "application/x-javascript"},
      {"mpeg", "video/mpg"}, {"mpg", "video/mpg"}, {"mpv", "video/mpg"}, {"mp3", "audio/mp3"},
      {"mid", "audio/mid"}, {"midi", "audio/mid"}, {"rmi", "audio/mid"}, {"avi", "video/avi"},
      {"wav", "audio/wav"}, {"ivf", "video/x-ivf"}, {"yaml", "text/yaml"}, {"yml", "text/yaml"},
      {"rtf", "application/x-rtf"}, {"json", "application/json"}, {"pdf", "application/pdf"},
      {"png", "image/png"}, {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"jpe", "image/jpeg"},
      {"jfif", "image/jpeg"}, {"mp4", "video/mp4"}, {"m4v", "video/mp4"}, {"mp4v", "video/mp4"},
      {"mpg4", "video/mp4"},
  };
  for (const char* e : {"biz", "cml", "dcd", "dtd", "ent", "fo", "math", "mml", "mtx", "rdf", "spp", "tld", "tsd",
                        "vml", "vxml", "wsdl", "xdr", "xq", "xql", "xquery", "xsd", "xsl", "xslt", "xml"}) {
    want[e] = "text/xml";
  }
  for (const char* e : {"xhtml", "htm", "html", "htx", "jsp", "plg", "stm"}) want[e] = "text/html";
  for (const char* e : {"ini", "log", "sol", "sor", "txt"}) want[e] = "text/plain";
  for (const auto& [ext, type] : want) {
    EXPECT_EQ(lookupMimeType(ext), type) << ext;
  }
  // Archive suffixes without a row.
  for (const char* e : {"gzip", "xz", "bz", "Z", "z"}) EXPECT_EQ(lookupMimeType(e), std::nullopt) << e;
}

}  // namespace
}  // namespace fyr
