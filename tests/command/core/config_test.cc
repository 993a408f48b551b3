/*
 * Drives the configuration file code against real files in a temporary folder. The tests put bytes
 * on disk or let start-up create them, call InitConfigFile, readConfigFile or loadConfiguration,
 * and compare the values returned with the bytes left behind. Both sides matter because reading
 * can also write: a plain secret found in the file is encrypted in place. The code under test
 * finds its file through the global command::configFilePath, which the fixture sets up front, so a
 * test that needs another path has to assign it before the call concerned.
 */
#include "command/core/config.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "assist/crypto.h"
#include "assist/escape.h"
#include "command/core/encryption.h"
#include "command/i18n/catalog.h"
#include "files.h"
#include "support/testsupport.h"

namespace {

using command::ConfigMap;

// Gives a test its own folder and a configuration path inside it. No file exists there at first,
// so start-up meets a missing file unless the test writes one.
class ConfigFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The path is assigned after the reset, so nothing the reset does to the global state can undo
    // it.
    command::resetConfigStateForTest();
    path_ = dir_.file("config");
    command::configFilePath = path_;
  }
  // Tests change process-wide state, such as configFilePath and the default keys, so it is reset
  // afterwards as well. The folder still exists at this point, since members are destroyed after
  // TearDown.
  void TearDown() override { command::resetConfigStateForTest(); }

  // Start-up's call: every known key, existing lines kept.
  assist::Status startUp() { return command::InitConfigFile(command::GetDefaultConfig(), true); }

  // The names in the folder other than the configuration file (left-over temporary files).
  std::vector<std::string> strayFiles() const {
    std::vector<std::string> out;
    DIR* d = ::opendir(dir_.path().c_str());
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      // readdir also returns the folder itself and its parent. Anything else counts as stray, so a
      // test that puts further files or folders into dir_ cannot expect an empty result.
      if (n != "." && n != ".." && n != "config") out.push_back(n);
    }
    ::closedir(d);
    return out;
  }

  testsupport::TempDir dir_;
  // Stays at "config" in dir_ even when a test points command::configFilePath elsewhere; checks on
  // path_ then concern a different file from the one in use.
  std::string path_;
};

// The key is cut at the first equals sign and not trimmed: "  a = 1" gives "  a ". Without an
// equals sign, find returns npos and the whole line comes back.
std::string lineKey(const std::string& line) { return line.substr(0, line.find('=')); }

TEST_F(ConfigFile, StartUpCreatesEveryKeyInOrderPrivately) {
  // Neither "a" nor "a/b" exists yet, so start-up has to create the whole chain of parents, and
  // both are checked for mode 0700 below.
  std::string nested = dir_.file("a/b/config");
  command::configFilePath = nested;
  ASSERT_TRUE(startUp());
  EXPECT_TRUE(command::configFileMissing);
  auto lines = testfiles::lines(testfiles::read(nested));
  // Has to hold before the loop, which indexes configKeys() by line number. A new key changes this
  // count, the 52 and 51 in later tests and, if it is inserted before them, the fixed line
  // positions used there.
  ASSERT_EQ(lines.size(), 52u);
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lineKey(lines[i]), command::configKeys()[i]) << i;
  EXPECT_EQ(lines.front(), "endpoint=http://your-endpoint");
  EXPECT_EQ(lines[1], "ak=*** Provide your Access Key ***");
  EXPECT_EQ(lines[3], "token=") << "the empty text is the token placeholder, stored as it is";
  EXPECT_EQ(lines.back(), "dvENTCloudToken=*** Provide drovane's token ***");
  EXPECT_EQ(testfiles::mode(nested), 0600);
  EXPECT_EQ(testfiles::mode(dir_.file("a/b")), 0700);
  EXPECT_EQ(testfiles::mode(dir_.file("a")), 0700);
}

TEST_F(ConfigFile, StartUpLeavesACompleteFileUntouched) {
  ASSERT_TRUE(startUp());
  // Around the full key set stand comments, a blank line, blanks beside an equals sign, a CR LF
  // ending and an extra line at the end. None of them may count as a reason to rewrite the file.
  std::string content = "# my settings\n\n   # indented comment = still a comment\n" + testfiles::read(path_) +
                        "colorfulProgress = true\r\nbucketName=b\n";
  testfiles::write(path_, content);
  ::chmod(path_.c_str(), 0640);
  // Equal content would not reveal a rewrite with the same bytes. A file replaced by a temporary
  // one gets another inode number, so the numbers before and after are compared too.
  struct stat before {};
  ::stat(path_.c_str(), &before);
  ASSERT_TRUE(startUp());
  EXPECT_FALSE(command::configFileMissing);
  EXPECT_EQ(testfiles::read(path_), content);
  struct stat after {};
  ::stat(path_.c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino) << "the file was rewritten";
}

