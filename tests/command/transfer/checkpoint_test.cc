// The checkpoint store: file names, the XML records, whole-file saves, strict loads, the part
// plans and the tests that a loaded plan still covers its file.

#include "command/task/item_step.h"
#include "command/transfer/checkpoint.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "assist/crypto.h"
#include "assist/escape.h"
#include "command/transfer/part_limits.h"
#include "command/transfer/checkpoint_codec.h"
#include "files.h"
#include "permissions.h"
#include "progress/counters.h"
#include "support/testsupport.h"

namespace {

using command::CopyObjectCheckpoint;
using command::DownloadFileCheckpoint;
using command::UploadFileCheckpoint;
using command::UploadPart;

// Builds the record most upload tests start from: 25 bytes cut by a plan of three parts of 10, so
// the parts sit at offsets 0, 10 and 20 and the last holds 5 bytes. Key and FileUrl hold &, < and
// > so that encoding has something to escape. Part 1 is completed and carries an ETag, because a
// completed part without one makes the record invalid.
UploadFileCheckpoint sampleUpload() {
  UploadFileCheckpoint r;
  r.Bucket = "bkt";
  r.Key = "dir/a&b.zip";
  r.FileUrl = "/home/u/a<b>.zip";
  r.UploadId = "up-1";
  r.FileInfo.LastModified = 1700000000;
  r.FileInfo.Size = 25;
  r.UploadParts = command::planUploadParts(25, {10, 3});
  r.UploadParts[0].IsCompleted = true;
  r.UploadParts[0].ETag = "\"e1\"";
  return r;
}

// The file name is the MD5 of bucket and key joined with an underscore, and the third text joins
// in only when it is not empty: "b_k" without it, "b_k_v" with "v". A kind outside the
// enumerators, here 7, lands in the upload folder. Changing the joining would give saved
// checkpoints another name, and they would no longer be found.
TEST(CheckpointFile, NamedAfterTheMd5OfTheJoinedTexts) {
  struct Case {
    std::string third;
    int kind;
    std::string joined;
    std::string folder;
  } cases[] = {
      {"", command::kUploadCheckpoint, "b_k", "upload"},
      {"v", command::kUploadCheckpoint, "b_k_v", "upload"},
      {"", command::kDownloadCheckpoint, "b_k", "download"},
      {"", command::kCopyCheckpoint, "b_k", "copy"},
      {"", 7, "b_k", "upload"},
  };
  for (const auto& c : cases) {
    // The kind is held as an int in the table and cast here, which is what lets the row with 7 go
    // through the same call as the real kinds.
    EXPECT_EQ(command::getCheckpointFile("/cp", "b", "k", c.third, static_cast<command::CheckpointKind>(c.kind)),
              "/cp/" + c.folder + "/" + assist::HexMd5(c.joined) + ".txt")
        << c.joined << " " << c.kind;
  }
}

// A temporary file is known by its last path component alone: a UUID followed directly by
// ".oss.temp". The second check narrows this to one folder, so that a path read from a checkpoint
// cannot lead to the removal of some other file.
TEST(CheckpointFile, OnlyOwnTempFileNamesMayBeRemoved) {
  EXPECT_TRUE(command::isOwnTempFileName("/t/0f8fad5b-d9cb-469f-a165-70867728950e.oss.temp"));
  EXPECT_TRUE(command::isOwnTempFileName("0f8fad5b-d9cb-469f-a165-70867728950e.oss.temp"));
  // The near misses are an unrelated file, a fitting name used as a folder, one extra character
  // before the UUID, the suffix without a UUID, and an empty path.
  for (const char* path : {"/home/u/.bashrc", "/t/0f8fad5b-d9cb-469f-a165-70867728950e.oss.temp/x",
                           "/t/x0f8fad5b-d9cb-469f-a165-70867728950e.oss.temp", "/t/.oss.temp", ""}) {
    EXPECT_FALSE(command::isOwnTempFileName(path)) << path;
  }
  // A checkpoint names only a temporary file in the folder its run puts them in.
  const std::string name = "0f8fad5b-d9cb-469f-a165-70867728950e.oss.temp";
  EXPECT_TRUE(command::isOwnTempFileIn("/t/" + name, "/t"));
  // Repeated and trailing slashes do not make a different folder, so "/t//name" still counts as
  // lying in "/t/".
  EXPECT_TRUE(command::isOwnTempFileIn("/t//" + name, "/t/"));
  // The file must lie directly in the folder: a subfolder is refused, and so is "/t/../u/", which
  // starts with the right text but leads elsewhere. The last path is in the right folder but has
  // the wrong name.
  for (const std::string& path : std::vector<std::string>{"/u/" + name, "/t/sub/" + name, "/t/../u/" + name, "/t/notes.txt"}) {
    EXPECT_FALSE(command::isOwnTempFileIn(path, "/t")) << path;
  }
}

// One run per checkpoint: a second lock fails at once while the first is held, and the lock
// file goes with its holder.
TEST(CheckpointFile, ALockIsHeldByOneHolderAtATime) {
  testsupport::TempDir dir;
  // The checkpoint itself is not created here; the lock lives in a file of its own beside it,
  // named with ".lock" added, so a run can take it before any record has been saved.
  const std::string checkpoint = dir.file("c.txt");
  {
    auto first = command::CheckpointLock::acquire(checkpoint);
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_EQ(testfiles::mode(checkpoint + ".lock"), 0600);
    // Both attempts come from the same process, so the lock has to shut out a second holder within
    // one process too. A lock that belongs to the whole process, such as a POSIX record lock,
    // would be granted again here.
    auto second = command::CheckpointLock::acquire(checkpoint);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().text(), "The checkpoint file [" + checkpoint +
                                         "] is in use, the same object is being transferred by another run");
  }
  // Leaving the block destroyed the holder, which released the lock and removed its file. The next
  // acquire shows that nothing stale is left to block a later run.
  EXPECT_FALSE(std::filesystem::exists(checkpoint + ".lock"));
  auto again = command::CheckpointLock::acquire(checkpoint);
  EXPECT_TRUE(again);
}

