#pragma once
// The message catalog: usage, help texts and command descriptions in English (the key itself) or
// Chinese. The catalog and the printers are built once at start-up on the main thread and only
// read afterwards; one mutex guards the current language tag.

#include <string>
#include <string_view>
#include <unistd.h>

#include "command/i18n/format.h"

namespace i18n {

inline constexpr const char* kTagEnglish = "en-GB";
inline constexpr const char* kTagChinese = "zh";

// A printer bound to one language tag of the process-wide catalog.
class PrinterWrapper {
 public:
  explicit PrinterWrapper(std::string tag) : tag_(std::move(tag)) {}
  const std::string& tag() const { return tag_; }

  // The catalog text of the key in this language (the key when none), formatted with the arguments.
  template <class... A>
  std::string Sprintf(std::string_view key, const A&... args) const {
    return format(lookup(key), {FormatArg(args)...});
  }
  // Writes Sprintf's text to standard output, then a line break as a second write; returns the
  // byte count of the first write (-1 on a write error).
  template <class... A>
  long Printf(std::string_view key, const A&... args) const {
    return writeLine(Sprintf(key, args...));
  }

 private:
  std::string lookup(std::string_view key) const;
  static long writeLine(const std::string& text);
  std::string tag_;
};

// Registers a text for a language tag and a key in the process-wide catalog.
void registerText(std::string_view tag, std::string_view key, std::string_view text);
// Builds the printer map (en-GB and zh) and the Chinese texts. Called once at start-up.
void SetI18nStrings();
// Selects Chinese for exactly "chinese", English for anything else.
void SetCurrentLanguage(std::string_view language);
// Stores the current language tag.
void SetCurrentTag(std::string_view tag);
// The printer of the current language (English when the tag has no printer).
const PrinterWrapper* GetCurrentPrinter();

}  // namespace i18n
