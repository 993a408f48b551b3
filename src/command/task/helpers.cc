/*
 * Prepares a command's requests and explains their failures, and prints the help text that
 * commands share. requestAccountAndClient gets the credentials first and then swaps the command's
 * storage client, while splitUrlAndCheckPayer checks the URL and payer; both print their own
 * failures, so a caller only passes the status on. getObjectMetadataByClient sends one HEAD and,
 * when it fails, lets explainRefusedHead spend a second request on finding the reason. Those two
 * and md5File return their errors unprinted. Nothing here keeps state between calls.
 */
#include "command/task/helpers.h"

#include <re2/re2.h>

#include "assist/escape.h"
#include "assist/exit_codes.h"
#include "assist/file_util.h"
#include "assist/flavour.h"
#include "assist/strings.h"
#include "assist/time_util.h"
#include "command/core/account.h"
#include "command/core/client.h"
#include "command/core/config.h"
#include "command/core/console.h"
#include "command/core/log.h"
#include "command/core/misc.h"
#include "command/i18n/format.h"
#include "fyr/error.h"
#include "fyr/util.h"

namespace command {

namespace {

// The word of table whose value equals value, or fallback.
std::string wordOf(const std::map<std::string, std::string, std::less<>>& table, std::string_view value,
                   const char* fallback) {
  // The table is keyed by word, so finding a word by its value takes a scan. If two words share a
  // value, the first in key order is returned.
  for (const auto& [word, serviceValue] : table) {
    if (serviceValue == value) return word;
  }
  return fallback;
}

}  // namespace

std::string commandCommonSyntax() { return assist::IsVyx() ? " [-i=xxx] [-k=xxx] [-t=xxx] [-e=xxx]" : ""; }

void printNumberedSyntax(const i18n::PrinterWrapper& printer, std::initializer_list<std::string> lines) {
  int n = 0;
  for (const std::string& line : lines) {
    // The number is part of the text handed to the printer, so the third line asks the catalog for
    // "Syntax 3:" as a whole.
    printer.Printf("Syntax " + std::to_string(++n) + ":");
    printLine("%2s%s", "", line);
    printLine("");
  }
}

PayerType getRequestPayerType(std::string_view word) {
  // An empty word means that no payer was given. It is accepted before the lookup so that it does
  // not end in the error below.
  if (word.empty()) return {"", true};
  if (auto it = payerMap().find(word); it != payerMap().end()) return {it->second, true};
  printLine("Error: Invalid payer [%s], possible values are:[%s]", word, "requester");
  return {"", false};
}

std::string transStorageClassType(std::string_view storageClass) {
  return wordOf(storageClassMap(), storageClass, "standard");
}

std::string transFSStatusType(std::string_view status) { return wordOf(fsStatusMap(), status, "disabled"); }

assist::Result<std::string> md5File(const std::string& path) {
  // Only the log lines use the escaped form; the digest is taken from the path as given.
  const std::string shown = assist::EscapeControls(path);
  doLog(assist::Level::INFO, i18n::format("Start to calculate md5 for [%s]", {shown}));
  auto start = assist::GetUtcNow();
  auto digest = assist::Md5File(path);
  auto cost = std::chrono::duration_cast<std::chrono::milliseconds>(assist::GetUtcNow() - start).count();
  // This line is logged for a failed digest too; the error itself is left to the caller.
  doLog(assist::Level::INFO, i18n::format("End to calculate md5 for [%s], cost [%d] ms", {shown, cost}));
  return digest;
}

assist::Result<MetaContext> getObjectMetadataByClient(const std::string& bucket, const std::string& key,
                                                       const std::string& versionId, const fyr::FyrClient& client,
                                                       const std::string& payer, MissingObject missing) {
  fyr::GetObjectMetadataInput input;
  input.Bucket = bucket;
  input.Key = key;
  input.VersionId = versionId;
  input.RequestPayer = payer;
  auto output = client.GetObjectMetadata(&input);
  if (!output) return assist::fail(explainRefusedHead(output.error(), bucket, key, versionId, client, payer, missing));
  // ContentType, StorageClass and WebsiteRedirectLocation are not filled from the reply and keep
  // their defaults.
  MetaContext meta;
  meta.Size = output->ContentLength;
  // A reply without a last-modified time gives the clock's epoch, the same value a fresh
  // MetaContext holds.
  meta.LastModified = output->LastModified.value_or(std::chrono::system_clock::time_point{});
  meta.ETag = output->ETag;
  meta.RequestId = output->RequestId;
  meta.Metadata = output->Metadata;
  return meta;
}

assist::Error explainRefusedHead(const assist::Error& refused, const std::string& bucket, const std::string& key,
                                 const std::string& versionId, const fyr::FyrClient& client, const std::string& payer,
                                 MissingObject missing) {
  const auto* head = refused.find<fyr::FyrError>();
  // A second request is spent only on a service refusal that lacks its reason. A 403 with an empty
  // Code goes on, while a 403 that names one, a 500 or an error that is no FyrError returns at
  // once. A 404 under kAnswer returns too, so an existence check costs one request.
  if (head == nullptr || head->StatusCode < 400 || head->StatusCode > 499 ||
      (head->StatusCode == 404 && missing == MissingObject::kAnswer) || !head->Code.empty()) {
    return refused;
  }
  fyr::GetObjectInput input;
  input.Bucket = bucket;
  input.Key = key;
  input.VersionId = versionId;
  input.RequestPayer = payer;
  // Both ends of the range are inclusive, so 0 to 0 asks for one byte, however large the object
  // is.
  input.setRange(0, 0);
  auto reply = client.GetObject(&input);
  // A GET that succeeds says nothing about why the HEAD failed. Its body is closed unread and the
  // first error stands.
  if (reply) {
    if (reply->Body) reply->Body->close();
    return refused;
  }
  const auto* get = reply.error().find<fyr::FyrError>();
  // The statuses must agree, or the GET would explain a different failure: after a HEAD with 403,
  // a GET with 404 leaves the 403 as the answer.
  if (get == nullptr || get->StatusCode != head->StatusCode || get->Code.empty()) return refused;
  doLog(assist::Level::INFO,
        i18n::format("The HEAD of key [%s] in the bucket [%s] was refused with status [%d] and no reason, request id "
                     "[%s]; a GET of its first byte names [%s]",
                     {key, bucket, head->StatusCode, head->RequestId, get->Code}));
  // The caller now sees the GET's error; the HEAD's request id remains in the log line above.
  return reply.error();
}

bool checkEmptyFolder(std::string_view bucket, std::string_view key, bool skipCheck) {
  if (skipCheck) return false;
  // Joining the bucket in front exposes an empty first segment of the key: bucket "b" and key "/a"
  // give "b//a".
  std::string path = bucket.empty() ? std::string(key) : std::string(bucket) + "/" + std::string(key);
  return RE2::PartialMatch(path, emptySegmentRegexp());
}

std::string firstQueryValue(std::string_view query, std::string_view name) {
  size_t start = 0;
  // The bound includes the end so that an empty query or a trailing "&" gives one last empty pair,
  // which is skipped. For "a=1&" start goes 0, 4, 5, and the loop ends.
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view pair = query.substr(start, end - start);
    size_t eq = pair.find('=');
    std::string_view rawName = pair.substr(0, eq);
    // Names are compared after decoding, and the first match wins. Only the first "=" splits a
    // pair, so "a=b=c" has the value "b=c"; a name without "=" yields an empty string, just like
    // an absent one.
    if (!pair.empty() && assist::QueryUnescape(rawName) == name) {
      return eq == std::string_view::npos ? std::string() : assist::QueryUnescape(pair.substr(eq + 1));
    }
    start = end + 1;
  }
  return {};
}

