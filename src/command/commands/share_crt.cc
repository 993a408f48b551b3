/*
 * Checks the arguments of create-share, signs a GET URL for a bucket or a prefix, seals it under
 * the access code and prints or saves the result text. runCreateShare drives the run: it splits
 * the cloud URL, settles the access code and the period, asks the bucket for its version, then
 * signs, seals and formats. Argument checks come before the version request, so bad input fails
 * without it. The helpers after the unnamed namespace print nothing themselves; those that can
 * fail return the error and runCreateShare prints it. The state of a run lives in the
 * shareCrtCommand that the option parser fills.
 */
#include "command/commands/share_crt.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <limits>
#include <vector>

#include "assist/exit_codes.h"
#include "assist/file_util.h"
#include "assist/flavour.h"
#include "assist/numbers.h"
#include "assist/path_util.h"
#include "assist/strings.h"
#include "assist/sys_error.h"
#include "assist/time_util.h"
#include "command/commands/share.h"
#include "command/core/client.h"
#include "command/core/console.h"
#include "command/core/log.h"
#include "command/core/option_parser.h"
#include "command/core/terminal_prompt.h"
#include "command/i18n/catalog.h"
#include "command/i18n/format.h"
#include "command/task/helpers.h"
#include "fyr/client.h"
#include "fyr/presign.h"