TEST_F(ConfigFile, StartUpAppendsOnlyTheMissingKey) {
  ASSERT_TRUE(startUp());
  std::string content;
  for (const auto& line : testfiles::lines(testfiles::read(path_))) {
    if (lineKey(line) == "cloud") continue;
    // The odd blanks and the value 7 must survive: appending a missing key may not normalise
    // existing lines or put defaults back into them.
    content += (lineKey(line) == "maxRetryCount" ? "  maxRetryCount =  7  " : line) + "\n";
  }
  content += "# trailing comment";  // the last line needs no line end
  testfiles::write(path_, content);
  ::chmod(path_.c_str(), 0644);
  ASSERT_TRUE(startUp());
  // The first line break ends the unterminated comment. Without it the new key would be glued to
  // "# trailing comment" and be read as part of that comment.
  EXPECT_EQ(testfiles::read(path_), content + "\ncloud=pub\n");
  EXPECT_EQ(testfiles::mode(path_), 0600) << "a rewrite tightens the permissions";
  EXPECT_TRUE(strayFiles().empty());
}

TEST_F(ConfigFile, LinesAreReadByTheirFormat) {
  testfiles::write(path_,
                   "# comment=with equals\n"
                   "  #x=1\n"
                   "empty=\n"
                   "  spaced   =   a value  \n"
                   "url=http://h/p?x=1#frag\n"
                   "dup=first\n"
                   "dup=second\n"
                   "custom=kept\r\n");
  auto map = command::readConfigFile();
  ASSERT_TRUE(map) << map.error().text();
  // A comment is recognised by a "#" that comes first on the line after optional blanks. Had these
  // lines been split as pairs, the map would hold the keys "# comment" and "#x".
  EXPECT_FALSE(map->contains("# comment"));
  EXPECT_FALSE(map->contains("#x"));
  EXPECT_EQ(map->at("empty"), "");
  EXPECT_EQ(map->at("spaced"), "a value");
  // The split is at the first equals sign, so "x=1" stays in the value, and a "#" further along
  // the line starts no comment.
  EXPECT_EQ(map->at("url"), "http://h/p?x=1#frag");
  // Of two lines with the same key the later one wins, which is why a rewrite must not leave an
  // old duplicate below the new value.
  EXPECT_EQ(map->at("dup"), "second");
  EXPECT_EQ(map->at("custom"), "kept");
  // Keys the file lacks come with their defaults.
  EXPECT_EQ(map->at("cloud"), "pub");
  EXPECT_EQ(map->at("defaultBigfileThreshold"), "52428800");
  EXPECT_EQ(map->at("helpLanguage"), "English");
}

TEST_F(ConfigFile, ALineWithoutAKeyMakesTheFileNotWellFormed) {
  // Two of these have no equals sign and two have nothing but blanks, or nothing at all, before
  // it. Blank lines and comments are the lines that may go without a key.
  for (const char* bad : {"novalue", "=value", "   = spaced", "key value"}) {
    // The bad line sits between good ones, and the plain ak after it would be encrypted by a
    // successful read. Unchanged content therefore also shows that no part of the file is
    // processed on its own.
    std::string content = std::string("cloud=pub\n") + bad + "\nak=x\n";
    testfiles::write(path_, content);
    std::string expected = "Configuration file [" + path_ + "] is not well-formed";
    auto map = command::readConfigFile();
    ASSERT_FALSE(map) << bad;
    EXPECT_EQ(map.error().text(), expected) << bad;
    auto st = startUp();
    ASSERT_FALSE(st) << bad;
    EXPECT_EQ(st.error().text(), expected) << bad;
    EXPECT_EQ(testfiles::read(path_), content) << "a bad file is never rewritten: " << bad;
  }
}