// Pins the exact text of a record, since the element names and their order are the file format.
// Markup characters are escaped, while the quotes of an ETag stand as they are. An empty ETag is
// written as an opening and a closing tag, not as a self-closed element.
TEST(CheckpointCodec, UploadRecordIsOneLineOfElementsInOrder) {
  UploadFileCheckpoint r = sampleUpload();
  EXPECT_EQ(command::encodeCheckpoint(r).value(),
            "<UploadFileCheckpoint><Bucket>bkt</Bucket><Key>dir/a&amp;b.zip</Key><FileUrl>/home/u/a&lt;b&gt;.zip</FileUrl>"
            "<UploadId>up-1</UploadId><FileInfo><LastModified>1700000000</LastModified><Size>25</Size></FileInfo>"
            "<UploadParts><UploadPart><PartNumber>1</PartNumber><ETag>\"e1\"</ETag><Offset>0</Offset>"
            "<PartSize>10</PartSize><IsCompleted>true</IsCompleted></UploadPart>"
            "<UploadPart><PartNumber>2</PartNumber><ETag></ETag><Offset>10</Offset><PartSize>10</PartSize>"
            "<IsCompleted>false</IsCompleted></UploadPart>"
            "<UploadPart><PartNumber>3</PartNumber><ETag></ETag><Offset>20</Offset><PartSize>5</PartSize>"
            "<IsCompleted>false</IsCompleted></UploadPart></UploadParts></UploadFileCheckpoint>");
  // An empty UploadId is left out altogether, unlike an empty ETag, whose element stays. A reader
  // therefore sees a missing element where no upload was started.
  r.UploadId.clear();
  EXPECT_EQ(command::encodeCheckpoint(r).value().find("UploadId"), std::string::npos);
}

// The download and copy records byte for byte as the files of earlier runs hold them: such files
// load, and what is saved now is the same text.
TEST(CheckpointCodec, DownloadAndCopyRecordsAreOneLineOfElementsInOrder) {
  DownloadFileCheckpoint down;
  down.Bucket = "b";
  down.Key = "dir/a&b.zip";
  down.FileUrl = "./x<1>.zip";
  down.ObjectInfo = {1600000000, 25, "\"etag\""};
  down.TempFileInfo = {"/t/0f8fad5b-d9cb-469f-a165-70867728950e.oss.temp", 25};
  // Download parts hold inclusive byte ranges where upload parts hold an offset and a size: 25
  // bytes in tens give 0-9, 10-19 and 20-24.
  down.DownloadParts = command::planDownloadParts(25, {10, 3});
  down.DownloadParts[1].IsCompleted = true;
  const std::string downText =
      "<DownloadFileCheckpoint><Bucket>b</Bucket><Key>dir/a&amp;b.zip</Key><VersionId></VersionId>"
      "<FileUrl>./x&lt;1&gt;.zip</FileUrl><ObjectInfo><LastModified>1600000000</LastModified><Size>25</Size>"
      "<ETag>\"etag\"</ETag></ObjectInfo><TempFileInfo>"
      "<TempFileUrl>/t/0f8fad5b-d9cb-469f-a165-70867728950e.oss.temp</TempFileUrl><Size>25</Size></TempFileInfo>"
      "<DownloadParts><DownloadPart><PartNumber>1</PartNumber><RangeStart>0</RangeStart><RangeEnd>9</RangeEnd>"
      "<IsCompleted>false</IsCompleted></DownloadPart><DownloadPart><PartNumber>2</PartNumber>"
      "<RangeStart>10</RangeStart><RangeEnd>19</RangeEnd><IsCompleted>true</IsCompleted></DownloadPart>"
      "<DownloadPart><PartNumber>3</PartNumber><RangeStart>20</RangeStart><RangeEnd>24</RangeEnd>"
      "<IsCompleted>false</IsCompleted></DownloadPart></DownloadParts></DownloadFileCheckpoint>";
  EXPECT_EQ(command::encodeCheckpoint(down).value(), downText);
  // Decoding the fixed text and encoding the result again must give the same text, so a value lost
  // or altered on loading shows up as a difference, without comparing field by field.
  DownloadFileCheckpoint downRead;
  ASSERT_TRUE(command::decodeCheckpoint(downText, downRead));
  EXPECT_EQ(command::encodeCheckpoint(downRead).value(), downText);

  CopyObjectCheckpoint copy;
  copy.SourceBucket = "s";
  // The tab in this key and the line break in the destination key are written differently: the tab
  // stands as it is, while carriage return and line feed become &#13; and &#10;, which keeps the
  // record on one line.
  copy.SourceKey = "a\tb";
  copy.SourceVersionId = "v1";
  copy.DestinationBucket = "d";
  copy.DestinationKey = "x\r\ny";
  copy.UploadId = "up-2";
  copy.ObjectInfo = {1, 25, "\"e\""};
  copy.CopyParts = command::planCopyParts(25, {10, 3});
  copy.CopyParts[0].IsCompleted = true;
  copy.CopyParts[0].ETag = "\"p1\"";
  const std::string copyText =
      "<CopyObjectCheckpoint><SourceBucket>s</SourceBucket><SourceKey>a\tb</SourceKey>"
      "<SourceVersionId>v1</SourceVersionId><DestinationBucket>d</DestinationBucket>"
      "<DestinationKey>x&#13;&#10;y</DestinationKey><UploadId>up-2</UploadId><ObjectInfo>"
      "<LastModified>1</LastModified><Size>25</Size><ETag>\"e\"</ETag></ObjectInfo><CopyParts><CopyPart>"
      "<PartNumber>1</PartNumber><ETag>\"p1\"</ETag><RangeStart>0</RangeStart><RangeEnd>9</RangeEnd>"
      "<IsCompleted>true</IsCompleted></CopyPart><CopyPart><PartNumber>2</PartNumber><ETag></ETag>"
      "<RangeStart>10</RangeStart><RangeEnd>19</RangeEnd><IsCompleted>false</IsCompleted></CopyPart><CopyPart>"
      "<PartNumber>3</PartNumber><ETag></ETag><RangeStart>20</RangeStart><RangeEnd>24</RangeEnd>"
      "<IsCompleted>false</IsCompleted></CopyPart></CopyParts></CopyObjectCheckpoint>";
  EXPECT_EQ(command::encodeCheckpoint(copy).value(), copyText);
  CopyObjectCheckpoint copyRead;
  ASSERT_TRUE(command::decodeCheckpoint(copyText, copyRead));
  EXPECT_EQ(command::encodeCheckpoint(copyRead).value(), copyText);
}

