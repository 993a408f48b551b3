#pragma once
// Configuration values handed to the storage-client set-up, read with their blanks trimmed.

#include <map>
#include <string>

namespace assist {

struct MapHelper {
  std::map<std::string, std::string> values;
  // The value of key without blanks at both ends; "" when the key is missing.
  std::string Get(const std::string& key) const;
};

}  // namespace assist
