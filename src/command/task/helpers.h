#pragma once
// Small shared helpers of the command layer: option words to service values and back, one
// object's attributes, a timed file MD5, the empty-folder-segment guard of downloads, the
// rebuilt share access URL, and the option help blocks most command helps end with. All are
// safe on worker threads (they only read tables, configMap and the shared storage client).

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "assist/error.h"
#include "command/core/command.h"
#include "command/task/cloud_url.h"
#include "command/i18n/catalog.h"
#include "fyr/client.h"
#include "fyr/http_url.h"

namespace command {

// The attributes of one object, as the per-object download, copy, move and share download read them.
struct MetaContext {
  int64_t Size = 0;
  std::string ETag;
  std::chrono::system_clock::time_point LastModified{};
  std::string RequestId;
  std::string ContentType;
  fyr::StorageClassType StorageClass;
  std::string WebsiteRedirectLocation;
  std::map<std::string, std::string> Metadata;
};

// The kind of a transfer: the mode the shapes of its two URLs give (prepareUrls).
enum cpMode : int { kUpload = 0, kDownload = 1, kCopy = 2 };

// The service payer of a payer word: "" for "", payerMap's value for its keys (valid); any other
// word prints "Error: Invalid payer [%s], possible values are:[requester]" and is not valid.
struct PayerType {
  std::string payer;
  bool valid = false;
};
PayerType getRequestPayerType(std::string_view word);
// The storage-class word of a service class ("STANDARD_IA" -> "warm"); "standard" otherwise.
std::string transStorageClassType(std::string_view storageClass);
// The status word of a service file-system status ("Enabled" -> "enabled"); "disabled" otherwise.
std::string transFSStatusType(std::string_view status);

// The raw MD5 digest (16 bytes) of a local file; its start and end, with the cost in
// milliseconds, go to the tool log at INFO.
assist::Result<std::string> md5File(const std::string& path);
// What a HEAD answered 404 is to its caller: an answer (a check whether a key is there), or the
// failure of a command that reads that one object (a mistyped key), which deserves its reason.
enum class MissingObject { kAnswer, kFailure };
// One HEAD of bucket/key (version id and payer as given) on client: the object's size, ETag,
// last-modified time, request id and user metadata, or the client's error
// (explainRefusedHead's, with missing).
assist::Result<MetaContext> getObjectMetadataByClient(const std::string& bucket, const std::string& key,
                                                       const std::string& versionId, const fyr::FyrClient& client,
                                                       const std::string& payer,
                                                       MissingObject missing = MissingObject::kAnswer);
// The error to show for refused, the failure of a HEAD of bucket/key (version id and payer as
// given). A HEAD's reply has no body, so a refusal names no reason: a 4xx without an error code
// (a 404 only when missing is kFailure) is asked once more as a signed GET of the first byte
// ("Range: bytes=0-0"), and that GET's error is returned when it is a refusal of the same status
// that names its code (a skewed clock, a wrong key, a denied object, NoSuchKey). Otherwise
// refused unchanged.
assist::Error explainRefusedHead(const assist::Error& refused, const std::string& bucket, const std::string& key,
                                 const std::string& versionId, const fyr::FyrClient& client, const std::string& payer,
                                 MissingObject missing = MissingObject::kAnswer);
// True when a download of bucket/key (the key alone without a bucket) must be refused for an
// empty folder segment ("/", blanks, "/"); never with skipCheck (the settings'
// skipCheckEmptyFolder).
bool checkEmptyFolder(std::string_view bucket, std::string_view key, bool skipCheck);
// The pieces of a pre-signed access URL rebuilt for key: scheme, "://", host[:port],
// path + "/" + key + "?" (the key escaped as a path segment, fyr::PathEscape), then
// "AWSAccessKeyId=" (or "AccessKeyId="), "Policy=" and "Signature=" each with its
// query-escaped value and "&", and "x-amz-security-token=" with its value and "&" when the URL
// carries one (a URL signed with temporary keys needs it). Joined they end with "&". No other
// query parameter is carried over.
std::vector<std::string> constructCommonUrl(const fyr::ParsedUrl& url, std::string_view key);
// Query-component escaping: letters, digits, "-", "_", ".", "~" kept, blank as "+", others %XX.
std::string queryEscape(std::string_view text);
// The decoded first value of name in a raw query (without "?"), empty when there is none.
std::string firstQueryValue(std::string_view query, std::string_view name);

// One option of a help block: two blanks and the option, four blanks and the catalog text of
// descriptionKey, an empty line.
void printOptionHelp(const i18n::PrinterWrapper& printer, std::string_view option, std::string_view descriptionKey);

// The start of every account command: the account step (the public or enterprise public
// datasets when asked), then the storage client rebuilt from what it handed out (with the
// credential providers when "autoChooseSecurityProvider" is "true") and handed to c (none after
// a failed rebuild). A failure is printed (an account step's with printAccountStepError) and
// returned as it came.
assist::Status requestAccountAndClient(defaultCommand& c, bool isPublic, bool entPublic);

// Splits a command's mapped cloud URL into bucket and key and tests the command's payer value:
// a failure is printed and gives InvalidArgsError.
assist::Status splitUrlAndCheckPayer(const cloudUrlCommand& c, const std::string& url, std::string& bucket,
                                     std::string& key);

// The catalog key of the note that ends the credential options' help block.
inline constexpr const char* kCredentialOptionsNote =
    "values given on the command line are visible to other local users, prefer the config file";
// The help block of the credential options -e, -i, -k, -t and the note on their visibility (vyx
// builds only; nothing otherwise).
void commandCommonHelp(const i18n::PrinterWrapper& printer);
// "Summary:", two blanks and the catalog text of summaryKey, an empty line.
void printSummary(const i18n::PrinterWrapper& printer, std::string_view summaryKey);
// The head of a command's help: "Summary:", two blanks and the catalog text of summaryKey, an
// empty line, "Syntax:", two blanks and each syntax line, an empty line (current language).
void printSummaryAndSyntax(std::string_view summaryKey, std::initializer_list<std::string_view> syntax);
// " [-i=xxx] [-k=xxx] [-t=xxx] [-e=xxx]" in vyx builds, else empty.
std::string commandCommonSyntax();
// "Syntax 1:", "Syntax 2:"... (catalog), each followed by two blanks and its line, then an
// empty line.
void printNumberedSyntax(const i18n::PrinterWrapper& printer, std::initializer_list<std::string> lines);
// The help block of -payer (vyx builds only; nothing otherwise).
void commandRequestPayerHelp(const i18n::PrinterWrapper& printer);

}  // namespace command