// Every byte of a text is written as the XML library writes it as character data (then carriage
// returns and line feeds as references), so a file saved now reads in every program that reads
// the files saved through the library, and the other way round.
TEST(CheckpointCodec, TextsAreWrittenAsTheXmlLibraryWritesThem) {
  // Gives the expected form of a text by letting pugixml write it inside an element <a>. Raw
  // format without a declaration adds no blanks or line breaks around it, so what is left to
  // remove is just the two tags.
  auto libraryText = [](const std::string& text) {
    pugi::xml_document doc;
    doc.append_child("a").append_child(pugi::node_pcdata).set_value(text.c_str());
    std::ostringstream out;
    doc.save(out, "", pugi::format_raw | pugi::format_no_declaration | pugi::format_no_empty_element_tags,
             pugi::encoding_utf8);
    std::string written = out.str();
    // Drops the 3 characters of "<a>" and the 4 of "</a>", 7 in total. An empty text still comes
    // out as two tags because self-closed elements are switched off; otherwise these positions
    // would not fit.
    written = written.substr(3, written.size() - 7);  // inside <a>...</a>
    std::string referenced;
    // The references are put in after the library has written the text. Done before, the ampersand
    // of &#13; would itself be escaped to &amp;#13;.
    for (char c : written) referenced += c == '\r' ? "&#13;" : c == '\n' ? "&#10;" : std::string(1, c);
    return referenced;
  };
  std::vector<std::string> texts = {"\xc3\xa9t\xc3\xa9", "\xff\xfe", "]]>", "a\0hidden"};
  // Byte values 1 to 255 are each set between two letters, so blanks and line breaks are tried
  // inside a text. Zero is left out because a record holding it cannot be encoded.
  for (int byte = 1; byte < 256; ++byte) texts.push_back("a" + std::string(1, static_cast<char>(byte)) + "b");
  UploadFileCheckpoint marked = sampleUpload();
  // The marker has no character that needs escaping, so it appears unchanged in the encoded text.
  // Replacing its 5 characters with the library's form gives the whole expected record for each
  // text, and the check also covers what surrounds the key.
  marked.Key = "@KEY@";
  const std::string shape = command::encodeCheckpoint(marked).value();
  for (const std::string& text : texts) {
    SCOPED_TRACE(assist::EscapeControls(text));
    UploadFileCheckpoint r = sampleUpload();
    r.Key = text;
    std::string want = shape;
    want.replace(want.find("@KEY@"), 5, libraryText(text));
    EXPECT_EQ(command::encodeCheckpoint(r).value(), want);
  }
}

TEST(CheckpointCodec, EveryRecordReadsBackAsWritten) {
  UploadFileCheckpoint up = sampleUpload();
  UploadFileCheckpoint up2;
  ASSERT_TRUE(command::decodeCheckpoint(command::encodeCheckpoint(up).value(), up2));
  EXPECT_EQ(command::encodeCheckpoint(up2).value(), command::encodeCheckpoint(up).value());

  DownloadFileCheckpoint down;
  down.Bucket = "b";
  down.Key = "k";
  down.FileUrl = "./x.zip";
  down.ObjectInfo = {1600000000, 52428801, "\"etag\""};
  down.TempFileInfo = {"/t/x.oss.temp", 52428801};
  // The size is one byte more than the automatic download part of 52428800 bytes, so the plan has
  // two parts and the second is a single byte. Its inclusive range starts and ends at 52428800,
  // which a mix-up of inclusive and exclusive ends would break.
  down.DownloadParts = command::planDownloadParts(52428801, command::planPartSize(52428801, -1, true));
  std::string text = command::encodeCheckpoint(down).value();
  EXPECT_NE(text.find("<VersionId></VersionId>"), std::string::npos);
  DownloadFileCheckpoint down2;
  ASSERT_TRUE(command::decodeCheckpoint(text, down2));
  EXPECT_EQ(command::encodeCheckpoint(down2).value(), text);
  ASSERT_EQ(down2.DownloadParts.size(), 2u);
  EXPECT_EQ(down2.DownloadParts[1].RangeStart, 52428800);
  EXPECT_EQ(down2.DownloadParts[1].RangeEnd, 52428800);

  CopyObjectCheckpoint copy;
  copy.SourceBucket = "s";
  copy.SourceKey = "sk";
  copy.DestinationBucket = "d";
  copy.DestinationKey = "dk";
  copy.UploadId = "u";
  copy.ObjectInfo = {1, 30, "e"};
  copy.CopyParts = command::planCopyParts(30, {10, 3});
  text = command::encodeCheckpoint(copy).value();
  // Searching backwards from position 0 can only match at the very start, so this is a prefix
  // test. It shows that the empty version of a copy source keeps its element.
  EXPECT_EQ(text.rfind("<CopyObjectCheckpoint><SourceBucket>s</SourceBucket><SourceKey>sk</SourceKey>"
                       "<SourceVersionId></SourceVersionId>", 0),
            0u);
  CopyObjectCheckpoint copy2;
  ASSERT_TRUE(command::decodeCheckpoint(text, copy2));
  EXPECT_EQ(command::encodeCheckpoint(copy2).value(), text);
}