std::string queryEscape(std::string_view text) { return fyr::UrlEncode(text, false); }

std::vector<std::string> constructCommonUrl(const fyr::ParsedUrl& url, std::string_view key) {
  std::vector<std::string> pieces;
  pieces.push_back(url.scheme);
  pieces.push_back("://");
  pieces.push_back(url.hostPort());
  // A bare "/" is dropped because the next line adds its own slash; kept, it would give "//key". A
  // path "/dir" gives "/dir/key?".
  std::string path = url.path.empty() || url.path == "/" ? std::string() : url.path;
  pieces.push_back(path + "/" + fyr::PathEscape(key) + "?");
  // The rebuilt URL keeps the parameter name the original used for its key id. Values are decoded
  // on reading and escaped again on writing, so "%2B" becomes "+" and then "%2B" again, not
  // "%252B".
  std::string awsKeyId = firstQueryValue(url.query, "AWSAccessKeyId");
  if (!awsKeyId.empty()) {
    pieces.push_back("AWSAccessKeyId=" + queryEscape(awsKeyId) + "&");
  } else {
    pieces.push_back("AccessKeyId=" + queryEscape(firstQueryValue(url.query, "AccessKeyId")) + "&");
  }
  // Policy and Signature are written even when the URL has none, as "Policy=&"; only the token
  // below is left out when empty.
  pieces.push_back("Policy=" + queryEscape(firstQueryValue(url.query, "Policy")) + "&");
  pieces.push_back("Signature=" + queryEscape(firstQueryValue(url.query, "Signature")) + "&");
  // A URL signed with temporary keys is honoured only together with their token.
  std::string token = firstQueryValue(url.query, "x-amz-security-token");
  if (!token.empty()) pieces.push_back("x-amz-security-token=" + queryEscape(token) + "&");
  return pieces;
}

