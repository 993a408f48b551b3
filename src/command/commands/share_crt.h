#pragma once
// create-share: turns a bucket, or a prefix in it, into an authorization code. It signs a GET
// URL of the bucket with a policy limited to the bucket, the prefix and an expiry (with the
// configured keys; no account step), seals it with an access code and prints the code, the
// access code and the expiry, or writes them to a result file.
//
// The result file holds everything a reader needs, so it is written like a key file: mode 0600
// through a temporary file renamed into place (a symbolic link at the path is replaced, never
// followed), in folders created 0700.

#include <cstdint>
#include <string>
#include <string_view>

#include "assist/error.h"
#include "command/task/cloud_url.h"

namespace command {

class shareCrtCommand : public cloudUrlCommand {
 public:
  std::string accessCode;      // -ac; asked for at the prompt when empty
  std::string validityPeriod;  // -vp, "1d" by default
  std::string downloadUrl;     // -dst: the result file or its folder; empty prints the result
};

// The create-share command record.
CommandPtr initShareCrt();

// The seconds of a validity period: a whole number followed by "m" (30 days), "w", "d", "h",
// "min", "s" or nothing (seconds), in any case. Fails with "Invalid validity period [%s], %s"
// (the number parser's reason, or one of the range reasons); the value is typed as given.
assist::Result<int64_t> parseValidityPeriod(std::string_view value);
// The expiry (Unix seconds) of a validity period started at now; refused when it would pass the
// last second of the year 9999, which the policy's four-digit year cannot show.
assist::Result<int64_t> shareExpiry(int64_t now, int64_t seconds, std::string_view value);

// True when a service version is at least 3.0, its dot-separated fields compared as numbers
// ("10.0" is newer than "3.0"); an empty or unreadable version is not.
bool versionSupportsSharing(std::string_view version);

// The expiry as the result shows it, in the local time zone: "Wed, 01 May 2024 16:30:00 GMT +0800".
std::string formatValidUntil(int64_t unixSeconds);
// The result text: the authorization code's token line, the access code and the expiry under
// their headings, separated by empty lines; no final line feed.
std::string shareResultText(std::string_view tokenLine, std::string_view accessCode, std::string_view validUntil);

// The file that -dst names: inside an existing folder (or a missing one typed with a final "/",
// created 0700 with its parents) "result.txt", otherwise the path itself (its parent folders
// created 0700). Errors carry the console text without "Error: ".
assist::Result<std::string> resultFileOf(const std::string& dst);
// Writes text as the whole file path: mode 0600, through a temporary file beside it that is
// synced and renamed over path, so a reader never sees a partial file and a link at path is
// replaced, not written through.
assist::Status writeResultFile(const std::string& path, std::string_view text);

}  // namespace command