// Every text field of every record kind comes back byte for byte, whatever it holds: a text
// that changes on its way through the file makes the record never match again, and the
// transfer starts over. A NUL byte would end its text in the file: such a record is refused
// when saved, never saved cut.
TEST(CheckpointCodec, EveryTextOfEveryRecordReadsBackByteForByte) {
  using namespace std::string_literals;
  // These are the texts that an XML reader or writer tends to change: line ends, blanks alone or
  // at the edges, markup, something that already looks like a reference, and bytes that are not
  // UTF-8. The last three need the s suffix, since a plain literal would end at its NUL when
  // turned into a string.
  const std::string texts[] = {
      "a\r.zip", "a\r\nb.zip", "\r", "\r\n", "\n", "   ", " ", "\t", " .zip", " lead", "trail ", "\t tab\t",
      "line\nfeed", "中文-é.zip", "x]]>y", "<&>\"'", "&#13;", "\x01ctl\x1f\x7f", "\xff\xfe not utf-8", "",
      "dir/big\0x"s, "\0"s, "tail\0"s,
  };
  // Gives a fresh record for each round trip, with text in every text field, so that one changed
  // field is tested beside ordinary neighbours and nothing carries over from the run before.
  auto sampleDownload = [] {
    DownloadFileCheckpoint r;
    r.Bucket = "b";
    r.Key = "k";
    r.VersionId = "v";
    r.FileUrl = "./x.zip";
    r.ObjectInfo = {1600000000, 30, "\"etag\""};
    r.TempFileInfo = {"/t/x.oss.temp", 30};
    r.DownloadParts = command::planDownloadParts(30, {10, 3});
    return r;
  };
  auto sampleCopy = [] {
    CopyObjectCheckpoint r;
    r.SourceBucket = "s";
    r.SourceKey = "sk";
    r.SourceVersionId = "sv";
    r.DestinationBucket = "d";
    r.DestinationKey = "dk";
    r.UploadId = "u";
    r.ObjectInfo = {1, 30, "e"};
    r.CopyParts = command::planCopyParts(30, {10, 3});
    r.CopyParts[1].ETag = "\"p2\"";
    return r;
  };
  // Sets one field of a fresh record to text, saves and loads it, and checks the field and the
  // whole record (its text again) came back, in a file of one line.
  auto roundTrip = [](auto record, auto field, const std::string& text, const std::string& what) {
    SCOPED_TRACE(what + " = [" + assist::EscapeControls(text) + "]");
    // The accessor returns a reference, so the same lambda first sets the field here and later
    // reads it from the loaded record.
    field(record) = text;
    auto encoded = command::encodeCheckpoint(record);
    // Such a text has to fail at encoding, with the reason in the error. The return ends the
    // check, as there is no saved text to load.
    if (text.find('\0') != std::string::npos) {
      ASSERT_FALSE(encoded) << *encoded;
      EXPECT_NE(encoded.error().text().find("would hold a NUL byte"), std::string::npos) << encoded.error().text();
      return;
    }
    ASSERT_TRUE(encoded) << encoded.error().text();
    const std::string& saved = *encoded;
    // Line ends inside a text have become references, so none may remain as a raw byte in the
    // file.
    EXPECT_EQ(saved.find_first_of("\r\n"), std::string::npos) << saved;
    // Loading goes into a default record, not the one that was saved; decoding keeps fields it
    // does not find, so a reused record would hide a field lost on the way.
    decltype(record) loaded;
    // A failed ASSERT returns from this lambda only, so the remaining fields and texts are still
    // tried and one run shows each of them that breaks.
    ASSERT_TRUE(command::decodeCheckpoint(saved, loaded)) << saved;
    EXPECT_EQ(field(loaded), text) << saved;
    EXPECT_EQ(command::encodeCheckpoint(loaded).value(), saved);
  };
  for (const std::string& text : texts) {
    using U = UploadFileCheckpoint;
    roundTrip(sampleUpload(), [](U& r) -> std::string& { return r.Bucket; }, text, "upload Bucket");
    roundTrip(sampleUpload(), [](U& r) -> std::string& { return r.Key; }, text, "upload Key");
    roundTrip(sampleUpload(), [](U& r) -> std::string& { return r.FileUrl; }, text, "upload FileUrl");
    if (!text.empty()) {  // an empty UploadId is left out of the file
      roundTrip(sampleUpload(), [](U& r) -> std::string& { return r.UploadId; }, text, "upload UploadId");
    }
    roundTrip(sampleUpload(), [](U& r) -> std::string& { return r.UploadParts[0].ETag; }, text, "upload part ETag");
    // The first and the last part are tested separately, because a text must come back right both
    // where more parts follow and at the end of the list.
    roundTrip(sampleUpload(), [](U& r) -> std::string& { return r.UploadParts[2].ETag; }, text, "upload last ETag");

    using D = DownloadFileCheckpoint;
    roundTrip(sampleDownload(), [](D& r) -> std::string& { return r.Bucket; }, text, "download Bucket");
    roundTrip(sampleDownload(), [](D& r) -> std::string& { return r.Key; }, text, "download Key");
    roundTrip(sampleDownload(), [](D& r) -> std::string& { return r.VersionId; }, text, "download VersionId");
    roundTrip(sampleDownload(), [](D& r) -> std::string& { return r.FileUrl; }, text, "download FileUrl");
    roundTrip(sampleDownload(), [](D& r) -> std::string& { return r.ObjectInfo.ETag; }, text, "download ETag");
    roundTrip(sampleDownload(), [](D& r) -> std::string& { return r.TempFileInfo.TempFileUrl; }, text,
              "download TempFileUrl");

    using C = CopyObjectCheckpoint;
    roundTrip(sampleCopy(), [](C& r) -> std::string& { return r.SourceBucket; }, text, "copy SourceBucket");
    roundTrip(sampleCopy(), [](C& r) -> std::string& { return r.SourceKey; }, text, "copy SourceKey");
    roundTrip(sampleCopy(), [](C& r) -> std::string& { return r.SourceVersionId; }, text, "copy SourceVersionId");
    roundTrip(sampleCopy(), [](C& r) -> std::string& { return r.DestinationBucket; }, text, "copy DestinationBucket");
    roundTrip(sampleCopy(), [](C& r) -> std::string& { return r.DestinationKey; }, text, "copy DestinationKey");
    if (!text.empty()) {
      roundTrip(sampleCopy(), [](C& r) -> std::string& { return r.UploadId; }, text, "copy UploadId");
    }
    roundTrip(sampleCopy(), [](C& r) -> std::string& { return r.ObjectInfo.ETag; }, text, "copy ETag");
    roundTrip(sampleCopy(), [](C& r) -> std::string& { return r.CopyParts[0].ETag; }, text, "copy part ETag");
  }
}

