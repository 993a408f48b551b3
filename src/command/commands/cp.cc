/*
 * Carries out the cp command: prints its help, defines its options, and sends each request to
 * upload, download, copy or cross-region copy according to the mode that prepareUrls finds in the
 * two URLs. The action checks everything it can before a transfer starts, so a bad option or payer
 * ends the run early. Uploads of a single path are prepared here in doUpload, which resolves
 * links, asks about archiving and then takes either the one-file or the folder route. The outcome
 * of a transfer started from two URLs passes through booking.withReportsWritten, whether it
 * succeeded or failed.
 */
#include "command/commands/cp.h"

#include <sys/stat.h>

#include <memory>

#include "assist/exit_codes.h"
#include "assist/flavour.h"
#include "assist/file_util.h"
#include "assist/path_util.h"
#include "assist/strings.h"
#include "command/core/client.h"
#include "command/task/cloud_url.h"
#include "command/core/config.h"
#include "command/core/console.h"
#include "command/commands/cp_copy.h"
#include "command/commands/cp_copy_crr.h"
#include "command/commands/cp_download.h"
#include "command/task/helpers.h"
#include "command/i18n/catalog.h"
#include "command/i18n/format.h"
#include "command/core/log.h"
#include "command/core/option_parser.h"
#include "command/task/item_step.h"
#include "command/transfer/upload/checks.h"
#include "command/transfer/upload/upload.h"
#include "command/transfer/upload/dir.h"
#include "command/transfer/upload/filter.h"
#include "ratelimit/rate_limiter.h"