TEST_F(ConfigFile, PathsThatCannotHoldTheFile) {
  ::mkdir(path_.c_str(), 0755);
  auto st = startUp();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "The specified configuration file url [" + path_ + "] is a folder, not a file");

  // A regular file stands where the parent folder is needed, so creating the folder must fail.
  testfiles::write(dir_.file("plain"), "x");
  command::configFilePath = dir_.file("plain/config");
  st = startUp();
  ASSERT_FALSE(st);
  // rfind with position 0 tests for a prefix; the reason after the comma is left open.
  EXPECT_EQ(st.error().text().rfind("Cannot create parent folder for [" + dir_.file("plain/config") + "], ", 0), 0u)
      << st.error().text();

  // Start-up creates a missing file, but reading does not: it reports an error.
  command::configFilePath = dir_.file("missing");
  auto map = command::readConfigFile();
  ASSERT_FALSE(map) << "a configuration path that does not exist cannot be read";
}

TEST_F(ConfigFile, PlainSecretsAreEncryptedOnTheirOwnLines) {
  ASSERT_TRUE(startUp());
  std::string content;
  for (const auto& line : testfiles::lines(testfiles::read(path_))) {
    // The blanks around the equals sign are dropped once the line is rewritten: "ak = AKIDPLAIN"
    // becomes "ak=" followed by the cipher text. The token's own trailing equals signs belong to
    // its value.
    if (lineKey(line) == "ak") content += "ak = AKIDPLAIN\n";
    else if (lineKey(line) == "dvCloudToken") content += "dvCloudToken=tok.en==\n";
    else content += line + "\n";
  }
  testfiles::write(path_, content);

  // The first round meets plain text and encrypts it, the second has to decrypt what the first
  // stored. Both must return the same values.
  for (int round = 0; round < 2; ++round) {
    auto map = command::readConfigFile();
    ASSERT_TRUE(map) << map.error().text();
    EXPECT_EQ(map->at("ak"), "AKIDPLAIN") << round;
    EXPECT_EQ(map->at("dvCloudToken"), "tok.en==") << round;
    // A placeholder is not a secret: it is returned as it stands and stays readable in the file.
    EXPECT_EQ(map->at("sk"), "*** Provide your Secret Key ***") << round;
    EXPECT_EQ(map->at("token"), "") << round;
  }
  auto lines = testfiles::lines(testfiles::read(path_));
  ASSERT_EQ(lines.size(), 52u);
  // Comparing with a fresh encryption works only while encryptConfigValue gives the same output
  // for the same input. A random IV would break this and similar checks.
  EXPECT_EQ(lines[1], "ak=" + *command::encryptConfigValue("AKIDPLAIN"));
  EXPECT_EQ(lines[2], "sk=*** Provide your Secret Key ***");
  EXPECT_EQ(lines[49], "dvCloudToken=" + *command::encryptConfigValue("tok.en=="));
  EXPECT_TRUE(strayFiles().empty());
}

TEST_F(ConfigFile, AnEmptySecretIsStoredEncrypted) {
  // Unlike token, whose placeholder is the empty text, ak has a placeholder of its own, so an
  // empty value counts as a secret. The second read below has to get it back from cipher text.
  testfiles::write(path_, "ak=\n");
  auto map = command::readConfigFile();
  ASSERT_TRUE(map);
  EXPECT_EQ(map->at("ak"), "");
  EXPECT_EQ(testfiles::read(path_), "ak=" + *command::encryptConfigValue("") + "\n");
  map = command::readConfigFile();
  ASSERT_TRUE(map);
  EXPECT_EQ(map->at("ak"), "");
}

TEST_F(ConfigFile, CipherTextOfNonTextIsTakenAsAPlainValue) {
  // Valid cipher text under the right key whose plain bytes are not UTF-8: a stored token can
  // never be that, so the value is a plain secret and gets encrypted as it stands.
  std::string binary = *assist::AesEncrypt(std::string("\xff\xfe\x01", 3), command::configAesKey(),
                                           command::configAesIv());
  testfiles::write(path_, "token=" + binary + "\n");
  auto map = command::readConfigFile();
  ASSERT_TRUE(map);
  EXPECT_EQ(map->at("token"), binary);
  EXPECT_EQ(testfiles::read(path_), "token=" + *command::encryptConfigValue(binary) + "\n");
}

// Both table tests below loop over this list, so a further key that is stored encrypted has to be
// added here by hand to be covered.
const char* const kSecretKeys[] = {"ak", "sk", "token", "akCrr", "skCrr", "tokenCrr", "dvCloudToken", "dvENTCloudToken"};