namespace command {

namespace {

// 9999-12-31T23:59:59Z: the last expiry the policy's "YYYY" can name.
constexpr int64_t kLastExpiry = 253402300799;

// The ending is matched against a lower-cased value, so it has to be written in lower case here.
struct ValidityUnit {
  const char* ending;
  int64_t seconds;
};
// Tested in this order on the lower-cased value: "m" is a month and "min" a minute, since "min"
// does not end in "m".
constexpr ValidityUnit kValidityUnits[] = {
    {"m", 2592000}, {"w", 604800}, {"d", 86400}, {"h", 3600}, {"min", 60}, {"s", 1},
};

assist::Error invalidPeriod(std::string_view value, std::string_view reason) {
  return assist::Error::message(i18n::format("Invalid validity period [%s], %s", {value, reason}));
}

// The service version of the bucket, or "unknown" when it cannot be read.
std::string getBucketVersion(const fyr::FyrClient* client, const std::string& bucket, const std::string& payer) {
  // A null client counts like a failed request: both give "unknown", which the caller reports as a
  // failed version check.
  if (client == nullptr) return "unknown";
  fyr::GetBucketMetadataInput input;
  input.Bucket = bucket;
  input.RequestPayer = payer;
  auto out = client->GetBucketMetadata(&input);
  return out ? out->FyrVersion : "unknown";
}

void printCreateShareHelp() {
  // Outside the Vyx flavour both parts are empty and the syntax line ends after -config.
  const std::string credentials = assist::IsVyx() ? " [-i=xxx] [-k=xxx] [-t=xxx] [-e=xxx]" : "";
  const std::string payer = assist::IsVyx() ? " [-payer=xxx]" : "";
  const std::string syntax =
      "kestavo create-share fyr://bucket[/prefix] [-ac=xxx] [-vp=xxx] [-dst=xxx] [-config=xxx]" + credentials + payer;
  printSummaryAndSyntax("create authorization code for sharing", {syntax});
  const i18n::PrinterWrapper* p = i18n::GetCurrentPrinter();
  p->Printf("Options:");
  printOptionHelp(*p, "-ac=xxx", "the access code");
  printOptionHelp(*p, "-vp=xxx", "the validity period of authorization code, the default value is 1 day");
  printOptionHelp(*p, "-dst=xxx", "the download url to which the result is generated");
  printOptionHelp(*p, "-config=xxx", "the path to the custom config file when running this command");
  commandCommonHelp(*p);
  commandRequestPayerHelp(*p);
  // The format fixes the access code at 6 bytes and derives the key from it alone.
  printLine("%2s%s", "", p->Sprintf(kAccessCodeNote));
  printLine("");
}

// Prints err the user's way and answers with the exit-code error.
assist::Status printed(const assist::Error& err, const assist::Sentinel& exitError) {
  printError(err);
  return assist::fail(exitError);
}

// The exit code follows the stage: InvalidArgsError for arguments, UnsupportedError for the
// bucket's version, ExecutedError for signing, sealing and writing. Each failure except that of
// the payer check is printed here before it is returned.
assist::Status runCreateShare(shareCrtCommand& c) {
  // 1. The cloud URL, mapped onto the configured bucket and base path.
  std::string cloudUrl;
  if (auto st = c.prepareCloudUrl(cloudUrl); !st) return printed(st.error(), assist::InvalidArgsError);
  std::string bucket, prefix;
  if (auto st = splitCloudUrl(cloudUrl, bucket, prefix); !st) return printed(st.error(), assist::InvalidArgsError);
  // 2.
  if (!getRequestPayerType(c.payer).valid) return assist::fail(assist::InvalidArgsError);
  // 3-4.
  if (c.accessCode.empty()) {
    // The typed code is stored back into c because the length check, the sealing and the result
    // text read it from there.
    auto typed = readAccessCode();
    if (!typed) return printed(typed.error(), assist::InvalidArgsError);
    c.accessCode = std::move(*typed);
  }
  if (auto st = checkAccessCodeLength(c.accessCode); !st) return printed(st.error(), assist::InvalidArgsError);
  // 5. The period, and that its expiry fits the policy.
  auto seconds = parseValidityPeriod(c.validityPeriod);
  if (!seconds) return printed(seconds.error(), assist::InvalidArgsError);
  // Reads the clock anew at each call, which the two expiry computations below rely on.
  auto nowSeconds = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(assist::GetUtcNow().time_since_epoch()).count();
  };
  // Only refuses a period that reaches too far; the expiry itself is dropped. The one that gets
  // signed is computed after the version request, so the time spent on that request does not
  // shorten the period.
  if (auto fits = shareExpiry(nowSeconds(), *seconds, c.validityPeriod); !fits) {
    return printed(fits.error(), assist::InvalidArgsError);
  }
  // 6.
  auto held = c.storage();
  // A storage client that cannot be had is passed on as null and so ends in the "unknown" case.
  const std::string version = getBucketVersion(held ? *held : nullptr, bucket, c.payer);
  // Tested before versionSupportsSharing, which would refuse "unknown" too (it has no leading
  // digit), so that the user learns that the check failed and not that the bucket is too old.
  if (version == "unknown") {
    printLine("Error: Bucket [%s] cannot support to create authorization code for sharing, due to check fyr version failed",
              bucket);
    return assist::fail(assist::UnsupportedError);
  }
  if (!versionSupportsSharing(version)) {
    printLine("Error: Bucket [%s] cannot support to create authorization code for sharing", bucket);
    return assist::fail(assist::UnsupportedError);
  }
  // 7-8.
  auto expiry = shareExpiry(nowSeconds(), *seconds, c.validityPeriod);
  // Can still fail when the period passed the first check by fewer seconds than have gone by
  // since.
  if (!expiry) return printed(expiry.error(), assist::InvalidArgsError);
  fyr::CreateSignedUrlInput input;
  input.Method = "GET";
  input.Bucket = bucket;
  input.Key = prefix;
  // The same expiry goes into the policy here and into the "Valid Until" text below, so the two
  // agree.
  input.Policy = makeSharePolicy(*expiry, bucket, prefix);
  // For a whole bucket the parameter is left out instead of being sent empty.
  if (!prefix.empty()) input.QueryParams["prefix"] = prefix;
  auto client = c.storage();
  if (!client) return printed(client.error(), assist::ExecutedError);
  auto signedUrl = (*client)->CreateSignedUrl(&input);
  if (!signedUrl) return printed(signedUrl.error(), assist::ExecutedError);
  // 9-10.
  doLog(assist::Level::DEBUG, i18n::format("The access url for sharing is [%s]", {accessUrlForLog(signedUrl->SignedUrl)}));
  auto code = sealAccessUrl(signedUrl->SignedUrl, c.accessCode);
  if (!code) {
    printLine("Error: Try to encrypt access url failed, %s", code.error().text());
    return assist::fail(assist::ExecutedError);
  }
  // 11.
  const std::string result = shareResultText(shareTokenLine(*code), c.accessCode, formatValidUntil(*expiry));
  if (c.downloadUrl.empty()) {
    printLine(result);
    return {};
  }
  // 12-13.
  auto file = resultFileOf(c.downloadUrl);
  // The result's folders are created only now, so a run that failed earlier leaves none behind.
  if (!file) {
    printLine("Error: %s", file.error().text());
    return assist::fail(assist::ExecutedError);
  }
  if (auto st = writeResultFile(*file, result); !st) {
    printLine("Error: Try to write result to [%s] failed, %s", *file, st.error().text());
    return assist::fail(assist::ExecutedError);
  }
  printLine("The result is generated to [%s]", *file);
  return {};
}

}  // namespace

