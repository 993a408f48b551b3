/*
 * Runs share-cp from its words to a finished download, and builds the URLs the rest of the command
 * uses. initShareCp binds options to the command's fields and sets runShareCp as the action. That
 * checks the two leading words, opens the authorization code, settles objectKey against the
 * authorized prefix, and only then looks at the local path and picks the folder or the
 * single-object route. Both routes read the settled objectKey, so it must not be used before the
 * key rule has run. Signed URLs are for requests, unsigned ones for naming objects in output.
 */
#include "command/commands/share_cp.h"

#include <sys/stat.h>

#include <optional>
#include <vector>

#include "assist/exit_codes.h"
#include "assist/file_util.h"
#include "assist/flavour.h"
#include "assist/path_util.h"
#include "command/core/console.h"
#include "command/core/log.h"
#include "command/core/option_parser.h"
#include "command/core/terminal_prompt.h"
#include "command/i18n/catalog.h"
#include "command/i18n/format.h"
#include "command/transfer/download/dir.h"
#include "command/transfer/download/download.h"
#include "command/transfer/shared.h"

namespace command {

namespace {

// Uses lstat, so a symbolic link is described itself and not what it points to: a link to a folder
// fails the S_ISDIR test in downloadObject. An error of another kind, such as a parent that may
// not be searched, gives nullopt just as a missing path does.
std::optional<struct stat> lstatOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

void printShareCpHelp() {
  const i18n::PrinterWrapper* p = i18n::GetCurrentPrinter();
  // The credential options are shown for one flavour only, and are appended to all four syntax
  // lines below.
  const std::string credentials = assist::IsVyx() ? " [-i=xxx] [-k=xxx] [-t=xxx] [-e=xxx]" : "";
  const std::string single =
      " file_url|folder_url -key=xxx [-ac=xxx] [-dryRun] [-tempFileDir=xxx] [-u] [-vlength] [-vmd5] [-p=1] "
      "[-threshold=52428800] [-ps=auto] [-cpd=xxx] [-fr] [-o=xxx] [-config=xxx]";
  const std::string folder =
      " folder_url -r [-key=xxx] [-ac=xxx] [-dryRun] [-tempFileDir=xxx] [-f] [-u] [-vlength] [-vmd5] [-flat] [-j=1] "
      "[-p=1] [-threshold=52428800] [-ps=auto] [-include=*.xxx] [-exclude=*.xxx] [-timeRange=time1-time2] [-mf] "
      "[-o=xxx] [-cpd=xxx] [-config=xxx]";
  p->Printf("Summary:");
  printLine("%2s%s", "", p->Sprintf("download objects using authorization code and access code"));
  printLine("");
  const std::string syntax[] = {
      "kestavo share-cp authorization_code" + single,
      "kestavo share-cp file://authorization_code_file_url" + single,
      "kestavo share-cp authorization_code" + folder,
      "kestavo share-cp file://authorization_code_file_url" + folder,
  };
  // The bound must match the number of entries in syntax; i = 0 prints "Syntax 1:" and i = 3
  // prints "Syntax 4:".
  for (int i = 0; i < 4; ++i) {
    p->Printf("Syntax " + std::to_string(i + 1) + ":");
    printLine("%2s%s", "", syntax[i] + credentials);
    printLine("");
  }
  p->Printf("Options:");
  const std::pair<const char*, const char*> options[] = {
      {"-key=xxx", "the key to download, or the prefix to batch download"},
      {"-ac=xxx", "the access code"},
      {"-dryRun", "conduct a dry run"},
      {"-tempFileDir=xxx", "the temp file dir, used to save temporary files during the objects are downloading"},
      {"-r", "batch downloads objects by prefix"},
      {"-f", "force mode, the progress will not be suspended while objects are to be downloaded"},
      {"-fr", "force to generate the record files"},
      {"-u", "download the changed sources only"},
      {"-vlength", "verify the size after the objects are downloaded"},
      {"-vmd5", "verify the MD5 value after the objects are downloaded"},
      {"-flat", "download the sources without the relative parent prefix"},
      {"-cpd=xxx", "the directory where the part records reside, used to record the progress of download jobs"},
      {"-j=1", "the maximum number of concurrent download jobs, the default value can be set in the config file"},
      {"-p=1", "the maximum number of concurrent download tasks (a task is a sub-job), the default value can be set in "
               "the config file"},
      {"-ps=auto", "the part size of each download task, the default value can be set in the config file"},
      {"-threshold=52428800", "the threshold, if it is exceeded, the download job will be divided into multiple tasks by "
                              "the part size, the default value can be set in the config file"},
      {"-include=*.xxx", "the objects whose names match this pattern will be included"},
      {"-exclude=*.xxx", "the objects whose names match this pattern will be excluded"},
      {"-timeRange=time1-time2", "the time range, between which the objects will be uploaded, downloaded or copied"},
      {"-mf", "the including pattern, the excluding pattern and the time range pattern will task effect on folders"},
      {"-o=xxx", "the output dir, used to record the download results"},
      {"-config=xxx", "the path to the custom config file when running this command"},
  };
  for (const auto& [option, description] : options) printOptionHelp(*p, option, description);
  commandCommonHelp(*p);
}

// -r: every object under key into the folder fileUrl.
assist::Status downloadPrefix(shareCpCommand& c, const AccessGrant& grant, const std::string& fileUrl,
                              std::optional<struct stat> info) {
  // The folder is prepared before the reports are opened, so a target that cannot be used ends the
  // command without starting them.
  if (auto st = prepareDownloadFolder(c.context, fileUrl, info); !st) return st;
  if (auto st = c.openFolderDownloadReports(); !st) return st;
  // Held in a local so that it outlives downloadDir: it is destroyed on return, after the last job
  // has been booked.
  ReportsOpen closeReports(c.booking);
  c.printParams(true, true, false, true);
  doLog(assist::Level::INFO, i18n::format("Download objects from cloud folder [%s] of [%s] to local folder [%s]",
                                          {c.objectKey, grant.url.hostPort(), fileUrl}));
  return downloadDir(c.context, c.booking, grant.url, c.objectKey, fileUrl);
}

// Without -r: the object objectKey to fileUrl, or into it when it is a folder.
assist::Status downloadObject(shareCpCommand& c, const AccessGrant& grant, const std::string& typed,
                              std::string fileUrl, std::optional<struct stat> info) {
  const std::string& key = c.objectKey;
  // Reached only when the code covers the whole bucket; under a non-empty authorized prefix,
  // runShareCp has already refused an empty key.
  if (key.empty()) {
    printLine("Error: No key specified for download, please specify the key parameter");
    return assist::fail(assist::InvalidArgsError);
  }
  // A key ending in "/" is a folder object, so fetching it alone brings none of the keys below it.
  // Force skips the question, and answering no ends the command with success and nothing
  // downloaded.
  if (key.back() == '/' && !c.recursion.force &&
      !confirmEnterIsYes(i18n::format("Do you forget pass \"-r\" to recursively download? \nThis command will only download a empty "
                            "folder as [%s]. Please input (y/n) to confirm:",
                            {fileUrl}))) {
    return {};
  }
  DownloadRequest request;
  request.key = key;
  request.fileStat = info;
  // Looks at the path as typed, because fileUrl has been normalized and need not show the trailing
  // separator any more.
  const bool typedAsFolder = !typed.empty() && (typed.back() == '/' || typed.back() == '\\');
  // The key's last segment is appended when the target is an existing folder, or when nothing is
  // there and the typed path ends in a separator. With key "a/b.txt" and a missing "out/", the
  // file becomes "out/b.txt"; with a missing "out", it becomes "out" itself.
  if ((info && S_ISDIR(info->st_mode)) || (!info && typedAsFolder)) {
    const size_t slash = key.rfind('/');
    const std::string last = slash == std::string::npos ? key : key.substr(slash + 1);
    // The key's last segment names a file inside the folder; "." and ".." would name the folder
    // itself or its parent.
    if (last == "." || last == "..") {
      printError(assist::Error::message(i18n::format("Cannot download the specified key [%s]", {key})));
      return assist::fail(assist::InvalidArgsError);
    }
    // A key such as "docs/" has an empty last segment; its target is the folder path with "/" put
    // back after normalization, so "out" becomes "out/".
    fileUrl = last.empty() ? fileUrl + "/" : assist::NormalizeFilePath(fileUrl + "/" + last);
    // The stat taken earlier describes the folder, not the file inside it, and must not be taken
    // for the state of the new target.
    request.fileStat.reset();
  }
  request.fileUrl = fileUrl;
  if (c.forceRecord) {
    // With -fr the download happens inside the callback, where the start record comes before the
    // transfer and the outcome is booked as a single item.
    return c.ensureOuputAndStartLogger(
        [&]() -> assist::Status {
          c.printParams(true, true, false, true);
          recordStartFuncForDownload(c.booking);
          return bookSingleItem(
              downloadFile(c.context, grant.url, request, ItemChannel{nullptr, nullptr, PrintMode::kAloneWithRecords}));
        },
        true);
  }
  // Without -fr nothing is booked, so the result is turned into a status here. The null bar in the
  // channel also makes downloadBigFile show its own waiting hint during the MD5 check.
  c.printParams(false, true, false, true);
  ItemResult result = downloadFile(c.context, grant.url, request, ItemChannel{nullptr, nullptr, PrintMode::kAlone});
  // Printed after the transfer whether it succeeded or not, so a warning is not lost when the
  // download itself went through.
  if (auto warn = c.firstWarning.first()) printWarn(*warn);
  if (succeeded(result)) return {};
  return assist::fail(assist::ExecutedError);
}

// The order matters: mistakes in the words are reported before the user is asked for an access
// code, and the disk is looked at only after the code, the key and the options have been accepted.
assist::Status runShareCp(shareCpCommand& c) {
  // 1-2.
  const std::vector<std::string> words = c.positional();
  // The first two words are the code and the local path; what follows is left for prepareAccessUrl
  // to parse as options.
  if (words.size() < 2) {
    c.showHelp();
    printLine("Error: Invalid args, please refer to help doc");
    return assist::fail(assist::InvalidArgsError);
  }
  if (words[1].empty()) {
    printError(assist::Error::message("the local path is empty"));
    return assist::fail(assist::InvalidArgsError);
  }
  const std::string fileUrl = assist::NormalizeFilePath(words[1]);
  // 3.
  auto grant = c.prepareAccessUrl(words[0], std::span<const std::string>(words).subspan(2));
  if (!grant) {
    printError(grant.error());
    return assist::fail(assist::InvalidArgsError);
  }
  // Placed after the grant is known to be open: the returns above print no closing prefix line,
  // while those below, errors included, do.
  PrefixAtEnd atEnd(grant->prefix);
  // 4. The key rule.
  if (!c.objectKey.empty() || !c.recursion.recursive) {
    // A plain byte comparison: prefix "a/b" admits "a/bc" as well as "a/b/c", and refuses "b/x".
    // Without -r a missing key is checked too, and fails here unless the prefix is empty.
    if (!grant->prefix.empty() && !c.objectKey.starts_with(grant->prefix)) {
      printLine("Error: Invalid key [%s], must start with [%s]", c.objectKey, grant->prefix);
      return assist::fail(assist::InvalidArgsError);
    }
  } else {
    // With -r and no -key, the whole authorized prefix is downloaded; an empty prefix means the
    // whole bucket.
    c.objectKey = grant->prefix;
  }
  // 5-7.
  if (!c.prepareOptions()) return assist::fail(assist::InvalidArgsError);
  printStart();
  std::optional<struct stat> info = lstatOf(fileUrl);
  if (c.recursion.recursive) return downloadPrefix(c, *grant, fileUrl, info);
  // Passes the path in both forms: the typed one tells whether a folder was meant, the normalized
  // one is where the file goes.
  return downloadObject(c, *grant, words[1], fileUrl, info);
}

}  // namespace

// The returned text still holds the credentials, so callers may pass it to a request but must not
// print it. Only the part before "?" is logged.
std::string constructGetObjectUrl(const fyr::ParsedUrl& url, std::string_view key) {
  std::string joined;
  for (const auto& piece : constructCommonUrl(url, key)) joined += piece;
  doLog(assist::Level::INFO, i18n::format("The common url for getting object is [%s]", {joined.substr(0, joined.find('?'))}));
  return joined;
}

// The key is not escaped, so the result is a name and not an address to request. downloadBigFile
// also names its checkpoint from it, so changing this form would keep later runs from finding
// earlier checkpoints.
std::string constructGetObjectUrlWithOutSignature(const fyr::ParsedUrl& url, std::string_view key) {
  return url.scheme + "://" + url.hostPort() + "/" + std::string(key);
}

std::string constructListObjectsUrlWithOutSignature(const fyr::ParsedUrl& url, std::string_view prefix) {
  std::string out = url.scheme + "://" + url.hostPort();
  if (!prefix.empty()) out += "/?prefix=" + std::string(prefix);
  return out;
}

CommandPtr initShareCp() {
  registerTerminalRestore();
  auto c = std::make_shared<shareCpCommand>();
  c->key = "share-cp";
  c->usage = {"authorization_code file_url [options...]"};
  c->description = "download objects using authorization code and access code";
  c->skipCheckAkSk = true;
  // Captures the raw pointer because the lambda is stored in the command itself: a shared_ptr copy
  // would make the command own itself and never be freed. The lambda is therefore valid only while
  // the command lives; the same holds for action below.
  c->define = [c = c.get()](OptionParser& fs) {
    c->init(fs);
    fs.boolVar(&c->context.switches.dryRun, "dryRun", false, "");
    fs.boolVar(&c->context.switches.verifyLength, "vlength", false, "");
    fs.boolVar(&c->context.switches.verifyMd5, "vmd5", false, "");
    fs.boolVar(&c->forceRecord, "fr", false, "");
    fs.boolVar(&c->recursion.matchFolder, "mf", false, "");
    fs.intVar(&c->recursion.jobs, "j", 0, "");
    fs.intVar(&c->context.parts.parallel, "p", 0, "");
    // The threshold and the part size are bound as text, not as integers; -ps also takes the word
    // "auto".
    fs.stringVar(&c->bigfileThresholdStr, "threshold", "", "");
    fs.stringVar(&c->partSizeStr, "ps", "", "");
    fs.stringVar(&c->context.folders.checkpointDir, "cpd", "", "");
    fs.stringVar(&c->outDir, "o", "", "");
    c->filters.defineNamePatterns(fs);
    fs.stringVar(&c->filters.timeRange, "timeRange", "", "");
    fs.stringVar(&c->context.folders.tempFileDir, "tempFileDir", "", "");
    fs.stringVar(&c->objectKey, "key", "", "");
    c->defineFolderFlags(fs);
  };
  c->helpFunc = printShareCpHelp;
  c->action = [c = c.get()]() -> assist::Status { return runShareCp(*c); };
  return c;
}

}  // namespace command
