#pragma once
// The configuration file: lines of key "=" value, "#" comments, 52 known keys written in a fixed
// order, the access keys, secret keys and tokens stored encrypted. Everything here runs on the
// main thread before any worker starts; configMap is only read afterwards.
//
// Writes never cut the file: the new content goes to a temporary file in the same folder that
// is renamed into place, with permissions 0600 (the folder, when created, 0700), since the file
// holds keys and tokens.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "assist/error.h"

namespace command {

using ConfigMap = std::map<std::string, std::string, std::less<>>;
using ConfigDefault = std::variant<std::string, int64_t, bool>;

// The file name under the home folder.
inline constexpr const char* kConfigFileName = "/.drovane_lumiraq_config";

// The path of the configuration file in use ("" until the first InitConfigFile).
extern std::string configFilePath;
// The first value of configFilePath, set once.
extern std::string defaultConfigFilePath;
// True when the file did not exist when InitConfigFile last looked.
extern bool configFileMissing;
// The loaded configuration (parse stores readConfigFile's result here).
extern ConfigMap configMap;

// The value of key in configMap, empty when absent.
std::string configValue(std::string_view key);
// A base path as the mapping of user paths needs it: with a final "/" unless it is empty.
std::string asBasePath(std::string_view basePath);

// The known keys in write order.
std::vector<std::string>& configKeys();
// True for the keys stored encrypted; *placeholder receives the key's placeholder.
bool isEncryptedKey(std::string_view key, std::string* placeholder = nullptr);
// Removes key from the typed built-in defaults and configKeys (builds of another flavour drop
// "autoChooseSecurityProvider").
void removeDefaultConfigKey(std::string_view key);

// The defaults as texts (computed on the first call; later calls return the same map).
const ConfigMap& GetDefaultConfig();

// Resolves configFilePath (the home folder's file when empty), creates its folder when missing
// and merges values into the file: with keepExisting, lines of the file stay and only missing
// keys are appended (no write when every known key is there); otherwise the values replace
// their keys' lines (a secret that would not read back the same once encrypted is an error and
// nothing is written). An empty map only resolves the path. A path that exists but is not a
// regular file (a folder, a FIFO, a device), or a file above 1 MiB, is an error.
assist::Status InitConfigFile(const ConfigMap& values, bool keepExisting);
// Reads configFilePath into a map: every key=value line, encrypted values decrypted, plain
// secrets written back encrypted, defaults for missing keys. A path that is not a regular file,
// or a file above 1 MiB, is an error and nothing is read; a plain secret that would not read
// back the same once encrypted (one that is not UTF-8 text) is an error naming its key, and
// the file is left as it was.
assist::Result<ConfigMap> readConfigFile();
// The keys of the file's well-formed lines; empty when the file cannot be opened.
std::set<std::string> readConfigFileKeys();
// The lines InitConfigFile would write for values and keepExisting.
assist::Result<std::vector<std::string>> loadConfigFile(const ConfigMap& values, bool keepExisting);
// Replaces the file with lines (each followed by a line feed) through a temporary file.
assist::Status writeConfigFile(const std::vector<std::string>& lines);

// Selects the help language from configMap's helpLanguage, lower-cased.
void setCurrentLanguage();

// The common configuration load of parse: readConfigFile into configMap, the help language,
// rateLimitThreshold set to 104857600 in memory. A read error is printed and gives
// InitializingError.
assist::Status loadConfiguration();

// Forgets the resolved paths, the loaded map and the cached defaults (tests only).
void resetConfigStateForTest();

}  // namespace command
