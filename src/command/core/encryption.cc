/*
 * Keeps the encryption settings in function-local statics that start from build-time constants,
 * except the site address, which starts empty. The getters hand out references to the same strings
 * the setters assign into, without a lock, so setters belong before any concurrent reader.
 * Encryption and decryption read the current key and IV at each call, so a value must be decrypted
 * under the pair that encrypted it.
 */
#include "command/core/encryption.h"

#include <lumiraq/build_config.h>

#include "assist/crypto.h"
#include "assist/strings.h"

namespace command {

namespace {

std::string& key() {
  static std::string k = buildconfig::kBuiltinConfigAesKey;
  return k;
}
std::string& iv() {
  static std::string v = buildconfig::kBuiltinConfigAesIv;
  return v;
}
std::string& sharePrefix() {
  static std::string p = buildconfig::kBuiltinShareKeyPrefix;
  return p;
}
std::string& shareIv() {
  static std::string v = buildconfig::kBuiltinShareAesIv;
  return v;
}
std::string& siteUrl() {
  static std::string u;
  return u;
}

}  // namespace

const std::string& configAesKey() { return key(); }
const std::string& configAesIv() { return iv(); }

void SetAesKeyAndIv(std::string_view k, std::string_view v) {
  if (!k.empty()) key() = std::string(k);
  if (!v.empty()) iv() = std::string(v);
}

const std::string& shareAesKeyPrefix() { return sharePrefix(); }
const std::string& shareAesIv() { return shareIv(); }

void SetAesShareIv(std::string_view keyPrefix, std::string_view v) {
  if (!keyPrefix.empty()) sharePrefix() = std::string(keyPrefix);
  if (!v.empty()) shareIv() = std::string(v);
}

const std::string& shareSiteUrl() { return siteUrl(); }

void SetShareConsoleUrl(std::string_view value) {
  siteUrl() = value.substr(0, 8) == "https://" ? std::string(value) : "https://" + std::string(value);
}

assist::Result<std::string> encryptConfigValue(std::string_view text) {
  return assist::AesEncrypt(text, key(), iv());
}

assist::Result<std::string> decryptConfigValue(std::string_view stored) {
  auto plain = assist::AesDecrypt(stored, key(), iv());
  if (!plain) return plain;
  // Decryption under another key can still end in acceptable padding, so its success alone proves
  // nothing.
  if (!assist::isValidUtf8(*plain)) return assist::fail("AesDecrypt Panic");
  return plain;
}

}  // namespace command
