/*
 * Holds the translated texts and one printer per language tag in function-local statics, created
 * on first use. SetI18nStrings fills both; afterwards GetCurrentPrinter turns the current tag into
 * a printer, whose lookup reads the texts under its own tag. The mutex covers the tag alone, so
 * filling the maps must be finished before other threads read them.
 */
#include "command/i18n/catalog.h"

#include <map>
#include <memory>
#include <mutex>

#include "command/i18n/messages_zh.h"

namespace i18n {

namespace {

// tag -> key -> text; written only by SetI18nStrings before any reader exists.
std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>>& catalog() {
  static std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>> c;
  return c;
}

std::map<std::string, std::unique_ptr<PrinterWrapper>, std::less<>>& printers() {
  static std::map<std::string, std::unique_ptr<PrinterWrapper>, std::less<>> p;
  return p;
}

std::mutex& tagMutex() {
  static std::mutex m;
  return m;
}

std::string& currentTag() {
  static std::string tag = kTagEnglish;
  return tag;
}

struct messageBuilderEn {
  void buildMessage(std::map<std::string, std::unique_ptr<PrinterWrapper>, std::less<>>& m) const {
    m[kTagEnglish] = std::make_unique<PrinterWrapper>(kTagEnglish);
  }
};

struct messageBuilderCn {
  void buildMessage(std::map<std::string, std::unique_ptr<PrinterWrapper>, std::less<>>& m) const {
    m[kTagChinese] = std::make_unique<PrinterWrapper>(kTagChinese);
    registerChineseTexts();
  }
};

// Tries the exact tag, then English, then a static printer, so the result is never null.
const PrinterWrapper* getPrinter(std::string_view tag) {
  auto& m = printers();
  if (auto it = m.find(tag); it != m.end()) return it->second.get();
  if (auto it = m.find(std::string_view(kTagEnglish)); it != m.end()) return it->second.get();
  // Only before SetI18nStrings: a plain English printer that lives for the process.
  static const PrinterWrapper fallback(kTagEnglish);
  return &fallback;
}

}  // namespace

// A missing tag or key yields the key itself, which is why English needs no entries.
std::string PrinterWrapper::lookup(std::string_view key) const {
  const auto& c = catalog();
  if (auto t = c.find(std::string_view(tag_)); t != c.end()) {
    if (auto k = t->second.find(key); k != t->second.end()) return k->second;
  }
  return std::string(key);
}

long PrinterWrapper::writeLine(const std::string& text) {
  ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
  ssize_t ignored = ::write(STDOUT_FILENO, "\n", 1);
  (void)ignored;
  return static_cast<long>(n);
}

void registerText(std::string_view tag, std::string_view key, std::string_view text) {
  // Creates the tag's map on first use; registering a key again replaces its text.
  catalog()[std::string(tag)][std::string(key)] = std::string(text);
}

void SetI18nStrings() {
  // Destroys the existing printers, so pointers handed out earlier by GetCurrentPrinter dangle
  // after a second call.
  printers().clear();
  messageBuilderEn{}.buildMessage(printers());
  messageBuilderCn{}.buildMessage(printers());
}

void SetCurrentLanguage(std::string_view language) {
  SetCurrentTag(language == "chinese" ? kTagChinese : kTagEnglish);
}

void SetCurrentTag(std::string_view tag) {
  std::lock_guard<std::mutex> lock(tagMutex());
  currentTag() = std::string(tag);
}

const PrinterWrapper* GetCurrentPrinter() {
  // The lock ends on return, yet the pointer stays usable because changing the tag leaves the
  // printers alone.
  std::lock_guard<std::mutex> lock(tagMutex());
  return getPrinter(currentTag());
}

}  // namespace i18n
