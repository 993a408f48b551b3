/*
 * Trims blanks, joins object URLs, and swaps a record's body only after the inner record has
 * serialised without error.
 */
#include "fyr/client_ops.h"

namespace fyr {

std::string trimBlanks(const std::string& text) {
  size_t b = text.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  // For "  a b ", b is 2 and the last non-blank is at 4, giving 3 characters.
  return text.substr(b, text.find_last_not_of(' ') - b + 1);
}

std::string objectUrl(const std::string& endpoint, const std::string& bucket, const std::string& key) {
  return endpoint + "/" + bucket + "/" + key;
}

assist::Result<TransResult> BodyOverride::trans() const {
  auto t = inner_.trans();
  if (t) t->body = body_;
  return t;
}

}  // namespace fyr
