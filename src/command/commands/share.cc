/*
 * Converts between an access url and the encrypted text that shares it, and holds the steps shared
 * by commands that open such a text. Sealing base64-encodes the url and encrypts it with AES under
 * a key built from a fixed prefix and the access code; opening undoes this in reverse order. Both
 * directions take key and IV from the same helpers, so changing one side alone makes codes
 * unreadable. When a share is opened, prepareAccessUrl drives the order: options, access code,
 * unsealing, url parsing, then the printed prefix. Both log lines pass their url through
 * accessUrlForLog, which drops credentials.
 */
#include "command/commands/share.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <ctime>

#include <re2/re2.h>

#include "assist/crypto.h"
#include "assist/file_util.h"
#include "assist/strings.h"
#include "command/core/console.h"
#include "command/core/encryption.h"
#include "command/core/log.h"
#include "command/core/misc.h"
#include "command/core/option_parser.h"
#include "command/core/terminal_prompt.h"
#include "command/i18n/format.h"
#include "command/task/helpers.h"

namespace command {

namespace {

constexpr std::string_view kFileScheme = "file://";

// The names of the query parameters that carry credentials.
constexpr std::array<std::string_view, 5> kCredentialParameters = {"AWSAccessKeyId", "AccessKeyId", "Policy",
                                                                   "Signature", "x-amz-security-token"};

// The most a file named by "file://" may hold: a code, or a token line with the site's address,
// is a few hundred bytes.
constexpr int64_t kMaxCodeFileBytes = 64 * 1024;

// The content of the file that holds a code. Anything but a regular file of at most
// kMaxCodeFileBytes is refused before it is read: a FIFO would block the read for ever and a
// device such as /dev/zero would never end it.
assist::Result<std::string> readCodeFile(const std::string& path) {
  auto content = assist::ReadSmallFile(path, kMaxCodeFileBytes);
  if (content) return content;
  const auto* fault = content.error().find<assist::WholeFileError>();
  // Other read errors, which carry no WholeFileError, go back unchanged; only the three faults
  // below get a text of their own.
  if (fault == nullptr) return content;
  switch (fault->fault) {
    case assist::WholeFileFault::kFolder:
      return assist::fail(i18n::format("The authorization code file [%s] is a folder, not a file", {path}));
    case assist::WholeFileFault::kNotRegular:
      return assist::fail(i18n::format("The authorization code file [%s] is not a regular file", {path}));
    case assist::WholeFileFault::kTooLarge:
      break;
  }
  return assist::fail(i18n::format("The authorization code file [%s] is larger than %d bytes", {path, kMaxCodeFileBytes}));
}

// The access code is the tail of the AES key, so its length decides the key's length, and AES
// takes only 16, 24 or 32 bytes. That is why checkAuthorizationAndAccess checks the length first.
std::string sealingKey(std::string_view accessCode) { return shareAesKeyPrefix() + std::string(accessCode); }

}  // namespace

std::string jsonStringEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // Where char is signed, bytes from 0x80 up would be negative and count as control characters
    // below.
    auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out;
}

// strftime returns 0 when the result does not fit the buffer, so a layout yielding 128 bytes or
// more gives an empty string.
std::string formatUnixSeconds(int64_t unixSeconds, bool local, const char* layout) {
  std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm parts{};
  if (local) {
    localtime_r(&t, &parts);
  } else {
    gmtime_r(&t, &parts);
  }
  char buf[128];
  size_t n = std::strftime(buf, sizeof buf, layout, &parts);
  return std::string(buf, n);
}

// Builds the policy JSON with the expiry in UTC, as the literal Z demands. Expiry 0, bucket b and
// prefix a/ give {"expiration":"1970-01-01T00:00:00Z","conditions":[{"bucket":"b"},["starts-with",
// "$key", "a/"]]}. An empty prefix omits the key condition, leaving the bucket as the only one.
std::string makeSharePolicy(int64_t expiry, std::string_view bucket, std::string_view prefix) {
  std::string policy = "{\"expiration\":\"" + formatUnixSeconds(expiry, false, "%Y-%m-%dT%H:%M:%SZ") + "\",";
  policy += "\"conditions\":[";
  policy += "{\"bucket\":\"" + jsonStringEscape(bucket) + "\"}";
  if (!prefix.empty()) policy += ",[\"starts-with\", \"$key\", \"" + jsonStringEscape(prefix) + "\"]";
  policy += "]}";
  return policy;
}

// Counts bytes, not characters. The 6 in the message is fixed text, so it has to change along with
// kAccessCodeLength.
assist::Status checkAccessCodeLength(std::string_view accessCode) {
  if (accessCode.size() == kAccessCodeLength) return {};
  return assist::fail(i18n::format("Invalid access code, the length [%d] does not equal to 6",
                                   {static_cast<int64_t>(accessCode.size())}));
}

assist::Result<std::string> sealAccessUrl(std::string_view accessUrl, std::string_view accessCode) {
  return assist::AesEncrypt(assist::Base64Encode(accessUrl), sealingKey(accessCode), shareAesIv());
}

std::string shareTokenLine(std::string_view code) { return shareSiteUrl() + "?token=" + std::string(code); }

// Tries the token pattern anywhere in the text first, then a bare leading token= or ?token=, and
// otherwise takes the whole text as the code.
std::string codeFromText(std::string_view text) {
  std::string code;
  if (RE2::PartialMatch(text, authorizationTokenRegexp(), &code)) return code;
  if (text.starts_with("token=")) return std::string(text.substr(6));
  if (text.starts_with("?token=")) return std::string(text.substr(7));
  return std::string(text);
}

