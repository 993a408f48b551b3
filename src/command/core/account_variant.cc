/*
 * Maps a "cloud" value to a fixed record of configuration keys and a client factory, so a caller
 * can handle either service without branching. The records are built on first use and handed out
 * by reference or pointer, not copied.
 */
#include "command/core/account_variant.h"

#include "command/core/account.h"
#include "command/core/config.h"
#include "command/core/encryption.h"
#include "libdrovane/drovane_client.h"
#include "libenterprise/cloud_client.h"

namespace command {

const AccountVariant& publicVariant() {
  static const AccountVariant v{"pub", "dvCloudUsername", "dvCloudToken", [] {
                                  // Reads the address at each call, so a client made after
                                  // useAccountBaseUrlsForTest gets the replaced one.
                                  return std::unique_ptr<libdrovane::ICloudClient>(
                                      libdrovane::NewCloudClient(publicAccountUrlInUse()));
                                }};
  return v;
}

const AccountVariant& enterpriseVariant() {
  static const AccountVariant v{"ent", "dvENTCloudUsername", "dvENTCloudToken", [] {
                                  return std::unique_ptr<libdrovane::ICloudClient>(
                                      libenterprise::NewCloudClient(enterpriseAccountUrlInUse()));
                                }};
  return v;
}

assist::Result<const AccountVariant*> accountVariant(std::string_view cloud) {
  if (cloud == "ent") return &enterpriseVariant();
  if (cloud == "pub") return &publicVariant();
  return assist::fail("unsupported cloud");
}

std::string placeholderOf(std::string_view key) {
  std::string placeholder;
  // Encrypted keys are asked first; a key without a default either gives an empty string.
  if (isEncryptedKey(key, &placeholder)) return placeholder;
  const ConfigMap& defaults = GetDefaultConfig();
  auto it = defaults.find(key);
  return it != defaults.end() ? it->second : std::string();
}

}  // namespace command
