/*
 * Rewrites a wildcard pattern as an anchored RE2 expression in ordered passes: escaped wildcards
 * are hidden behind UUIDs, regex characters are escaped, bare wildcards are expanded and the
 * hidden ones are put back as literals. A pattern RE2 rejects comes back as an error quoting the
 * caller's own text, not the rewritten one.
 */
#include "assist/wildcard.h"

#include <array>

#include "assist/strings.h"
#include "assist/uuid.h"

namespace assist {
namespace {

// Stands for an escaped wildcard while the rest of the pattern is escaped; the placeholder
// holds only hex digits and "-", which no step changes.
struct WildcardMasker {
  std::string wildcard;
  std::string target;
  std::string placeHolder = NewUuid();

  std::string mask(std::string_view text) const {
    return placeHolder.empty() ? std::string(text) : ReplaceAll(text, "\\" + wildcard, placeHolder);
  }
  std::string transfer(std::string_view text) const { return ReplaceAll(text, wildcard, target); }
  std::string unmask(std::string_view text) const {
    return placeHolder.empty() ? std::string(text) : ReplaceAll(text, placeHolder, "\\" + wildcard);
  }
};

}  // namespace

std::string SanitizeInput(std::string_view text) {
  static constexpr std::array<std::string_view, 12> kMeta = {"\\", "^", "$", ".", "+", "{",
                                                              "}",  "(", ")", "[", "]", "|"};
  std::string out(text);
  // The backslash is handled first; later in the list, it would double the backslashes added for
  // the other characters.
  for (auto m : kMeta) out = ReplaceAll(out, m, "\\" + std::string(m));
  return out;
}

std::string AdaptWildcards(std::string_view pattern) {
  // "?" must precede "*": the other way round, the "?" inside the new ".*?" would itself become
  // ".".
  const std::array<WildcardMasker, 2> maskers = {WildcardMasker{"?", "."}, WildcardMasker{"*", ".*?"}};
  std::string text(pattern);
  for (const auto& m : maskers) text = m.mask(text);
  // For a\*b?.c the text is now a<uuid>b?.c; escaping gives a<uuid>b?\.c, and the last two passes
  // give a\*b.\.c.
  text = SanitizeInput(text);
  for (const auto& m : maskers) text = m.transfer(text);
  for (const auto& m : maskers) text = m.unmask(text);
  return "^" + text + "$";
}

Result<std::unique_ptr<RE2>> CompileWildcardInput(std::string_view pattern) {
  RE2::Options options;
  options.set_log_errors(false);  // the error is returned, never printed
  auto re = std::make_unique<RE2>(AdaptWildcards(pattern), options);
  if (!re->ok()) return fail("invalid wildcard pattern [" + std::string(pattern) + "]: " + re->error());
  return re;
}

}  // namespace assist