assist::Result<std::string> checkAuthorizationAndAccess(std::string_view code, std::string_view accessCode) {
  if (auto st = checkAccessCodeLength(accessCode); !st) return assist::fail(st.error());
  std::string text(code);
  if (text.starts_with(kFileScheme)) {
    auto content = readCodeFile(text.substr(kFileScheme.size()));
    if (!content) return assist::fail(content.error());
    // A newline at the end of the file would otherwise become part of the code and spoil
    // decryption.
    text = std::string(assist::TrimSpace(*content));
  }
  auto plain = assist::AesDecrypt(codeFromText(text), sealingKey(accessCode), shareAesIv());
  if (!plain) {
    return assist::fail(i18n::format(
        "Invalid authorization code or access code, can not decrypt the authorization code, [%s]", {plain.error().text()}));
  }
  auto accessUrl = assist::Base64Decode(*plain);
  if (!accessUrl) {
    return assist::fail(i18n::format(
        "Invalid authorization code or access code, can not decode the authorization code, [%s]",
        {accessUrl.error().text()}));
  }
  if (accessUrl->empty()) return assist::fail("Invalid authorization code or access code");
  doLog(assist::Level::INFO,
        i18n::format("The access url from authorization code and access code is [%s]", {accessUrlForLog(*accessUrl)}));
  return accessUrl;
}

// Copies the url without its credential parameters, keeping the others in order and as written:
// h/?prefix=a&Signature=s&x=1 becomes h/?prefix=a&x=1. If nothing is kept, the question mark goes
// too.
std::string accessUrlForLog(std::string_view url) {
  size_t q = url.find('?');
  if (q == std::string_view::npos) return std::string(url);
  std::string_view query = url.substr(q + 1);
  std::string kept;
  size_t start = 0;
  // The last pair sets start to size + 1, which ends the loop; start equal to size is the empty
  // pair after a trailing ampersand.
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view pair = query.substr(start, end - start);
    // The name is compared unescaped, so a percent-encoded credential name is dropped as well.
    std::string name = assist::QueryUnescape(pair.substr(0, pair.find('=')));
    bool secret = false;
    for (std::string_view p : kCredentialParameters) secret = secret || name == p;
    if (!pair.empty() && !secret) {
      if (!kept.empty()) kept += '&';
      kept += pair;
    }
    start = end + 1;
  }
  std::string out(url.substr(0, q));
  if (!kept.empty()) out += "?" + kept;
  return out;
}

// Every parameter added here ends in an ampersand, so a caller can append further ones directly.
std::string constructListObjectsUrl(const fyr::ParsedUrl& url, bool delimiter, std::string_view prefix) {
  std::string base;
  for (const auto& piece : constructCommonUrl(url, "")) base += piece;
  if (delimiter) base += "delimiter=/&";
  if (!prefix.empty()) base += "prefix=" + queryEscape(prefix) + "&";
  // Keys asked encoded, as every other listing asks them: a key with a character that XML cannot
  // carry then fails nothing of the share. The parameter is no signed sub-resource, so the
  // share's signature still holds.
  base += "encoding-type=url&";
  doLog(assist::Level::INFO, i18n::format("The common url for listing objects is [%s]", {accessUrlForLog(base)}));
  return base;
}

fyr::HeaderMap accessUrlHeaders(const fyr::ParsedUrl& url) {
  fyr::HeaderMap headers;
  headers["Host"] = {url.hostPort()};
  return headers;
}

// Falls back to getUserInput when stdin is not a terminal, such as a pipe, or when the prompt
// cannot be opened.
assist::Result<std::string> readAccessCode() {
  if (::isatty(STDIN_FILENO) == 1) {
    auto prompt = TerminalPrompt::open();
    if (prompt) return (*prompt)->readPassword(kAccessCodePrompt);
  }
  return getUserInput(kAccessCodePrompt);
}

void printAuthorizedPrefix(std::string_view prefix) {
  if (prefix.empty()) {
    printLine("The authorized prefix is empty, all the content of bucket can be accessed");
  } else {
    printLine("The authorized prefix is [%s]", prefix);
  }
  printLine("");
}

void shareCommand::init(OptionParser& fs) {
  transferCommand::init();
  fs.stringVar(&accessCode, "ac", "", "");
}

assist::Result<AccessGrant> shareCommand::prepareAccessUrl(const std::string& code, std::span<const std::string> rest) {
  // Options may stand on either side of the code: those behind it are read here.
  if (auto st = checkArgs(rest); !st) return assist::fail(st.error());
  // Has to follow checkArgs, since the ac option may stand behind the code and fill accessCode
  // there.
  if (accessCode.empty()) {
    auto typed = readAccessCode();
    if (!typed) return assist::fail(typed.error());
    accessCode = std::move(*typed);
  }
  auto accessUrl = checkAuthorizationAndAccess(code, accessCode);
  if (!accessUrl) return assist::fail(accessUrl.error());
  auto parsed = fyr::parseUrl(*accessUrl);
  if (!parsed) return assist::fail(parsed.error());
  AccessGrant grant;
  // Must be read before parsed is moved into the grant.
  grant.prefix = firstQueryValue(parsed->query, "prefix");
  grant.url = std::move(*parsed);
  printAuthorizedPrefix(grant.prefix);
  return grant;
}

}  // namespace command