// Files written before carriage returns were written as references hold them as they stand, and
// other writers may use the hexadecimal reference: both still load as the text saved. Blanks
// between elements are not a text.
TEST(CheckpointCodec, OlderFormsOfTheSameTextsStillLoad) {
  struct Case {
    const char* what;
    std::string key;   // inside <Key>
    std::string want;  // the Key read
  };
  const Case cases[] = {
      {"a carriage return as it stands", "a\r.zip", "a\r.zip"},
      {"CR LF as they stand", "a\r\nb", "a\r\nb"},
      {"a line feed as it stands", "a\nb", "a\nb"},
      {"hexadecimal references", "a&#xD;&#xA;b&#x9;", "a\r\nb\t"},
      {"blanks only", "   ", "   "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UploadFileCheckpoint r;
    // The key is put into the document unescaped, as an older or foreign writer would have left
    // it. XML readers commonly turn CR LF into a single line feed; the decoder must not, or the
    // key would no longer match its object.
    ASSERT_TRUE(command::decodeCheckpoint("<UploadFileCheckpoint><Bucket>b</Bucket><Key>" + c.key +
                                              "</Key><FileInfo><Size>7</Size></FileInfo></UploadFileCheckpoint>",
                                          r));
    EXPECT_EQ(r.Key, c.want);
    EXPECT_EQ(r.Bucket, "b");
    EXPECT_EQ(r.FileInfo.Size, 7);
  }
  // Blanks are treated by the kind of value: around elements, numbers and true or false they are
  // ignored, so " 2 " reads as 2, while in a text field they belong to the value, as the key of
  // three blanks above shows.
  UploadFileCheckpoint spaced;
  ASSERT_TRUE(command::decodeCheckpoint(
      "<UploadFileCheckpoint>\n  <Bucket>b</Bucket>\r\n  <UploadParts>\n    <UploadPart>\n      "
      "<PartNumber> 2 </PartNumber>\n      <IsCompleted>\ntrue\n</IsCompleted>\n    </UploadPart>\n  </UploadParts>\n"
      "</UploadFileCheckpoint>\n",
      spaced));
  EXPECT_EQ(spaced.Bucket, "b");
  ASSERT_EQ(spaced.UploadParts.size(), 1u);
  EXPECT_EQ(spaced.UploadParts[0].PartNumber, 2);
  EXPECT_TRUE(spaced.UploadParts[0].IsCompleted);
}

TEST(CheckpointCodec, ReadingSkipsUnknownElementsAndKeepsMissingOnes) {
  UploadFileCheckpoint r;
  // Decoding fills in what the document holds and leaves the other fields alone, so this value
  // survives. A caller who wants only the file's content has to pass a fresh record.
  r.FileUrl = "kept";
  ASSERT_TRUE(command::decodeCheckpoint(
      "<UploadFileCheckpoint><Extra><Deep>1</Deep></Extra><Bucket>b</Bucket>"
      "<UploadParts><UploadPart><PartNumber>1</PartNumber><ETag>&quot;q&quot;</ETag><Other/></UploadPart>"
      "<UploadPart><PartNumber>2</PartNumber><ETag>&#34;r&#34;</ETag></UploadPart></UploadParts>"
      "</UploadFileCheckpoint>",
      r));
  EXPECT_EQ(r.Bucket, "b");
  EXPECT_EQ(r.FileUrl, "kept");
  ASSERT_EQ(r.UploadParts.size(), 2u);
  // The named reference &quot; and the numeric &#34; both give a quote. The unknown self-closed
  // element after the first ETag neither ends the part early nor stops the second one from being
  // read.
  EXPECT_EQ(r.UploadParts[0].ETag, "\"q\"");
  EXPECT_EQ(r.UploadParts[1].ETag, "\"r\"");
}

TEST(CheckpointCodec, DocumentsThatAreNotOneWholeRecordAreRefused) {
  // In order: the root of another record kind, a number with a letter behind it, a flag that is
  // neither true nor false, two roots in a row, text without an element, and a root that is never
  // closed.
  const char* bad[] = {
      "<DownloadFileCheckpoint><Bucket>b</Bucket></DownloadFileCheckpoint>",  // another record
      "<UploadFileCheckpoint><FileInfo><Size>12x</Size></FileInfo></UploadFileCheckpoint>",
      "<UploadFileCheckpoint><UploadParts><UploadPart><IsCompleted>yes</IsCompleted></UploadPart></UploadParts>"
      "</UploadFileCheckpoint>",
      "<UploadFileCheckpoint></UploadFileCheckpoint><UploadFileCheckpoint></UploadFileCheckpoint>",
      "just text",
      "<UploadFileCheckpoint><Bucket>b</Bucket>",
  };
  for (const char* text : bad) {
    UploadFileCheckpoint r;
    EXPECT_FALSE(command::decodeCheckpoint(text, r)) << text;
  }
}

TEST(CheckpointCodec, EveryCutOfARecordFailsButKeepsWhatCameBeforeTheCut) {
  // A save interrupted at any byte must never pass for a record, however much of it survived.
  std::string whole = command::encodeCheckpoint(sampleUpload()).value();
  // Stops one byte short of the whole text, which is the only length that may load. The empty text
  // is not tried here: an empty checkpoint file is a case of its own, where loading succeeds and
  // changes nothing.
  for (size_t n = 1; n < whole.size(); ++n) {
    UploadFileCheckpoint r;
    EXPECT_FALSE(command::decodeCheckpoint(whole.substr(0, n), r)) << n;
  }
  // Adding 3 puts the cut inside the tag of FileInfo, right after the complete UploadId. The
  // decode fails, yet the fields before the cut are already set, so a failed decode does not leave
  // the record as it was and the result has to be checked before the record is taken as whole.
  size_t afterId = whole.find("</UploadId>") + std::string("</UploadId>").size();
  UploadFileCheckpoint r;
  EXPECT_FALSE(command::decodeCheckpoint(whole.substr(0, afterId + 3), r));
  EXPECT_EQ(r.Bucket, "bkt");
  EXPECT_EQ(r.Key, "dir/a&b.zip");
  EXPECT_EQ(r.UploadId, "up-1");
}

class CheckpointFiles : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so each starts with its own folder. The tests
  // that count folder entries rely on that.
  testsupport::TempDir dir_;
};

TEST_F(CheckpointFiles, SaveReplacesTheWholeFileAndLeavesNoTemporaryFile) {
  std::string path = dir_.file("c.txt");
  // The old content is longer than the new record, so a save that wrote over it without cutting
  // the file would leave a tail of x behind, and the comparison of the whole content would fail.
  testfiles::write(path, std::string(5000, 'x'));
  UploadFileCheckpoint r = sampleUpload();
  ASSERT_TRUE(command::recordCheckpointFile(path, r));
  EXPECT_EQ(testfiles::read(path), command::encodeCheckpoint(r).value());
  // One entry means just the checkpoint itself: the temporary file that the save goes through has
  // been renamed into place, not left beside it.
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
  // The owner's alone, whatever the umask.
  mode_t mask = ::umask(0);
  ASSERT_TRUE(command::recordCheckpointFile(path, r));
  EXPECT_EQ(testfiles::mode(path), 0600);
  ::umask(0277);
  // A umask of 0277 would turn a file created with 0600 into 0400, and the umask of 0 before it
  // would let wider permissions through. Getting 0600 both times shows that the mode does not
  // depend on the umask.
  ASSERT_TRUE(command::recordCheckpointFile(path, r));
  ::umask(mask);
  EXPECT_EQ(testfiles::mode(path), 0600);

  UploadFileCheckpoint loaded;
  ASSERT_TRUE(command::loadCheckpoint(path, loaded));
  EXPECT_EQ(loaded.UploadId, "up-1");
}

// A record whose key holds a NUL is refused: the record saved before stays whole, and no
// temporary file is left beside it.
TEST_F(CheckpointFiles, ARecordTheFileCannotCarryIsRefusedAndTheOneBeforeStays) {
  std::string path = dir_.file("c.txt");
  UploadFileCheckpoint r = sampleUpload();
  ASSERT_TRUE(command::recordCheckpointFile(path, r));
  const std::string before = testfiles::read(path);
  // The length is given because the constructor would otherwise stop at the NUL: 7 characters, the
  // NUL and the x make 9.
  r.Key = std::string("dir/big\0x", 9);
  auto refused = command::recordCheckpointFile(path, r);
  ASSERT_FALSE(refused);
  // The message names the element, which tells the user which text cannot be stored.
  EXPECT_EQ(refused.error().text(), "checkpoint element [Key] would hold a NUL byte, which the file cannot carry");
  EXPECT_EQ(testfiles::read(path), before);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), std::filesystem::directory_iterator()), 1);
}

