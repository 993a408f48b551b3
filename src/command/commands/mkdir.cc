/*
 * Makes a folder in a bucket, or on the local disk when the argument is not a cloud URL. The
 * action checks the account and the arguments, splits the URL, refuses a key that is not below the
 * user's root, and then asks for the bucket's file-system status. The status "enabled" leads to
 * one NewFolder request for the whole key; any other status leads to one empty object for each
 * folder level, with the levels worked out by folderLevelKeys.
 */
#include "command/commands/mkdir.h"

#include <memory>

#include "assist/exit_codes.h"
#include "assist/file_util.h"
#include "assist/path_util.h"
#include "command/core/account.h"
#include "command/core/console.h"
#include "command/core/log.h"
#include "command/i18n/catalog.h"
#include "command/i18n/format.h"
#include "command/task/helpers.h"
#include "command/task/listing.h"

namespace command {

namespace {

void printMkdirHelp() {
  const i18n::PrinterWrapper* p = i18n::GetCurrentPrinter();
  printSummary(*p, "create folder(s) in a specified bucket or in the local file system");
  printNumberedSyntax(*p, {"lumiraq mkdir oss://bucket/folder1/folder2/folder3/" + commandCommonSyntax(),
                           "lumiraq mkdir folder_url"});
  commandCommonHelp(*p);
}

assist::Status makeLocalFolder(const std::string& path) {
  std::string absolute = assist::NormalizeFilePath(path);
  if (auto st = assist::MkdirAll(absolute, assist::kUserFolderMode); !st) {
    printError(st.error());
    return assist::fail(assist::ExecutedError);
  }
  printLine("Create folder(s) [%s] in the local file system successfully", absolute);
  return {};
}

assist::Status newFolder(const fyr::FyrClient& client, const std::string& bucket, const std::string& key,
                         const std::string& payer) {
  fyr::NewFolderInput input;
  input.Bucket = bucket;
  input.Key = key;
  input.RequestPayer = payer;
  const std::string shown = listedUrl(bucket, key);
  auto made = client.NewFolder(&input);
  if (!made) {
    logError(&made.error(), assist::Level::INFO, i18n::format("Create folder [%s] failed", {shown}));
    return assist::fail(assist::ExecutedError);
  }
  printLine("Create folder [%s] successfully, request id [%s]", shown, made->RequestId);
  doLog(assist::Level::INFO, i18n::format("Create folder [fyr://%s/%s] successfully, request id [%s]",
                                          {bucket, key, made->RequestId}));
  return {};
}

// One input is reused and only its key changes from level to level. A failed level does not stop
// the deeper ones: for "a/b/c", if "a/b/" fails, "a/b/c/" is still put, and the result is
// UncompeletedError although two of the three objects may exist.
assist::Status folderObjects(const fyr::FyrClient& client, const std::string& bucket, const std::string& key,
                             const std::string& payer) {
  fyr::PutObjectInput input;
  input.Bucket = bucket;
  input.ContentLength = 0;
  input.RequestPayer = payer;
  bool anyFailed = false;
  for (const std::string& level : folderLevelKeys(key)) {
    // The user's root and what lies above it belong to the account service.
    if (!isBelowUserRoot(level)) continue;
    input.Key = level;
    const std::string shown = listedUrl(bucket, level);
    auto put = client.PutObject(&input);
    if (!put) {
      logError(&put.error(), assist::Level::INFO, i18n::format("Create folder [%s] failed", {shown}));
      anyFailed = true;
      continue;
    }
    std::string line = i18n::format("Create folder [%s] successfully, request id [%s]", {shown, put->RequestId});
    // The finished line is passed as an argument, so a percent sign in the key is not read as a
    // format.
    printLine("%s", line);
    doLog(assist::Level::INFO, line);
  }
  if (anyFailed) return assist::fail(assist::UncompeletedError);
  return {};
}

}  // namespace

// Drops one final slash, then grows level by one element per round and stores a copy each time.
// For "a/b" the first round finds a slash and stores "a/"; the second finds none, takes the whole
// rest and stores "a/b/". An empty key gives the single entry "/".
std::vector<std::string> folderLevelKeys(const std::string& key) {
  std::string_view rest(key);
  if (rest.ends_with("/")) rest.remove_suffix(1);
  std::vector<std::string> levels;
  std::string level;
  for (;;) {
    size_t slash = rest.find('/');
    level += std::string(rest.substr(0, slash)) + "/";
    levels.push_back(level);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return levels;
}

CommandPtr initMkdir() {
  auto c = std::make_shared<mkdirCommand>();
  c->key = "mkdir";
  c->usage = {"cloud_url|folder_url"};
  c->description = "create folder(s) in a specified bucket or in the local file system";
  c->skipCheckAkSk = true;
  c->helpFunc = printMkdirHelp;
  // Captures the raw pointer: the command owns this function, so a captured shared_ptr would make
  // the command keep itself alive for good.
  c->action = [c = c.get()]() -> assist::Status {
    if (auto st = requestAccountAndClient(*c, false, false); !st) return st;
    if (c->positional().empty()) {
      c->showHelp();
      printLine("Error: Invalid args, please refer to help doc");
      return assist::fail(assist::InvalidArgsError);
    }
    std::string url;
    if (auto st = c->prepareCloudUrl(url); !st) {
      // A cloud URL followed by refused arguments is a usage error, never a local path.
      if (url.empty() || assist::IsFyrFilePath(url)) {
        printError(st.error());
        return assist::fail(assist::InvalidArgsError);
      }
      return makeLocalFolder(url);
    }
    std::string bucket;
    std::string key;
    if (auto st = splitUrlAndCheckPayer(*c, url, bucket, key); !st) return st;
    // The user's root itself is no folder to make.
    if (!isBelowUserRoot(key)) {
      printLine("Error: No folder(s) specified to create in the bucket [%s]", bucket);
      return assist::fail(assist::InvalidArgsError);
    }
    assist::Status statusError;
    std::string status = c->checkBucketFSStatus(bucket, statusError);
    // The status text counts only once this check has passed.
    if (!statusError) {
      printError(statusError.error());
      return assist::fail(assist::CheckBucketStatusError);
    }
    auto client = c->storage();
    if (!client) {
      printError(client.error());
      return assist::fail(assist::ExecutedError);
    }
    if (status == "enabled") return newFolder(**client, bucket, key, c->payer);
    return folderObjects(**client, bucket, key, c->payer);
  };
  return c;
}

}  // namespace command