// Every secret key: a plain value is encrypted on the first run, and every later run reads the
// same value from a file that no longer changes.
TEST_F(ConfigFile, EverySecretReadsBackTheSameOnEveryRun) {
  const std::string binaryCipher = *assist::AesEncrypt(std::string("\xff\xfe\x01", 3), command::configAesKey(),
                                                       command::configAesIv());
  struct Case {
    const char* what;
    std::string written;  // the value as the line holds it
    std::string read;     // the value every run reads
  };
  // Blanks and a CR at the end of the line are trimmed, while a CR inside the value stays. The
  // explicit length 12 carries the string past its embedded NUL and takes in the literal's
  // terminator, so that value also ends in a NUL.
  const Case cases[] = {
      {"plain", "AKIDPLAIN", "AKIDPLAIN"},
      {"blanks around it are the line's, not the value's", "  padded value \t", "padded value"},
      {"equals signs", "a=b==", "a=b=="},
      {"a carriage return inside", "in\rside", "in\rside"},
      {"a line ending of CR LF", "crlf\r", "crlf"},
      {"a tab and a NUL inside", std::string("tab\tand\0nul", 12), std::string("tab\tand\0nul", 12)},
      {"non-ASCII text", "密钥-é", "密钥-é"},
      {"cipher text of bytes that are no text", binaryCipher, binaryCipher},
  };
  for (const char* key : kSecretKeys) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(key) + ": " + c.what);
      testfiles::write(path_, "# mine\n" + std::string(key) + "=" + c.written + "\n");
      auto first = command::readConfigFile();
      ASSERT_TRUE(first) << first.error().text();
      EXPECT_EQ(first->at(key), c.read);
      std::string stored = testfiles::read(path_);
      EXPECT_EQ(stored, "# mine\n" + std::string(key) + "=" + *command::encryptConfigValue(c.read) + "\n");
      // If the stored text were not recognised as cipher text, each run would encrypt it once
      // more; comparing the bytes after every run catches that.
      for (int run = 0; run < 2; ++run) {
        auto again = command::readConfigFile();
        ASSERT_TRUE(again) << again.error().text();
        EXPECT_EQ(again->at(key), c.read) << run;
        EXPECT_EQ(testfiles::read(path_), stored) << run;
      }
    }
  }
}

// A plain secret that is not UTF-8 text cannot be stored encrypted: the decoder would not take
// its cipher text back and the next run would encrypt the cipher text. It is refused, naming
// the key, on reading and on writing, and the file stays byte for byte as it was.
TEST_F(ConfigFile, ASecretThatIsNotTextIsRefusedAndTheFileLeftAsItWas) {
  // Four ways to break UTF-8: 0xff occurs in no sequence, e4 b8 is a three-byte sequence without
  // its last byte, c0 af spells "/" in two bytes instead of one, and ed a0 80 encodes the
  // surrogate U+D800.
  const std::string values[] = {"AKID\xffPLAIN", "cut\xe4\xb8", "overlong\xc0\xaf", "surrogate\xed\xa0\x80"};
  for (const char* key : kSecretKeys) {
    for (const std::string& value : values) {
      SCOPED_TRACE(std::string(key) + ": " + assist::EscapeControls(value));
      // The plain secret before it is not written either.
      const std::string content = "cloud=pub\nak=also-plain\n" + std::string(key) + "=" + value + "\n";
      testfiles::write(path_, content);
      auto read = command::readConfigFile();
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().text(), "The value of [" + std::string(key) + "] in the configuration file [" + path_ +
                                         "] is not UTF-8 text, so it cannot be stored encrypted");
      EXPECT_EQ(testfiles::read(path_), content);

      // The same value is now handed in by the caller instead of being found in the file. The
      // refusal must again name the key and come before anything is written.
      auto written = command::InitConfigFile({{key, value}}, false);
      ASSERT_FALSE(written);
      EXPECT_NE(written.error().text().find("[" + std::string(key) + "]"), std::string::npos);
      EXPECT_EQ(testfiles::read(path_), content);
    }
  }
  EXPECT_TRUE(strayFiles().empty());
  // A key that is not stored encrypted keeps such a value as it stands.
  testfiles::write(path_, "endpoint=http://e\xff\n");
  auto plain = command::readConfigFile();
  ASSERT_TRUE(plain) << plain.error().text();
  EXPECT_EQ(plain->at("endpoint"), "http://e\xff");
}