void printOptionHelp(const i18n::PrinterWrapper& printer, std::string_view option, std::string_view descriptionKey) {
  printLine("%2s%s", "", option);
  printLine("%4s%s", "", printer.Sprintf(descriptionKey));
  printLine("");
}

void commandCommonHelp(const i18n::PrinterWrapper& printer) {
  if (!assist::IsVyx()) return;
  printOptionHelp(printer, "-e=xxx", "endpoint");
  printOptionHelp(printer, "-i=xxx", "access key ID");
  printOptionHelp(printer, "-k=xxx", "security key ID");
  printOptionHelp(printer, "-t=xxx", "security token");
  // Command lines are readable by other local users (process list) and kept in shell history.
  printLine("%2s%s", "", printer.Sprintf(kCredentialOptionsNote));
  printLine("");
}

void printSummary(const i18n::PrinterWrapper& printer, std::string_view summaryKey) {
  printer.Printf("Summary:");
  printLine("%2s%s", "", printer.Sprintf(summaryKey));
  printLine("");
}

void printSummaryAndSyntax(std::string_view summaryKey, std::initializer_list<std::string_view> syntax) {
  const i18n::PrinterWrapper* p = i18n::GetCurrentPrinter();
  printSummary(*p, summaryKey);
  p->Printf("Syntax:");
  // Syntax lines are printed as they are; only the summary and the headings go through the
  // printer's catalog.
  for (std::string_view line : syntax) printLine("%2s%s", "", line);
  printLine("");
}

void commandRequestPayerHelp(const i18n::PrinterWrapper& printer) {
  if (!assist::IsVyx()) return;
  printOptionHelp(printer, "-payer=xxx", "request payer");
}

assist::Status requestAccountAndClient(defaultCommand& c, bool isPublic, bool entPublic) {
  // A failed account step returns before the refresh, so the command keeps the client it had.
  if (auto st = c.RequestOssInfo(isPublic, entPublic); !st) {
    printAccountStepError(st.error());
    return st;
  }
  auto refreshed = refreshFyrClient(configValue("autoChooseSecurityProvider") == "true");
  // The refresh closed the old client: the command takes the new one, or none after a failure.
  c.useClient(fyrClient());
  if (!refreshed) {
    printError(refreshed.error());
    return refreshed;
  }
  return {};
}

assist::Status splitUrlAndCheckPayer(const cloudUrlCommand& c, const std::string& url, std::string& bucket,
                                     std::string& key) {
  if (auto st = splitCloudUrl(url, bucket, key); !st) {
    // The precise reason is printed here because the returned InvalidArgsError does not carry it.
    printError(st.error());
    return assist::fail(assist::InvalidArgsError);
  }
  // getRequestPayerType has already printed its message for a bad word. By now bucket and key are
  // filled, so a caller must go by the status and not by them.
  if (!getRequestPayerType(c.payer).valid) return assist::fail(assist::InvalidArgsError);
  return {};
}

}  // namespace command