// Strips the unit from a lower-cased copy, parses the rest and multiplies: "2W" becomes 2 * 604800
// = 1209600, "5min" becomes 300 and a bare "90" stays 90. Errors quote the value as typed, not the
// copy.
assist::Result<int64_t> parseValidityPeriod(std::string_view value) {
  const std::string lowered = assist::ToLowerAscii(value);
  std::string_view number = lowered;
  int64_t unit = 1;
  for (const ValidityUnit& u : kValidityUnits) {
    if (lowered.ends_with(u.ending)) {
      number.remove_suffix(std::string_view(u.ending).size());
      unit = u.seconds;
      break;
    }
  }
  auto n = assist::StringToInt64V2(number);
  if (!n) return assist::fail(invalidPeriod(value, n.error().text()));
  if (*n <= 0) return assist::fail(invalidPeriod(value, "the value must greater than 0"));
  // Divides the limit instead of multiplying n, because n * unit could overflow. With months the
  // largest number let through is 3558399705576.
  if (*n > std::numeric_limits<int64_t>::max() / unit) return assist::fail(invalidPeriod(value, "the value is out of range"));
  return *n * unit;
}

assist::Result<int64_t> shareExpiry(int64_t now, int64_t seconds, std::string_view value) {
  // seconds may be close to the int64_t maximum, where now + seconds would overflow, so the room
  // left until the limit is compared instead.
  if (seconds > kLastExpiry - now) {
    return assist::fail(invalidPeriod(value, "the expiry would be after the year 9999"));
  }
  return now + seconds;
}