// The name must be the checkpoint's own file name, a dot, a lower-case UUID and ".tmp", with
// nothing before or after. Checkpoints share a folder, so a looser match could remove the
// temporary file of another transfer while it is still being written.
TEST(CheckpointFile, OnlyTheTemporaryFilesOfItsOwnSavesAreItsLeftovers) {
  const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  struct Case {
    std::string name;
    bool leftover;
  } cases[] = {
      {"c.txt." + uuid + ".tmp", true},
      {"d.txt." + uuid + ".tmp", false},             // another checkpoint's
      {"xc.txt." + uuid + ".tmp", false},
      {"c.txt.tmp", false},
      {"c.txt." + uuid + ".tmp.bak", false},
      {"c.txt.0F8FAD5B-D9CB-469F-A165-70867728950E.tmp", false},
      {"c.txt." + uuid.substr(1) + ".tmp", false},
      {"c.txt." + uuid + ".oss.temp", false},
      {"c.txt", false},
  };
  for (const auto& c : cases) EXPECT_EQ(command::isCheckpointTempNameOf("c.txt", c.name), c.leftover) << c.name;
  // With an empty checkpoint name the pattern would shrink to a dot, a UUID and ".tmp", which this
  // name fits; it is refused all the same.
  EXPECT_FALSE(command::isCheckpointTempNameOf("", "." + uuid + ".tmp"));
}

// Runs four actions on the same set of files and checks what each one removes. Saving and loading
// leave the leftovers, while the clean-up and the removal of the checkpoint take them away.
TEST_F(CheckpointFiles, SavesAndRemovalsClearTheirOwnLeftoversOnly) {
  const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> act;
    bool checkpointStays;
    bool leftoversGo;
  } cases[] = {
      // A save never looks through the folder: what killed saves left goes once the record is
      // opened again (openRecord calls the clean-up).
      {"save", [](const std::string& path) { ASSERT_TRUE(command::recordCheckpointFile(path, sampleUpload())); }, true,
       false},
      {"clean-up", [](const std::string& path) { command::removeCheckpointLeftovers(path); }, true, true},
      {"removal", [](const std::string& path) { ASSERT_TRUE(command::removeCheckpointFile(path)); }, false, true},
      // A load may be a look from outside while the owner's save is in flight: it removes nothing.
      {"load",
       [](const std::string& path) {
         UploadFileCheckpoint r;
         ASSERT_TRUE(command::loadCheckpoint(path, r));
       },
       true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string folder = dir_.file(c.what);
    // Each action gets a folder of its own, so files left by one case cannot change the outcome of
    // the next.
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    std::string path = folder + "/c.txt";
    ASSERT_TRUE(command::recordCheckpointFile(path, sampleUpload()));
    // What a save stopped before its rename leaves, beside files that are not its own.
    std::string leftover = path + "." + uuid + ".tmp";
    // The leftovers are a record cut in the middle and an empty file. Their content plays no part
    // in the clean-up, which goes by name and file type.
    testfiles::write(leftover, "<UploadFileCheckpoint><Bucket>b");
    std::string second = path + ".a3bb189e-8bf9-3888-9912-ace4e6543002.tmp";
    testfiles::write(second, "");
    std::vector<std::string> others = {folder + "/d.txt." + uuid + ".tmp", path + ".tmp", folder + "/notes.txt"};
    for (const auto& o : others) testfiles::write(o, "keep");
    // The link and the folder below have names that fit the pattern of a leftover, so only a check
    // of the file type can spare them.
    std::string linked = path + ".11111111-2222-4333-8444-555555555555.tmp";
    ASSERT_EQ(::symlink((folder + "/notes.txt").c_str(), linked.c_str()), 0);
    std::string asFolder = path + ".66666666-7777-4888-9999-aaaaaaaaaaaa.tmp";
    ASSERT_EQ(::mkdir(asFolder.c_str(), 0755), 0);

    c.act(path);
    // The two values must differ: the file exists exactly when the case does not expect leftovers
    // to go.
    EXPECT_NE(std::filesystem::exists(leftover), c.leftoversGo);
    EXPECT_NE(std::filesystem::exists(second), c.leftoversGo);
    EXPECT_EQ(std::filesystem::exists(path), c.checkpointStays);
    // One of these is notes.txt, the target of the link, so reading it also shows that the
    // clean-up did not reach through the link.
    for (const auto& o : others) EXPECT_EQ(testfiles::read(o), "keep") << o;
    // Only plain files of that name are ever removed.
    EXPECT_TRUE(std::filesystem::is_symlink(linked));
    EXPECT_TRUE(std::filesystem::is_directory(asFolder));
  }
  // Removing a checkpoint that is already gone is no error.
  EXPECT_TRUE(command::removeCheckpointFile(dir_.file("never.txt")));
}

TEST_F(CheckpointFiles, ASaveThatCannotBeWrittenLeavesTheOldRecord) {
  std::string folder = dir_.file("ro");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  std::string path = folder + "/c.txt";
  testfiles::write(path, "old");
  // Without write permission on the folder no temporary file can be created in it and none renamed
  // over the checkpoint. The save has to report failure, not fall back to writing into the old
  // file.
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  {
    testperm::FileAccessChecked checked;
    EXPECT_FALSE(command::recordCheckpointFile(path, sampleUpload()));
  }
  ::chmod(folder.c_str(), 0755);
  EXPECT_EQ(testfiles::read(path), "old");
}

TEST_F(CheckpointFiles, LoadingAnEmptyFileLeavesTheRecordAndAMissingOneFails) {
  std::string path = dir_.file("empty.txt");
  testfiles::write(path, "");
  UploadFileCheckpoint r;
  r.Bucket = "untouched";
  // An empty file loads without error and leaves the record unchanged, so success alone does not
  // mean that a record was read. The caller must follow it with isValid, which refuses this one
  // even though bucket, key and path all match: it has no upload id and no parts.
  ASSERT_TRUE(command::loadCheckpoint(path, r));
  EXPECT_EQ(r.Bucket, "untouched");
  EXPECT_FALSE(r.isValid("untouched", "", "", {}));
  EXPECT_FALSE(command::loadCheckpoint(dir_.file("missing.txt"), r));
}

