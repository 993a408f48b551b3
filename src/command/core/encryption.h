#pragma once
// The keys the program's encrypted values use, set once from the build-time settings before
// start-up and only read afterwards: the key and IV of configuration values, and the key
// prefix, IV and base address of shared authorization codes.

#include <string>
#include <string_view>

#include "assist/error.h"

namespace command {

// The configuration key (16 bytes) and IV (16 bytes).
const std::string& configAesKey();
const std::string& configAesIv();
// Replaces the configuration key when key is not empty, the IV when iv is not empty.
void SetAesKeyAndIv(std::string_view key, std::string_view iv);

// The key prefix (26 bytes) and IV of authorization codes.
const std::string& shareAesKeyPrefix();
const std::string& shareAesIv();
// Replaces the key prefix and the IV of authorization codes, each only when not empty.
void SetAesShareIv(std::string_view keyPrefix, std::string_view iv);
// The base address of the share download site ("" by default).
const std::string& shareSiteUrl();
// Sets shareSiteUrl to value, with "https://" put in front unless value begins with it.
void SetShareConsoleUrl(std::string_view value);

// The configuration value text encrypted under the configuration key and IV (Base64).
assist::Result<std::string> encryptConfigValue(std::string_view text);
// The plain text of a stored value, or an error when it is not a value this program encrypted:
// the padding must be exact and the result valid UTF-8, so a plain secret that happens to be
// Base64 of whole blocks is not taken for cipher text.
assist::Result<std::string> decryptConfigValue(std::string_view stored);

}  // namespace command
