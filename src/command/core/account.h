#pragma once
// The account step's pieces beside defaultCommand::RequestOssInfo: the account-service base
// addresses in use and the mapping of the user's "oss://" paths onto the account's bucket and
// base path (configMap's bucketName and basePath), and back.

#include <memory>
#include <string>
#include <string_view>

#include "assist/error.h"
#include "libdrovane/cloud_client.h"

namespace command {

// The account-service client chosen by configMap's "cloud" ("pub" or "ent", exact), carrying
// the stored token of that service; *enterprise tells which one. Other values fail with
// "unsupported cloud".
assist::Result<std::unique_ptr<libdrovane::ICloudClient>> newAccountClient(bool* enterprise);
// The base addresses the account clients use: the build's settings unless a test program
// replaced them with useAccountBaseUrlsForTest.
std::string publicAccountUrlInUse();
std::string enterpriseAccountUrlInUse();
// Replaces both base addresses for the rest of the process (test programs only; the program
// itself never calls it, so a released build always uses the build's settings).
void useAccountBaseUrlsForTest(std::string publicUrl, std::string enterpriseUrl);

// Prints an error of the account step (printError) and, when it tells that no valid log-in
// is stored (no token of the configured service, or the service refused the token with 401), a
// second line that says to log in first.
void printAccountStepError(const assist::Error& err);

// True when key lies strictly below the account's base path (any key when the base path is
// empty): the space the account service gives the user, without its root and the root's parents.
bool isBelowUserRoot(std::string_view key);

// A user path beginning "oss://" with every "oss://" replaced by "oss://" + bucketName + "/" +
// basePath; any other text unchanged.
std::string ChangePrefixToUser(std::string_view path);
// The user's form of a text shown: with "oss://" in front, every "oss://<bucket>/<basePath>"
// becomes "oss://"; otherwise every occurrence of basePath is removed.
std::string ChangePrefixFromUser(std::string_view text);

}  // namespace command
