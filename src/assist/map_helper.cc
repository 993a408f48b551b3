/*
 * Looks the key up with find, so a read never adds an entry.
 */
#include "assist/map_helper.h"

#include "assist/strings.h"

namespace assist {

std::string MapHelper::Get(const std::string& key) const {
  auto it = values.find(key);
  return it == values.end() ? std::string() : std::string(TrimSpace(it->second));
}

}  // namespace assist