TEST(CheckpointValidity, OnlyARecordOfThisFileWithAWholePlanResumes) {
  UploadFileCheckpoint base = sampleUpload();
  struct stat info {};
  info.st_size = 25;
  info.st_mtim.tv_sec = 1700000000;
  // The record keeps whole seconds only, so the nanoseconds of the file must not count; otherwise
  // hardly any file would match its own checkpoint.
  info.st_mtim.tv_nsec = 999;
  // The unchanged record has to pass first. Each case below makes one change, so a refusal there
  // can be put down to that change.
  ASSERT_TRUE(base.isValid("bkt", "dir/a&b.zip", "/home/u/a<b>.zip", info));

  // Identity comes first, then the plan. Without the middle part, bytes 10-19 are missing; without
  // the last, the plan ends at 20 of 25; a last part of 6 ends at 26. Moving the second part to
  // offset 9 overlaps the first by one byte and leaves byte 19 uncovered.
  struct Case {
    const char* what;
    std::function<void(UploadFileCheckpoint&, struct stat&)> change;
  } cases[] = {
      {"other bucket", [](auto& r, auto&) { r.Bucket = "x"; }},
      {"other key", [](auto& r, auto&) { r.Key = "x"; }},
      {"other path", [](auto& r, auto&) { r.FileUrl = "/home/u/b.zip"; }},
      {"other size", [](auto&, auto& st) { st.st_size = 26; }},
      {"other second", [](auto&, auto& st) { st.st_mtim.tv_sec += 1; }},
      {"no upload id", [](auto& r, auto&) { r.UploadId.clear(); }},
      {"no parts", [](auto& r, auto&) { r.UploadParts.clear(); }},
      {"a part missing", [](auto& r, auto&) { r.UploadParts.erase(r.UploadParts.begin() + 1); }},
      {"parts short of the end", [](auto& r, auto&) { r.UploadParts.pop_back(); }},
      {"parts beyond the end", [](auto& r, auto&) { r.UploadParts.back().PartSize = 6; }},
      {"overlapping parts", [](auto& r, auto&) { r.UploadParts[1].Offset = 9; }},
      {"numbers out of order", [](auto& r, auto&) { std::swap(r.UploadParts[1].PartNumber, r.UploadParts[2].PartNumber); }},
      {"completed without ETag", [](auto& r, auto&) { r.UploadParts[2].IsCompleted = true; }},
  };
  for (const auto& c : cases) {
    // Record and file data are copied anew for each case, so the changes do not add up.
    UploadFileCheckpoint r = base;
    struct stat st = info;
    c.change(r, st);
    EXPECT_FALSE(r.isValid("bkt", "dir/a&b.zip", "/home/u/a<b>.zip", st)) << c.what;
  }
}

TEST(CheckpointValidity, OnlyACopyOfThisSourceToThisDestinationWithAWholePlanResumes) {
  CopyObjectCheckpoint base;
  base.SourceBucket = "bkt";
  base.SourceKey = "src/a.bin";
  base.SourceVersionId = "";
  base.DestinationBucket = "bkt";
  base.DestinationKey = "dst/a.bin";
  base.UploadId = "up-9";
  base.ObjectInfo = {1700000000, 25, "\"etag\""};
  base.CopyParts = command::planCopyParts(25, {10, 3});
  base.CopyParts[1].IsCompleted = true;
  base.CopyParts[1].ETag = "\"p2\"";
  // The source as it is found now. Size, modification time and ETag must each equal what the
  // record holds, since joining parts of two states of the source would give a damaged copy.
  const command::ObjectInfo source{1700000000, 25, "\"etag\""};
  ASSERT_TRUE(base.isValid("bkt", "src/a.bin", "", "bkt", "dst/a.bin", source));

  // The same idea with inclusive ranges: for 25 bytes the last part must end at 24, so 23 leaves a
  // byte out and 25 reaches past the end. A start of 9 in the second part takes byte 9 twice.
  struct Case {
    const char* what;
    std::function<void(CopyObjectCheckpoint&, command::ObjectInfo&)> change;
  } cases[] = {
      {"other source bucket", [](auto& r, auto&) { r.SourceBucket = "x"; }},
      {"other source key", [](auto& r, auto&) { r.SourceKey = "src/b.bin"; }},
      {"other version", [](auto& r, auto&) { r.SourceVersionId = "v1"; }},
      {"other destination bucket", [](auto& r, auto&) { r.DestinationBucket = "x"; }},
      {"other destination key", [](auto& r, auto&) { r.DestinationKey = "dst/b.bin"; }},
      {"source resized", [](auto&, auto& s) { s.Size = 26; }},
      {"source rewritten", [](auto&, auto& s) { s.ETag = "\"other\""; }},
      {"source touched", [](auto&, auto& s) { s.LastModified += 1; }},
      {"no upload id", [](auto& r, auto&) { r.UploadId.clear(); }},
      {"no parts", [](auto& r, auto&) { r.CopyParts.clear(); }},
      {"a part missing", [](auto& r, auto&) { r.CopyParts.erase(r.CopyParts.begin() + 1); }},
      {"parts short of the end", [](auto& r, auto&) { r.CopyParts.back().RangeEnd = 23; }},
      {"parts beyond the end", [](auto& r, auto&) { r.CopyParts.back().RangeEnd = 25; }},
      {"overlapping parts", [](auto& r, auto&) { r.CopyParts[1].RangeStart = 9; }},
      {"numbers out of order", [](auto& r, auto&) { std::swap(r.CopyParts[0].PartNumber, r.CopyParts[1].PartNumber); }},
      {"completed without ETag", [](auto& r, auto&) { r.CopyParts[2].IsCompleted = true; }},
  };
  for (const auto& c : cases) {
    CopyObjectCheckpoint r = base;
    command::ObjectInfo s = source;
    c.change(r, s);
    EXPECT_FALSE(r.isValid("bkt", "src/a.bin", "", "bkt", "dst/a.bin", s)) << c.what;
  }
}

TEST(CheckpointValidity, RangePlansMustCoverTheObject) {
  // 100 bytes in parts of 30 give 0-29, 30-59, 60-89 and 90-99. That ends exactly at 100 bytes and
  // so falls one short for an object of 101.
  auto down = command::planDownloadParts(100, {30, 4});
  EXPECT_TRUE(command::downloadPartsCoverObject(down, 100));
  EXPECT_FALSE(command::downloadPartsCoverObject(down, 101));
  // Moving the third start from 60 to 61 leaves byte 60 uncovered. The size of the whole still
  // looks right, so the check has to compare each start with the end before it.
  down[2].RangeStart = 61;
  EXPECT_FALSE(command::downloadPartsCoverObject(down, 100));
  EXPECT_FALSE(command::downloadPartsCoverObject({}, 100));
  auto copy = command::planCopyParts(100, {30, 4});
  EXPECT_TRUE(command::copyPartsCoverObject(copy, 100));
  // The ranges still fit; what fails is the part marked completed without an ETag. The check for
  // copy parts thus covers more than the ranges.
  copy[0].IsCompleted = true;
  EXPECT_FALSE(command::copyPartsCoverObject(copy, 100));
}

