/*
 * Checks the text catalog: a key with Chinese text gives that text, any other key tested prints as
 * itself, and a language word or tag selects the printer. The selected tag is state shared beyond
 * a single test, so every test sets it before it calls GetCurrentPrinter, and the fixture turns it
 * back to English afterwards. The strings are registered once, before the first test of the suite.
 */
#include "command/i18n/catalog.h"

#include <gtest/gtest.h>

#include "../command/capture.h"

namespace {

class Catalog : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { i18n::SetI18nStrings(); }
  // Runs after a failed test too, so one that stops while Chinese is selected does not change the
  // language for the next.
  void TearDown() override { i18n::SetCurrentTag(i18n::kTagEnglish); }
};

TEST_F(Catalog, TextsInBothLanguagesFallBackToTheKey) {
  struct Case {
    const char* tag;
    const char* key;
    const char* text;
  };
  const Case cases[] = {
      {i18n::kTagChinese, "move objects", "移动对象"},
      {i18n::kTagChinese, "Syntax:", "语法："},
      {i18n::kTagChinese, "Syntax 7:", "语法七："},
      {i18n::kTagChinese, "Other commands:", "辅助命令："},
      {i18n::kTagChinese, "access key ID", "配置文件中的ak/akCrr"},
      {i18n::kTagChinese, "force mode, the progress will not be suspended while objects are to be moved",
       "强制操作，不进行询问提示"},
      {i18n::kTagChinese, "the output dir, used to record the download results", "生成结果清单文件的文件夹"},
      {i18n::kTagChinese, "the maximum number of concurrent download jobs, the default value can be set in the config file",
       "批量任务的最大并发数，默认为配置文件中的defaultJobs"},
      // Keys the catalog holds no text for print as they are in both languages.
      {i18n::kTagChinese, "delete objects in a bucket", "delete objects in a bucket"},
      {i18n::kTagChinese, "login to Drovane", "login to Drovane"},
      {i18n::kTagEnglish, "move objects", "move objects"},
      {i18n::kTagEnglish, "Summary:", "Summary:"},
  };
  for (const Case& c : cases) {
    i18n::SetCurrentTag(c.tag);
    EXPECT_EQ(i18n::GetCurrentPrinter()->Sprintf(c.key), c.text) << c.tag << " " << c.key;
  }
}

TEST_F(Catalog, OnlyTheWordChineseSelectsChinese) {
  struct Case {
    const char* language;
    const char* tag;
  };
  // The word is matched exactly: a capital letter, a short code or a trailing dot gives English.
  // The startup tests expect ChInEsE in the configuration file to print Chinese, so folding the
  // case is not the work of SetCurrentLanguage.
  for (const Case& c : {Case{"chinese", i18n::kTagChinese}, Case{"Chinese", i18n::kTagEnglish},
                        Case{"English", i18n::kTagEnglish}, Case{"", i18n::kTagEnglish}, Case{"zh", i18n::kTagEnglish},
                        Case{"chinese.", i18n::kTagEnglish}}) {
    i18n::SetCurrentLanguage(c.language);
    EXPECT_EQ(i18n::GetCurrentPrinter()->tag(), c.tag) << c.language;
  }
  i18n::SetCurrentTag("fr");
  EXPECT_EQ(i18n::GetCurrentPrinter()->tag(), i18n::kTagEnglish) << "a tag without a printer gives English";
}

TEST_F(Catalog, PrintfWritesTheTextAndALineBreak) {
  for (const char* tag : {i18n::kTagChinese, i18n::kTagEnglish}) {
    i18n::SetCurrentTag(tag);
    testcapture::Stdout out;
    long n = i18n::GetCurrentPrinter()->Printf("Summary:");
    // tag is a plain pointer; wrapping it in std::string compares the characters, not the
    // addresses.
    std::string want = std::string(tag) == i18n::kTagChinese ? "摘要：" : "Summary:";
    EXPECT_EQ(out.text(), want + "\n");
    // The count is in bytes: the Chinese text has three characters of three bytes each, so n is 9
    // although ten bytes are written.
    EXPECT_EQ(n, static_cast<long>(want.size())) << "the line break is not counted";
  }
}

TEST_F(Catalog, TheCopySummaryTakesItsPatternsInBothLanguages) {
  // This key comes back as it is under both tags, and the key then serves as the pattern: %s must
  // still be filled in.
  const char* key = "upload, download or copy objects.\n  the file types supported by upload include\n  [%s]";
  for (const char* tag : {i18n::kTagChinese, i18n::kTagEnglish}) {
    i18n::SetCurrentTag(tag);
    EXPECT_EQ(i18n::GetCurrentPrinter()->Sprintf(key, "*.zip, *.tar"),
              "upload, download or copy objects.\n  the file types supported by upload include\n  [*.zip, *.tar]");
  }
}

}  // namespace