TEST_F(ConfigFile, ARewriteWinsOverLaterLinesOfTheSameKey) {
  testfiles::write(path_,
                   "dvCloudToken=old-one\n"
                   "# note\n"
                   "dvCloudToken=old-two\n"
                   "cloud=ent\n"
                   "cloud=pub\n");
  ConfigMap values{{"dvCloudToken", "fresh"}, {"cloud", "ent"}};
  // With false, given values replace existing lines; start-up passes true to keep them. The first
  // line of a key takes the new value and later ones are removed: a remaining "cloud=pub" would
  // win on the next read and undo "cloud=ent".
  ASSERT_TRUE(command::InitConfigFile(values, false));
  auto map = command::readConfigFile();
  ASSERT_TRUE(map);
  EXPECT_EQ(map->at("dvCloudToken"), "fresh");
  EXPECT_EQ(map->at("cloud"), "ent");
  EXPECT_EQ(testfiles::read(path_), "dvCloudToken=" + *command::encryptConfigValue("fresh") +
                                        "\n# note\ncloud=ent\n");

  // Two plain lines of a secret: the value read (the last) is the one stored, once.
  testfiles::write(path_, "ak=first-plain\nak=second-plain\n");
  map = command::readConfigFile();
  ASSERT_TRUE(map);
  EXPECT_EQ(map->at("ak"), "second-plain");
  EXPECT_EQ(testfiles::read(path_), "ak=" + *command::encryptConfigValue("second-plain") + "\n");
}

TEST_F(ConfigFile, UpdatesReplaceValuesAndAppendKnownKeysOnly) {
  testfiles::write(path_, "cloud=pub\nextra=1\n");
  // Covers four cases: a key already in the file, a placeholder that is appended unencrypted, an
  // unknown key that is dropped, and a known key that is missing. The unknown "extra" line already
  // in the file is kept. Appended keys follow the order of configKeys(), where dvENTCloudToken
  // comes last, not the order given here.
  ConfigMap values{{"cloud", "ent"}, {"dvENTCloudToken", "*** Provide drovane's token ***"},
                   {"notAKnownKey", "x"}, {"dvENTCloudUsername", "alice"}};
  ASSERT_TRUE(command::InitConfigFile(values, false));
  EXPECT_EQ(testfiles::read(path_),
            "cloud=ent\nextra=1\ndvENTCloudUsername=alice\ndvENTCloudToken=*** Provide drovane's token ***\n");
}

TEST_F(ConfigFile, AWriteThroughALinkKeepsTheLink) {
  std::string real = dir_.file("real-config");
  testfiles::write(real, "ak=PLAIN\n");
  ASSERT_EQ(::symlink(real.c_str(), path_.c_str()), 0);
  // Reading triggers the write, because ak is plain. Renaming a new file onto path_ itself would
  // replace the link, so the write has to go to the link's target.
  auto map = command::readConfigFile();
  ASSERT_TRUE(map);
  struct stat st {};
  ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(testfiles::read(real), "ak=" + *command::encryptConfigValue("PLAIN") + "\n");
}

TEST_F(ConfigFile, LoadingSetsTheLanguageAndTheInMemoryRateLimit) {
  i18n::SetI18nStrings();
  struct Case {
    const char* language;
    const char* tag;
  };
  // The whole word "chinese" is matched without regard to case; everything else, including "zh"
  // and "chinese.", falls back to English.
  for (const Case& c : {Case{"ChInEsE", i18n::kTagChinese}, Case{"chinese", i18n::kTagChinese},
                        Case{"English", i18n::kTagEnglish}, Case{"zh", i18n::kTagEnglish},
                        Case{"chinese.", i18n::kTagEnglish}, Case{"", i18n::kTagEnglish}}) {
    testfiles::write(path_, std::string("helpLanguage=") + c.language + "\nrateLimitThreshold=5\n");
    ASSERT_TRUE(command::loadConfiguration());
    EXPECT_EQ(i18n::GetCurrentPrinter()->tag(), c.tag) << c.language;
    // The 5 in the file does not count: the value in memory is fixed on loading.
    EXPECT_EQ(command::configValue("rateLimitThreshold"), "104857600");
    EXPECT_EQ(command::configValue("showProgressBar"), "true");
  }
  // The current tag is shared by the whole process, so it is set back explicitly for tests that
  // run later.
  i18n::SetCurrentTag(i18n::kTagEnglish);
}

TEST_F(ConfigFile, OtherFlavoursDropTheProviderKey) {
  // Has to come before start-up, which writes the keys known at that moment: 52 less this one
  // gives 51.
  command::removeDefaultConfigKey("autoChooseSecurityProvider");
  ASSERT_TRUE(startUp());
  auto lines = testfiles::lines(testfiles::read(path_));
  EXPECT_EQ(lines.size(), 51u);
  for (const auto& line : lines) EXPECT_NE(lineKey(line), "autoChooseSecurityProvider");
}

}  // namespace