namespace command {

namespace {

// The separator goes in front of an entry once the output has text, so "*.a" and "*.b" give "*.a,
// *.b" with no trailing comma; an empty list gives an empty string.
std::string joinPatterns() {
  std::string out;
  for (const auto& p : uploadFilePatterns()) {
    if (!out.empty()) out += ", ";
    out += p;
  }
  return out;
}

void printCpHelp() {
  const i18n::PrinterWrapper* p = i18n::GetCurrentPrinter();
  p->Printf("Summary:");
  printLine("%2s%s", "",
         p->Sprintf("upload, download or copy objects.\n  the file types supported by upload include\n  [%s]",
                    joinPatterns()));
  printLine("");
  // The credential options are shown for the vyx flavour only; otherwise both suffixes are empty
  // and the syntax lines end without them.
  const std::string s = assist::IsVyx() ? " [-i=xxx] [-k=xxx] [-t=xxx] [-e=xxx]" : "";
  const std::string payer = assist::IsVyx() ? " [-payer=xxx]" : "";
  // Adjacent literals are joined before the suffix is appended, so s lands once at the end of an
  // entry. The payer suffix is added to the last entry alone, the batch copy between buckets.
  const std::string syntax[] = {
      "lumiraq cp file_url|folder_url oss://bucket[/key] [-dryRun] [-link] [-u] [-p=1] [-meta=aaa:bbb#ccc:ddd] [-fr] "
      "[-arcDir=xxx] [-o=xxx] " + s,
      "lumiraq cp folder_url oss://bucket[/prefix] -r [-dryRun] [-link] [-f] [-u] [-flat] [-j=1] [-p=1] "
      "[-meta=aaa:bbb#ccc:ddd] [-include=*.xxx] [-exclude=*.xxx] [-timeRange=time1-time2] [-mf] [-arcDir=xxx] [-o=xxx]" + s,
      "lumiraq cp file1_url,folder1_url|filelist_url oss://bucket[/prefix] [-r] [-dryRun] [-link] [-f] [-u] [-flat] "
      "[-j=1] [-p=1] [-meta=aaa:bbb#ccc:ddd] [-ps=auto] [-include=*.xxx] [-exclude=*.xxx] [-timeRange=time1-time2] "
      "[-mf] [-arcDir=xxx] [-o=xxx]" + s,
      "lumiraq cp oss://bucket/key file_url|folder_url [-dryRun] [-tempFileDir=xxx] [-u] [-p=1] [-fr] [-o=xxx]" + s,
      "lumiraq cp oss://bucket[/prefix] folder_url -r [-dryRun] [-tempFileDir=xxx] [-f] [-u] [-flat] [-j=1] [-p=1] "
      "[-include=*.xxx] [-exclude=*.xxx] [-timeRange=time1-time2] [-at] [-disableDirObject] [-mf] [-o=xxx]" + s,
      "lumiraq cp oss://srcbucket/key oss://dstbucket/[dest] [-dryRun] [-u] [-p=1] [-meta=aaa:bbb#ccc:ddd] [-fr] "
      "[-o=xxx]" + s,
      "lumiraq cp oss://srcbucket[/src_prefix] oss://dstbucket[/dest_prefix] -r [-dryRun] [-f] [-u] [-flat] [-j=1] "
      "[-p=1] [-meta=aaa:bbb#ccc:ddd] [-include=*.xxx] [-exclude=*.xxx] [-timeRange=time1-time2] [-mf] [-o=xxx]" + s +
          payer,
  };
  // The bound is written out by hand and has to match the number of entries in syntax; an entry
  // added there is not printed until the bound grows too.
  for (int i = 0; i < 7; ++i) {
    p->Printf("Syntax " + std::to_string(i + 1) + ":");
    printLine("%2s%s", "", syntax[i]);
    printLine("");
  }
  p->Printf("Options:");
  const std::pair<const char*, const char*> options[] = {
      {"-dryRun", "conduct a dry run"},
      {"-tempFileDir=xxx", "the temp file dir, used to save temporary files during the objects are downloading"},
      {"-link", "upload the actual path of the symbolic-link file/folder"},
      {"-r", "batch upload, download or copy objects by prefix (folder)"},
      {"-f", "force mode, the progress will not be suspended while objects are to be uploaded, downloaded or copied"},
      {"-fr", "force to generate the record files"},
      {"-u", "upload, download or copy the changed sources only"},
      {"-flat", "upload, download or copy the sources without the relative parent folder/prefix"},
      {"-j=1", "the maximum number of concurrent upload, download or copy jobs, the default value can be set in the "
               "config file"},
      {"-p=1", "the maximum number of concurrent upload, download or copy tasks (a task is a sub-job), the default "
               "value can be set in the config file"},
      {"-meta=aaa:bbb#ccc:ddd", "the customized metadata of each object to be uploaded or copied"},
      {"-include=*.xxx", "the objects whose names match this pattern will be included"},
      {"-exclude=*.xxx", "the objects whose names match this pattern will be excluded"},
      {"-at", "the files whose latest access time falls into the time range (-timeRange option) will be uploaded"},
      {"-disableDirObject", "the folder will not be uploaded as a object"},
      {"-timeRange=time1-time2", "the time range for last modified time, between which the objects will be uploaded, "
                                 "downloaded or copied"},
      {"-mf", "the including pattern, the excluding pattern and the time range pattern will task effect on folders"},
      {"-arcDir=xxx", "the archive dir, used to archive the successful uploaded file(s)"},
      {"-o=xxx", "the output dir, used to record the upload, download or copy results"},
      {"-public", "use public datasets, they should only be downloaded"},
      {"-ent-pub", "use enterprise public datasets"},
  };
  // Option names are printed as they stand, while the descriptions go through the printer, which
  // takes the English text as its argument; rewording one changes what is handed to the catalog.
  for (const auto& [option, description] : options) {
    printLine("%2s%s%4s%s", "", option, "", p->Sprintf(description));
    printLine("");
  }
  commandCommonHelp(*p);
}

}  // namespace

// Uploads one local path, or a list of sources when multiSourceMode is set. The order matters: the
// source is resolved and the parameters and URL are checked before anything is printed as started,
// and the archive question comes before the bucket is touched. Bad arguments give
// InvalidArgsError, a missing source FileNotFoundError, a declined question InterruptedError, and
// a failed upload of one file without records ExecutedError.
assist::Status cpCommand::doUpload(const std::string& localPath, const std::string& cloudUrl) {
  // An empty path (an unset shell variable) would stand for the current folder.
  if (localPath.empty()) {
    printError(assist::Error::message("the local path is empty"));
    return assist::fail(assist::InvalidArgsError);
  }
  // In this mode localPath is a list of sources and not a path, so it must leave before the
  // absolute-path and lstat steps below.
  if (multiSourceMode != 0) return uploadFromList(localPath, cloudUrl);
  // The source: its absolute path, and the file or folder it stands for.
  auto absolute = assist::AbsoluteFilePath(localPath);
  if (!absolute) {
    printError(absolute.error());
    return assist::fail(assist::InvalidArgsError);
  }
  std::string sourcePath = std::move(*absolute);
  // Lstat reports on the link itself; a call that followed links would hide them, and the link
  // handling below would never run.
  auto lstat = assist::Lstat(sourcePath);
  if (!lstat) {
    printError(lstat.error());
    return assist::fail(assist::FileNotFoundError);
  }
  struct stat info = *lstat;
  bool linkedFolder = false;
  std::string relativeFolder;
  // With the link switch, both the path and info move to the real target. Without it the path
  // stays the link's and only info is taken from the target, so a link to a folder still takes the
  // folder route but with linkedFolder false. A link whose target is missing, or is neither file
  // nor folder, keeps the link's own info.
  if (S_ISLNK(info.st_mode)) {
    if (context.switches.link) {
      auto real = assist::GetRealPath(sourcePath);
      if (!real) {
        printError(real.error());
        return assist::fail(assist::FileNotFoundError);
      }
      if (S_ISDIR(real->info.st_mode)) {
        linkedFolder = true;
        // Must be taken from the link's path, before sourcePath is replaced by the target's; the
        // flat switch leaves it empty, so no extra folder level is added later.
        if (!context.switches.flat) relativeFolder = getRelativeFolder(sourcePath);
      }
      sourcePath = real->path;
      info = real->info;
    } else if (auto target = assist::Stat(sourcePath); target && (S_ISDIR(target->st_mode) || S_ISREG(target->st_mode))) {
      // A link to a file is sent with its target's content, so it must carry the target's
      // size and time too (the link's own would cut the object short).
      info = *target;
    }
  }

  RequestAttributes attributes = checkParams();
  if (!attributes.valid) return assist::fail(assist::InvalidArgsError);
  std::string bucket, key;
  if (auto split = splitCloudUrl(cloudUrl, bucket, key); !split) {
    printError(split.error());
    return assist::fail(assist::InvalidArgsError);
  }
  printStart();
  // A single file's limiter starts with its first request, so the round trips before its first
  // byte count into its time; never while a question waits for the user. A folder's batch makes
  // its own.
  const std::string& arcDir = context.folders.arcDir;
  // The force switch answers the archive question in advance, so the question is put only when an
  // archive dir is set without it.
  const bool asks = !arcDir.empty() && !recursion.force;
  const bool oneFile = !S_ISDIR(info.st_mode);
  // Stays null for a folder, and for a file whose question is still open. A file with no archive
  // dir gets its limiter here; one with an archive dir and no force gets it after the yes.
  std::shared_ptr<ratelimit::RateLimiter> limiter = oneFile && !asks ? context.createRateLimiter() : nullptr;

  if (asks) {
    if (!confirm(i18n::format(
            "Do you want archive source path [%s] to archive path [%s] ? Please input (y/n) to confirm:",
            {sourcePath, arcDir}))) {
      return assist::fail(assist::InterruptedError);
    }
    if (oneFile) limiter = context.createRateLimiter();
  }
  // After the question: a no leaves the bucket as it was; so does a single file the upload will
  // refuse for its kind.
  if (!oneFile || !fileIsNotRegular(sourcePath, info)) ensureParentFolder(bucket, key);

  if (oneFile) {
    if (!doesSingleFileMatchPatterns(sourcePath, uploadFileTypeFilter())) {
      printLine("Error: Unsupported file type [%s]", sourcePath);
      return assist::fail(assist::InterruptedError);
    }
    // Taken after link resolution: with the link switch a linked file is stored under its target's
    // name, otherwise under the link's own name.
    std::string name = assist::BaseName(sourcePath);
    // An empty key or one ending in "/" names a folder, so the file name is appended: "docs/" and
    // /tmp/a.bin give "docs/a.bin", while "docs" is used unchanged as the object's key.
    if (key.empty() || key.ends_with("/")) key += name;
    std::string arcPath = arcDir.empty() ? "" : arcDir + "/" + name;
    const UploadRequest request{bucket, key, sourcePath, info, attributes.metadata, arcPath};
    // Forced records send the single file through the booking used by batches: the start is
    // recorded first, then the upload runs, and its result is booked and becomes the status.
    if (forceRecord) {
      return ensureBucketsAndStartAction(
          {bucket},
          [&]() -> assist::Status {
            printParams(true, true, true, false);
            recordStartFuncForUpload(booking);
            return bookSingleItem(
                uploadFile(context, request, ItemChannel{nullptr, limiter, PrintMode::kAloneWithRecords}));
          },
          true);
    }
    // Without records nothing is booked, so the item's result has to be turned into a status here.
    printParams(false, true, true, false);
    ItemResult result = uploadFile(context, request, ItemChannel{nullptr, limiter, PrintMode::kAlone});
    // A warning kept during the upload is printed once the upload has returned, and only the first
    // one.
    if (auto first = firstWarning.first()) printWarn(*first);
    if (succeeded(result)) return {};
    return assist::fail(assist::ExecutedError);
  }

  // A folder.
  if (!recursion.recursive) {
    printLine("Error: Must pass -r to upload folder!");
    return assist::fail(assist::InvalidArgsError);
  }
  // The source is normalized before the comparison so that another spelling of the same folder is
  // still recognised; a folder archived into itself is refused.
  if (assist::NormalizeFilePath(sourcePath) == arcDir) {
    printLine("Error: The folder to be uploaded and the archive dir are same!");
    return assist::fail(assist::InvalidArgsError);
  }
  return ensureBucketsAndStartAction(
      {bucket},
      [&]() -> assist::Status {
        printParams(true, true, true, false);
        doLog(assist::Level::INFO, i18n::format("Upload objects from local folder [%s] to cloud folder [%s] in the bucket [%s]",
                                                {sourcePath, key, bucket}));
        std::string dir = key;
        std::string archive = arcDir;
        // sourcePath now points at the link's target, so the link's place in the tree would be
        // lost. Appending relativeFolder restores it in both the object prefix and the archive
        // dir, which keeps the two layouts alike: with relativeFolder "data", key "in" becomes
        // "in/data".
        if (linkedFolder) {
          dir = assist::MaybeAddTrailingSlash(dir) + relativeFolder;
          if (!archive.empty()) archive = assist::MaybeAddTrailingSlash(archive) + relativeFolder;
        }
        return uploadDir(context, booking, UploadRequest{bucket, dir, sourcePath, info, attributes.metadata, archive},
                         linkedFolder);
      },
      false);
}

CommandPtr initCp() {
  auto c = std::make_shared<cpCommand>();
  c->key = "cp";
  c->usage = {"[options...] file_url cloud_url", "[options...] cloud_url file_url", "[options...] cloud_url cloud_url"};
  c->description = "upload, download or copy objects";
  // The common access-key check is skipped because the action makes its own request for account
  // and client, which also depends on the public dataset options.
  c->skipCheckAkSk = true;
  (void)uploadFileTypeFilter();
  // The lambdas hold a raw pointer because they are stored in the command itself: a captured
  // shared_ptr would keep the object alive for ever. They may therefore run only while the command
  // exists.
  c->define = [c = c.get()](OptionParser& fs) {
    c->init();
    c->defineBasic(fs);
    c->defineFolderFlags(fs);
    fs.boolVar(&c->bPublic, "public", false, "");
    fs.boolVar(&c->bEntPublic, "ent-pub", false, "");
  };
  c->helpFunc = printCpHelp;
  c->action = [c = c.get()]() -> assist::Status {
    if (auto st = requestAccountAndClient(*c, c->bPublic, c->bEntPublic); !st) return st;
    const std::vector<std::string> words = c->positional();
    if (words.size() < 2) {
      // With fewer than two words, the call is accepted only when rec is set, and then recovers an
      // earlier run; with two or more words rec is not looked at here.
      if (!c->rec.empty()) return c->doRecover();
      c->showHelp();
      printLine("Error: Invalid args, please refer to help doc");
      return assist::fail(assist::InvalidArgsError);
    }
    auto urls = c->prepareUrls(words);
    if (!urls) {
      printError(urls.error());
      return assist::fail(assist::InvalidArgsError);
    }
    // This can be tested only after prepareUrls, since the mode comes from the URLs; downloads
    // pass.
    if (c->bPublic && (urls->mode == kUpload || urls->mode == kCopy)) {
      printLine("Error: Invalid args, public datasets are downloadable only, please refer to help doc");
      return assist::fail(assist::InvalidArgsError);
    }
    if (!c->prepareOptions()) return assist::fail(assist::InvalidArgsError);
    // Only the validity of the payer is used here, so that a wrong value stops the run before any
    // transfer.
    if (!getRequestPayerType(c->payer).valid) return assist::fail(assist::InvalidArgsError);
    // The transfer is the argument, so it has finished before withReportsWritten starts and
    // receives its status.
    if (urls->mode == kUpload) return c->booking.withReportsWritten(c->doUpload(urls->source, urls->destination));
    if (urls->mode == kDownload) return c->booking.withReportsWritten(doDownload(*c, urls->source, urls->destination));
    // The limits hold for copies that are not cross-region: 10 jobs or 10 parallel parts pass, 11
    // of either is refused. Uploads and downloads have already returned by now, so larger values
    // remain open to them.
    if (!c->context.crossRegion) {
      if (c->recursion.jobs > 10) {
        printLine("Error: The max jobs for copy is 10");
        return assist::fail(assist::InvalidArgsError);
      }
      if (c->context.parts.parallel > 10) {
        printLine("Error: The max parallel for copy is 10");
        return assist::fail(assist::InvalidArgsError);
      }
    }
    if (c->context.crossRegion) return c->booking.withReportsWritten(doCopyCrr(*c, urls->source, urls->destination));
    return c->booking.withReportsWritten(doCopy(*c, urls->source, urls->destination));
  };
  return c;
}

}  // namespace command