// A part size of -1 asks for an automatic choice. Uploads use 9 MiB, then 20 from 100 MiB, 30 from
// 500 MiB, 40 from 1 GiB and 50 from 5 GiB; downloads use 50 MiB, and 100 from 1 GiB. The rows at
// 104857599 and 104857600 show that a limit belongs to the larger step.
TEST(PartPlan, AutomaticPartSizes) {
  struct Case {
    int64_t size;
    bool download;
    int64_t want;
  } cases[] = {
      {0, false, 9437184},
      {104857599, false, 9437184},
      {104857600, false, 20971520},
      {524288000, false, 31457280},
      {1073741824, false, 41943040},
      {5368709120, false, 52428800},
      {1073741823, true, 52428800},
      {1073741824, true, 104857600},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(command::autoSelectPartSize(-1, c.size, c.download), c.want) << c.size << " " << c.download;
  }
  // A part size that was set is returned as it is, whatever the object's size.
  EXPECT_EQ(command::autoSelectPartSize(1234, 5368709120, false), 1234);
}

// Where the chosen size would need too many parts, it grows to the object's size divided by the
// limit, rounded up. With 1 MiB parts, 107374182400 bytes would need 102400; divided by 10000 that
// is 10737418.24, so parts of 10737419. The limit is 10000 parts for uploads and 50000 for
// downloads.
TEST(PartPlan, PlansStayWithinThePartLimits) {
  struct Case {
    int64_t size;
    int64_t setPartSize;
    bool download;
    int64_t partSize;
    int64_t count;
    int64_t lastPart;
  } cases[] = {
      {52428800, -1, false, 9437184, 6, 5242880},
      {107374182400, 1048576, false, 10737419, 10000, 10729819},
      {10995116277760, -1, false, 1099511628, 10000, 10995116277760 - 9999LL * 1099511628},
      {21474836480, 1048576, false, 2147484, 10000, 21474836480 - 9999LL * 2147484},
      {30, 10, false, 10, 3, 10},
      {5242880000001, -1, true, 104857601, 50000, 5242880000001 - 49999LL * 104857601},
      {52428801, -1, true, 52428800, 2, 1},
  };
  for (const auto& c : cases) {
    command::PartPlan plan = command::planPartSize(c.size, c.setPartSize, c.download);
    EXPECT_EQ(plan.partSize, c.partSize) << c.size;
    EXPECT_EQ(plan.count, c.count) << c.size;
    if (!c.download) {
      auto parts = command::planUploadParts(c.size, plan);
      ASSERT_EQ(static_cast<int64_t>(parts.size()), c.count);
      EXPECT_EQ(parts.back().PartSize, c.lastPart) << c.size;
      EXPECT_TRUE(command::uploadPartsCoverFile(parts, c.size)) << c.size;
    } else {
      auto parts = command::planDownloadParts(c.size, plan);
      // Range ends are inclusive, so the length needs the added 1: the last row's final part runs
      // from 52428800 to 52428800 and is 1 byte long.
      EXPECT_EQ(parts.back().RangeEnd - parts.back().RangeStart + 1, c.lastPart) << c.size;
    }
  }
  // Dividing 53687091200001 by 10000 rounds up to 5368709121, one more than the largest part
  // allowed, while one byte less fits exactly. The planner does not cap or refuse this, so its
  // caller has to compare the result with the limit.
  EXPECT_GT(command::planPartSize(53687091200001, -1, false).partSize, command::kMaxPartSize);
  EXPECT_LE(command::planPartSize(53687091200000, -1, false).partSize, command::kMaxPartSize);
}

TEST(PartPlan, RequestCountOfOneObject) {
  // 209715200 bytes lie above the second argument, so they are cut into automatic parts of
  // 20971520, which makes 10 requests. When that argument is one byte larger than the object, a
  // single request does.
  EXPECT_EQ(command::caculateCount(209715200, 52428800, -1), 10);
  EXPECT_EQ(command::caculateCount(209715200, 209715201, -1), 1);
  // At 5368709120 bytes the object is split even though the second argument is far larger:
  // automatic parts of 52428800 give 102.4, rounded up to 103.
  EXPECT_EQ(command::caculateCount(5368709120, 10995116277760, -1), 103);
}

// Result 1 is a success, 0 a failure, 2 a resumed transfer that also counts as a success, and an
// unknown value such as 7 counts as a failure. Bytes are added only for a success that made
// requests. Requests count for successes and failures but not for a resumed one, even when some
// are passed in.
TEST(ResultBooking, EachResultMovesItsCounters) {
  struct Case {
    int result;
    int64_t size;
    int64_t requests;
    int64_t succeed, failed, resumed, bytes, transactions;
  } cases[] = {
      {1, 100, 0, 1, 0, 0, 0, 0},
      {1, 100, 2, 1, 0, 0, 100, 2},
      {0, 100, 3, 0, 1, 0, 0, 3},
      {2, 100, 1, 1, 0, 1, 0, 0},
      {7, 100, 0, 0, 1, 0, 0, 0},
  };
  for (const auto& c : cases) {
    // The counters belong to the whole process and may already hold values from other tests, so
    // each row compares the change and not the total.
    int64_t finished = progress::GetFinishedCount(), succeed = progress::GetSucceedCount(),
            failed = progress::GetFailedCount(), resumed = progress::GetResumeCount(),
            bytes = progress::GetSucceedStream(), transactions = progress::GetTransaction();
    // The result passed in comes back unchanged, even the unknown 7, so a caller can book it and
    // hand it on in one expression.
    EXPECT_EQ(static_cast<int>(command::handleExecResultTransAction(static_cast<command::ItemResult>(c.result), c.size,
                                                                    c.requests)),
              c.result);
    EXPECT_EQ(progress::GetFinishedCount() - finished, 1);
    EXPECT_EQ(progress::GetSucceedCount() - succeed, c.succeed) << c.result;
    EXPECT_EQ(progress::GetFailedCount() - failed, c.failed) << c.result;
    EXPECT_EQ(progress::GetResumeCount() - resumed, c.resumed) << c.result;
    EXPECT_EQ(progress::GetSucceedStream() - bytes, c.bytes) << c.result;
    EXPECT_EQ(progress::GetTransaction() - transactions, c.transactions) << c.result;
  }
}

}  // namespace
