/*
 * Asks the account service which bucket, keys and base path the user works with, and translates
 * between the paths a user types and the real ones. newAccountClient picks the service by the
 * "cloud" setting, and RequestOssInfo sends the request and stores the answer in configMap. The
 * path functions take the bucket name and base path from configValue at each call, so they depend
 * on RequestOssInfo having succeeded first.
 */
#include "command/core/account.h"

#include <optional>

#include "assist/escape.h"
#include "assist/path_util.h"
#include "assist/strings.h"
#include "command/core/account_variant.h"
#include "command/core/command.h"
#include "command/core/config.h"
#include "command/core/console.h"
#include "command/core/settings.h"
#include "libdrovane/drovane_client.h"
#include "libdrovane/http_client.h"
#include "libenterprise/cloud_client.h"

namespace command {

namespace {

constexpr std::string_view kScheme = "oss://";

struct AccountUrls {
  std::string publicUrl;
  std::string enterpriseUrl;
};

// Built at first use, so it does not depend on the initialization order of other files. While it
// is empty, the regular base URLs apply.
std::optional<AccountUrls>& testUrls() {
  static std::optional<AccountUrls> urls;
  return urls;
}

// "oss://" + bucketName + "/" + basePath: the user's root in real terms.
std::string userRoot() { return std::string(kScheme) + configValue("bucketName") + "/" + configValue("basePath"); }

// Every key the user names lies under the base path, so a base path that a file system would
// resolve elsewhere, or one that cannot be shown as it is, must not be used.
assist::Status checkBasePath(const std::string& basePath) {
  if (assist::HasDotSegment(basePath)) {
    return assist::fail("The base path [" + basePath + "] given by the account service has a \".\" or \"..\" segment");
  }
  if (assist::HasControlCharacters(basePath)) {
    return assist::fail("The base path [" + basePath + "] given by the account service holds a control character");
  }
  return {};
}

}  // namespace

std::string publicAccountUrlInUse() { return testUrls() ? testUrls()->publicUrl : publicAccountBaseUrl(); }

std::string enterpriseAccountUrlInUse() {
  return testUrls() ? testUrls()->enterpriseUrl : enterpriseAccountBaseUrl();
}

// Overrides both URLs together for the rest of the process. Clients made earlier keep the URL they
// were given.
void useAccountBaseUrlsForTest(std::string publicUrl, std::string enterpriseUrl) {
  testUrls() = AccountUrls{std::move(publicUrl), std::move(enterpriseUrl)};
}

// enterprise must not be null. It is written only when a client is made and keeps its value when
// the cloud is unsupported.
assist::Result<std::unique_ptr<libdrovane::ICloudClient>> newAccountClient(bool* enterprise) {
  std::string cloud = configValue("cloud");
  std::unique_ptr<libdrovane::ICloudClient> client;
  if (cloud == "ent") {
    client = libenterprise::NewCloudClient(enterpriseAccountUrlInUse());
    client->SetToken(configValue("dvENTCloudToken"));
    *enterprise = true;
  } else if (cloud == "pub") {
    client = libdrovane::NewCloudClient(publicAccountUrlInUse());
    client->SetToken(configValue("dvCloudToken"));
    *enterprise = false;
  } else {
    return assist::fail("unsupported cloud");
  }
  return client;
}

// isPublic is tested first and wins when both flags are set; with neither, the personal storage is
// requested.
assist::Status defaultCommand::RequestOssInfo(bool isPublic, bool entPublic) {
  bool enterprise = false;
  auto client = newAccountClient(&enterprise);
  if (!client) return assist::fail(client.error());
  // The public service has no enterprise datasets.
  if (!enterprise) entPublic = false;
  assist::Result<libdrovane::OSSInfoResponse> info = isPublic    ? (*client)->GetPublicOssInfo()
                                                     : entPublic ? (*client)->GetEntPublicOssInfo()
                                                                 : (*client)->GetPersonalOssInfo();
  if (!info) return assist::fail(info.error());
  // Checked before the first write to configMap, so a refused base path leaves the earlier
  // settings as they were.
  if (auto st = checkBasePath(info->BasePath); !st) return st;
  // Memory only: these never reach the configuration file.
  configMap["endpoint"] = info->Endpoint;
  configMap["ak"] = info->AccessKeyID;
  configMap["sk"] = info->AccessKeySecret;
  if (!info->StsToken.empty()) configMap["token"] = info->StsToken;
  configMap["basePath"] = asBasePath(info->BasePath);
  configMap["bucketName"] = info->Bucket;
  return {};
}

// Prints the error, then at most one hint to log in. An unknown cloud gets no hint, as neither its
// token key nor its log-in command can be told.
void printAccountStepError(const assist::Error& err) {
  printError(err);
  auto variant = accountVariant(configValue("cloud"));
  if (!variant) return;
  const std::string token = std::string(assist::TrimSpace(configValue((*variant)->tokenKey)));
  const std::string login = std::string("lumiraq login") + (*variant == &enterpriseVariant() ? " -cloud=ent" : "");
  // Comes before the 401 test, because "no longer valid" would be misleading for someone who never
  // logged in. A token still equal to its placeholder counts as missing.
  if (token.empty() || token == placeholderOf((*variant)->tokenKey)) {
    printLine("No one is logged in: run \"%s\" first", login);
    return;
  }
  // Other refusals and network errors get no hint, since logging in again would not help them for
  // certain.
  if (const auto* refusal = err.find<libdrovane::StatusRefusal>(); refusal != nullptr && refusal->statusCode == 401) {
    printLine("The stored log-in is no longer valid: run \"%s\" first", login);
  }
}

// The base path itself does not count: with "u1/", the key "u1/a" is below the root and "u1/" is
// not. With an empty base path each non-empty key is.
bool isBelowUserRoot(std::string_view key) {
  const std::string basePath = configValue("basePath");
  return key.starts_with(basePath) && key.size() > basePath.size();
}

std::string ChangePrefixToUser(std::string_view path) {
  if (!path.starts_with(kScheme)) return std::string(path);
  return assist::ReplaceAll(path, kScheme, userRoot());
}

std::string ChangePrefixFromUser(std::string_view text) {
  if (text.starts_with(kScheme)) return assist::ReplaceAll(text, userRoot(), kScheme);
  std::string basePath = configValue("basePath");
  // Nothing to strip, and ReplaceAll is spared an empty search text.
  if (basePath.empty()) return std::string(text);
  return assist::ReplaceAll(text, basePath, "");
}

}  // namespace command
