/*
 * Checks that empty build settings leave the built-in key, IVs and prefix in place, that a sealed
 * value needs the key it was sealed with, and how the share address gets its scheme. The setters
 * change state outside the test that the getters and the encrypt and decrypt calls read, so the
 * order of calls matters.
 */
#include "command/core/encryption.h"

#include <lumiraq/build_config.h>

#include <gtest/gtest.h>

namespace {

TEST(BuildSettings, EmptyKeepsTheBuiltInValue) {
  command::SetAesKeyAndIv("", "");
  EXPECT_EQ(command::configAesKey(), buildconfig::kBuiltinConfigAesKey);
  EXPECT_EQ(command::configAesIv(), buildconfig::kBuiltinConfigAesIv);
  command::SetAesShareIv("", "");
  EXPECT_EQ(command::shareAesKeyPrefix(), buildconfig::kBuiltinShareKeyPrefix);
  EXPECT_EQ(command::shareAesIv(), buildconfig::kBuiltinShareAesIv);
  EXPECT_EQ(command::shareSiteUrl(), "");

  // A value encrypted under one key reads back only under that key.
  auto sealed = command::encryptConfigValue("secret");
  ASSERT_TRUE(sealed);
  command::SetAesKeyAndIv("0123456789abcdef", "");
  EXPECT_FALSE(command::decryptConfigValue(*sealed) && *command::decryptConfigValue(*sealed) == "secret");
  // Puts the built-in key back, so the value sealed under it reads again.
  command::SetAesKeyAndIv(buildconfig::kBuiltinConfigAesKey, "");
  EXPECT_EQ(*command::decryptConfigValue(*sealed), "secret");
}

TEST(BuildSettings, TheShareAddressIsHttps) {
  struct Case {
    const char* value;
    const char* url;
  };
  for (const Case& c : {Case{"https://share.example/d", "https://share.example/d"},
                        Case{"http://share.example", "https://http://share.example"},
                        Case{"share.example", "https://share.example"}, Case{"HTTPS://x", "https://HTTPS://x"}}) {
    command::SetShareConsoleUrl(c.value);
    EXPECT_EQ(command::shareSiteUrl(), c.url) << c.value;
  }
}

}  // namespace
