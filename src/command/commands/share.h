#pragma once
// Sharing by authorization code: the format both sides speak, and shareCommand, the base of the
// two commands that read through a code (share-ls, share-cp).
//
// An authorization code seals an access URL: a policy-signed GET URL of a bucket (or of a
// prefix in it) that the storage service honours until the policy's expiry. The layers, from
// the outside in: standard Base64, AES-CBC under the build's key prefix followed by the 6-byte
// access code (and the build's IV), PKCS#7 padding, standard Base64, the access URL. Codes made
// by another build with the same key prefix and IV open here, and the other way round.
//
// The access code is the only secret in the key: whoever holds a code can try every access code
// offline, so a short or guessable one protects little. The format cannot change without
// breaking every code already handed out.
//
// An access URL carries credentials in its query (the access key id, the policy, the signature
// and, for temporary keys, the security token); accessUrlForLog is the only form of it, or of a
// URL rebuilt from it, that may reach a log, an error text, a report line or the console.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assist/error.h"
#include "command/transfer/transfer.h"
#include "fyr/http_url.h"
#include "fyr/model.h"

namespace command {

// The length in bytes every access code has.
inline constexpr size_t kAccessCodeLength = 6;
// The prompt that asks for the access code.
inline constexpr const char* kAccessCodePrompt = "Please input your access code:";
// The catalog key of the help note on what the access code protects.
inline constexpr const char* kAccessCodeNote =
    "the access code is the only secret of an authorization code: whoever holds the code can guess a short "
    "access code offline, so use 6 random characters";

// The policy of an access URL: read access to bucket (and, when prefix is not empty, to the keys
// that begin with prefix) until expiry (Unix seconds, up to the year 9999), in the service's
// JSON form. Both values are escaped as JSON strings, so a quote or a backslash in them cannot
// change the conditions.
std::string makeSharePolicy(int64_t expiry, std::string_view bucket, std::string_view prefix);
// Unix seconds formatted by a strftime layout, in UTC or (local) in the local time zone; the
// English names of the C locale.
std::string formatUnixSeconds(int64_t unixSeconds, bool local, const char* layout);
// A text as the inside of a JSON string: quote, backslash and control characters escaped.
std::string jsonStringEscape(std::string_view text);

// "Invalid access code, the length [%d] does not equal to 6" unless accessCode is 6 bytes long.
assist::Status checkAccessCodeLength(std::string_view accessCode);
// The authorization code of an access URL under an access code. Fails when the build's key
// prefix and the access code together are no AES key length (16, 24 or 32 bytes).
assist::Result<std::string> sealAccessUrl(std::string_view accessUrl, std::string_view accessCode);
// The line users hand on: the share site's base address, "?token=" and the code.
std::string shareTokenLine(std::string_view code);
// The code inside a text given for one: the whole token line, the line without the site address
// ("?token=" and the code), "token=" and the code, or the bare code all give the code.
std::string codeFromText(std::string_view text);
// Opens an authorization code (or a text holding one, or "file://" and the path of a file
// holding one) with the access code: the access URL text. Errors carry the texts users see; a
// "file://" path that names no regular file of at most 64 KiB is refused before it is read.
assist::Result<std::string> checkAuthorizationAndAccess(std::string_view code, std::string_view accessCode);

// The URL without the query parameters that carry credentials (AWSAccessKeyId, AccessKeyId,
// Policy, Signature, x-amz-security-token); every other parameter stays as written.
std::string accessUrlForLog(std::string_view url);

// The listing address of an access URL: constructCommonUrl's pieces for the bucket itself (an
// empty key), then "delimiter=/&" with delimiter, then "prefix=", the escaped prefix and "&" when
// prefix is not empty, then "encoding-type=url&"; a page adds its marker and page size. Logged at
// INFO without credentials.
std::string constructListObjectsUrl(const fyr::ParsedUrl& url, bool delimiter, std::string_view prefix);
// The request headers of every request through an access URL: "Host" with its host (and port).
fyr::HeaderMap accessUrlHeaders(const fyr::ParsedUrl& url);

// Reads the access code after kAccessCodePrompt: from a terminal without echo (the login
// prompt's masked editor), otherwise one line of standard input; the line is kept untrimmed.
assist::Result<std::string> readAccessCode();

// Prints "The authorized prefix is [%s]" (or, for an empty prefix, that the whole bucket can be
// accessed) and an empty line.
void printAuthorizedPrefix(std::string_view prefix);

// Prints the authorized prefix once more when it goes out of scope: the last line of a reading
// command, whatever its outcome.
class PrefixAtEnd {
 public:
  explicit PrefixAtEnd(std::string prefix) : prefix_(std::move(prefix)) {}
  ~PrefixAtEnd() { printAuthorizedPrefix(prefix_); }
  PrefixAtEnd(const PrefixAtEnd&) = delete;
  PrefixAtEnd& operator=(const PrefixAtEnd&) = delete;

 private:
  std::string prefix_;
};

// An opened authorization code.
struct AccessGrant {
  fyr::ParsedUrl url;   // the access URL, parsed
  std::string prefix;   // the authorized prefix ("" for the whole bucket)
};

// The base of share-ls and share-cp: the transfer settings of a download and the access code.
class shareCommand : public transferCommand {
 public:
  std::string accessCode;  // -ac; asked for at the prompt when empty

  // Resets the task (transferCommand::init) and registers -ac; the option definers of share-ls
  // and share-cp call it first.
  void init(OptionParser& fs);
  // Reads the options in rest (the words behind the code, or behind the code and the local
  // path), asks for the access code when -ac was not given, opens code and prints the authorized
  // prefix. Errors come back unprinted; leftover words and bad options show the help first.
  assist::Result<AccessGrant> prepareAccessUrl(const std::string& code, std::span<const std::string> rest);
};

}  // namespace command