// Splits the version at its dots, then compares it field by field with kMinimum; the first
// difference decides. "2.9" fails at 2 against 3, "10.0" passes at 10 against 3, and "3.0.1"
// passes at its third field, 1 against 0.
bool versionSupportsSharing(std::string_view version) {
  static constexpr int64_t kMinimum[] = {3, 0};
  std::vector<int64_t> fields;
  size_t start = 0;
  for (;;) {
    size_t dot = version.find('.', start);
    std::string_view field = version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // A field counts by its leading digits ("1-beta" is 1); a field without any makes the
    // version unreadable.
    size_t digits = 0;
    while (digits < field.size() && field[digits] >= '0' && field[digits] <= '9') ++digits;
    // This also refuses an empty version and an empty field, as in "3." or "3..1".
    if (digits == 0) return false;
    auto n = assist::StringToInt64V2(field.substr(0, digits));
    // Only digits reach the parser, so a failure means a number too large for int64_t; it counts
    // as the largest value and still compares as newer.
    fields.push_back(n ? *n : std::numeric_limits<int64_t>::max());
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // Runs to the end of the longer list and reads missing fields as 0, so "3" equals "3.0" and
  // falls through to true.
  for (size_t i = 0; i < std::size(kMinimum) || i < fields.size(); ++i) {
    int64_t have = i < fields.size() ? fields[i] : 0;
    int64_t want = i < std::size(kMinimum) ? kMinimum[i] : 0;
    if (have != want) return have > want;
  }
  return true;
}

std::string formatValidUntil(int64_t unixSeconds) { return formatUnixSeconds(unixSeconds, true, "%a, %d %b %Y %H:%M:%S GMT %z"); }

std::string shareResultText(std::string_view tokenLine, std::string_view accessCode, std::string_view validUntil) {
  std::string text = "Authorization Code:\n";
  text += tokenLine;
  text += "\n\nAccess Code:\n";
  text += accessCode;
  text += "\n\nValid Until:\n";
  text += validUntil;
  return text;
}

assist::Result<std::string> resultFileOf(const std::string& dst) {
  const std::string path = assist::NormalizeFilePath(dst);
  struct stat st {};
  // lstat does not follow links, so a symbolic link to a folder is not taken for a folder: its own
  // path is returned and writeResultFile replaces the link.
  if (::lstat(path.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode) ? assist::NormalizeFilePath(path + "/result.txt") : path;
  }
  // The final slash is looked for in dst as typed, since path has already been normalized.
  const bool folder = !dst.empty() && dst.back() == '/';
  // With nothing there yet, "out/" creates out and gives out/result.txt, while "out/code.txt"
  // creates out and gives out/code.txt.
  const std::string made = folder ? path : assist::ParentOf(path);
  if (auto created = assist::MkdirAll(made, 0700); !created) {
    return assist::fail(i18n::format("Try to create folder [%s] failed, %s", {made, created.error().text()}));
  }
  return folder ? assist::NormalizeFilePath(path + "/result.txt") : path;
}

assist::Status writeResultFile(const std::string& path, std::string_view text) {
  // The temporary name extends path, so both lie in the same folder; rename can replace a file in
  // one step only within one file system.
  std::string tmpl = path + ".XXXXXX";
  // mkostemp writes the chosen name over the X characters, so it needs a writable buffer with a
  // closing null.
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = ::mkostemp(name.data(), O_CLOEXEC);  // created 0600
  if (fd < 0) return assist::fail(assist::sysError("open", tmpl, errno));
  const std::string temp(name.data());
  assist::File file(fd, temp);
  // Removes the temporary file on each failure after its creation, so no partial copy of the codes
  // stays behind.
  auto cleanup = [&temp](const assist::Error& e) -> assist::Status {
    ::unlink(temp.c_str());
    return assist::fail(e);
  };
  if (auto w = file.write(std::span<const char>(text.data(), text.size())); !w) return cleanup(w.error());
  // Synced and closed before the rename, so that a write error showing up late still leaves the
  // old file at path untouched.
  if (auto s = file.sync(); !s) return cleanup(s.error());
  if (auto c = file.closeChecked(); !c) return cleanup(c.error());
  if (::rename(temp.c_str(), path.c_str()) != 0) return cleanup(assist::sysError("rename", path, errno));
  return {};
}

CommandPtr initShareCrt() {
  registerTerminalRestore();
  auto c = std::make_shared<shareCrtCommand>();
  c->key = "create-share";
  c->usage = {"cloud_url [options...]"};
  c->description = "create authorization code for sharing";
  // The lambdas capture a raw pointer because they are stored in the command itself; a captured
  // shared_ptr would keep the command alive forever.
  c->define = [c = c.get()](OptionParser& fs) {
    fs.stringVar(&c->accessCode, "ac", "", "");
    fs.stringVar(&c->validityPeriod, "vp", "1d", "");
    fs.stringVar(&c->downloadUrl, "dst", "", "");
    fs.stringVar(&c->payer, "payer", "", "");
  };
  c->helpFunc = printCreateShareHelp;
  c->action = [c = c.get()]() -> assist::Status { return runCreateShare(*c); };
  return c;
}

}  // namespace command
