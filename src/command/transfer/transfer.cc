/*
 * Turns the options and configuration of a copy, move or download into effective settings and
 * supplies the steps that surround moving the data. Option flags bind directly to fields of the
 * command and its shared context; prepareOptions then replaces raw or missing values there in
 * place, so printParams and the folder and bucket steps read the final ones. The expected order is
 * init, the flag definers, parsing (prepareUrls parses what follows the two URLs), prepareOptions,
 * and last the methods that open the reports and run the action. Failures travel back as a Status,
 * a Result or false, and nothing here retries.
 */
#include "command/transfer/transfer.h"

#include <set>
#include <unordered_set>

#include "assist/exit_codes.h"
#include "assist/file_util.h"
#include "assist/home.h"
#include "assist/numbers.h"
#include "assist/path_util.h"
#include "assist/sizes.h"
#include "assist/strings.h"
#include "assist/time_util.h"
#include "command/core/account.h"
#include "command/core/client.h"
#include "command/core/config.h"
#include "command/core/console.h"
#include "command/task/helpers.h"
#include "command/core/log.h"
#include "command/core/option_parser.h"
#include "command/i18n/format.h"
#include "command/transfer/part_limits.h"
#include "ratelimit/rate_limiter.h"

namespace command {

namespace {

// Checkpoints name the objects and files of the user's transfers, and temporary files hold
// their data: both folders are the user's alone.
constexpr mode_t kPrivateFolderMode = 0700;

// A whole number from configMap for a count of workers: def when unreadable, at least 1.
int64_t configuredCount(std::string_view key, int64_t def) {
  // The lower bound applies after the fallback, so a readable "0" or "-3" gives 1, not def; only
  // unreadable text gives def. Callers can therefore use the result as a worker count without
  // testing for zero.
  return std::max<int64_t>(1, assist::StringToInt64(configValue(key), def));
}

// Creates path (kPrivateFolderMode) unless it exists as something other than a folder; a dry
// run creates nothing.
assist::Status ensurePrivateFolder(const std::string& path, const std::string& isFileMessage, bool dryRun) {
  // A failed Stat is no error here: it is taken as a missing path, which the creation below
  // handles. This test stands before the dry run return so that a dry run still reports a file in
  // the folder's place.
  if (auto st = assist::Stat(path); st && !S_ISDIR(st->st_mode)) return assist::fail(isFileMessage);
  if (dryRun) return {};
  return assist::MkdirAll(path, kPrivateFolderMode);
}

std::string absoluteText(const std::string& path) { return assist::NormalizeFilePath(path); }

}  // namespace

// The context gets the addresses of members of this very object, so values parsed later are seen
// through it without another copy. firstWarning is declared before context in the class and so is
// already constructed when TaskState is bound to it; keep that order.
parallelContextCommand::parallelContextCommand()
    : context{.task = TaskState(booking, scan, firstWarning, bucketVersions)} {
  context.requestPayer = &payer;
  context.recursion = &recursion;
  context.filters = &filters;
}

void parallelContextCommand::useClient(const fyr::FyrClient* client) {
  recursiveCommand::useClient(client);
  context.client = client;
  // crossRegion has to be set before this call: when it is still false, the source client is
  // replaced by the client given here.
  if (!context.crossRegion) context.sourceClient = client;
}

// Zero stands for "not chosen yet" in both sizes. prepareOptions consults the configuration only
// for values below 1, so a size left from an earlier use would silently win over the configured
// default.
void transferCommand::init() {
  recursiveCommand::init();
  context.parts.partSize = 0;
  context.parts.bigfileThreshold = 0;
  firstWarning.reset();
}

void transferCommand::defineFolderFlags(OptionParser& fs) {
  fs.boolVar(&recursion.recursive, "r", false, "");
  fs.boolVar(&recursion.force, "f", false, "");
  fs.boolVar(&context.switches.update, "u", false, "");
  fs.boolVar(&context.switches.flat, "flat", false, "");
}

void transferCommand::defineBasic(OptionParser& fs) {
  fs.boolVar(&context.switches.dryRun, "dryRun", false, "");
  fs.boolVar(&context.switches.link, "link", false, "");
  fs.boolVar(&forceRecord, "fr", false, "");
  fs.boolVar(&filters.at, "at", false, "");
  fs.boolVar(&context.switches.disableDirObject, "disableDirObject", false, "");
  fs.boolVar(&recursion.matchFolder, "mf", false, "");
  // The default 0 here and for -p is a marker, not a count: prepareOptions treats anything below 1
  // as not given and takes the configured number.
  fs.intVar(&recursion.jobs, "j", 0, "");
  fs.intVar(&context.parts.parallel, "p", 0, "");
  fs.stringVar(&metadata, "meta", "", "");
  fs.stringVar(&outDir, "o", "", "");
  filters.defineNamePatterns(fs);
  fs.stringVar(&filters.timeRange, "timeRange", "", "");
  fs.stringVar(&context.folders.arcDir, "arcDir", "", "");
  fs.stringVar(&context.folders.tempFileDir, "tempFileDir", "", "");
}

// Sizes and filters are settled before any folder is touched, so a malformed option ends the run
// with nothing created on disk. The first failing step stops the rest, which leaves the context
// partly filled; it must not be used after false.
bool transferCommand::prepareOptions() {
  context.settings = readTransferSettings();
  PartPolicy& parts = context.parts;
  // Both references alias the context, so each assignment below is already the stored setting.
  int64_t& partSize = parts.partSize;
  int64_t& bigfileThreshold = parts.bigfileThreshold;
  // Parts at the same time.
  if (parts.parallel < 1) parts.parallel = configuredCount("defaultParallels", 5);

  // Part size: typed, else the configured default; "auto" means chosen per object.
  bool automatic = partSizeStr == "auto";
  if (automatic) {
    // -1 marks a size chosen per object; printParams shows any size of 0 or less as "auto".
    partSize = -1;
  } else if (!partSizeStr.empty()) {
    auto typed = assist::TranslateToInt64(partSizeStr);
    if (!typed) {
      printLine("Error: The part size [%s] is not well-formed", partSizeStr);
      return false;
    }
    partSize = *typed;
  }
  // A typed size of 0 or less lands here too and gives way to the configured default. The
  // automatic test is needed because -1 is also below 1 and would otherwise be overwritten.
  if (!automatic && partSize < 1) {
    std::string def = configValue("defaultPartSize");
    if (def == "auto") {
      automatic = true;
      partSize = -1;
    } else if (auto value = assist::TranslateToInt64(def); !value) {
      // Unreadable configuration text is survivable and falls back to a constant, while a readable
      // number below 1 ends the run in the next branch.
      doLog(assist::Level::INFO,
            i18n::format("The default part size [%s] in config file is not well-formed, will use [%d] instead",
                         {def, kFallbackPartSize}));
      partSize = kFallbackPartSize;
    } else if (*value < 1) {
      printLine("Error: The default part size [%s] is in config file is less than 0", def);
      return false;
    } else {
      partSize = *value;
    }
  }
  // An oversized part size, typed or configured, is lowered to the limit without a message rather
  // than refused.
  if (!automatic && partSize > kMaxPartSize) partSize = kMaxPartSize;

  // Threshold: typed, else the configured default (0 and below kept: every object is big).
  if (!bigfileThresholdStr.empty()) {
    auto typed = assist::TranslateToInt64(bigfileThresholdStr);
    if (!typed) {
      printLine("Error: The threshold [%s] is not well-formed", bigfileThresholdStr);
      return false;
    }
    bigfileThreshold = *typed;
  }
  // A typed threshold of 0 or less counts as not given: typing 0 with 1000 configured gives 1000.
  // Only a configured value can leave the threshold at 0 or below.
  if (bigfileThreshold < 1) {
    std::string def = configValue("defaultBigfileThreshold");
    if (auto value = assist::TranslateToInt64(def); value) {
      bigfileThreshold = *value;
    } else {
      doLog(assist::Level::INFO,
            i18n::format("The default threshold [%s] in config file is not well-formed,  will use [%d] instead",
                         {def, kFallbackBigfileThreshold}));
      bigfileThreshold = kFallbackBigfileThreshold;
    }
  }

  // Objects at the same time.
  if (recursion.jobs < 1) recursion.jobs = configuredCount("defaultJobs", 5);

  // The checks short-circuit, so only the first bad filter gets reported.
  if (!filters.checkInclude() || !filters.checkExclude() || !filters.checkTimeRange()) return false;

  std::string& arcDir = context.folders.arcDir;
  if (!arcDir.empty()) {
    arcDir = absoluteText(std::string(assist::TrimSpace(arcDir)));
    // A dry run makes no folder: a missing one is left to the real run.
    const bool leftForRealRun = context.switches.dryRun && !assist::Stat(arcDir);
    // The empty Status counts as success. In a dry run an archive path that already exists still
    // goes through EnsureDirectory.
    if (auto st = leftForRealRun ? assist::Status{} : assist::EnsureDirectory(arcDir); !st) {
      printLine("Error: The archive dir is not valid, %s", st.error().text());
      return false;
    }
  }

  // Both steps share one signature, so one loop can run them through member pointers; a failure of
  // the checkpoint folder keeps the temporary folder from being tried.
  for (auto step : {&transferCommand::ensureCheckpointDirectory, &transferCommand::ensureTempFileDirectory}) {
    if (auto st = (this->*step)(); !st) {
      printError(st.error());
      return false;
    }
  }
  return true;
}

assist::Status transferCommand::ensureCheckpointDirectory() {
  std::string& checkpointDir = context.folders.checkpointDir;
  // The trimmed or default path is written back into the context, so later readers get the path
  // that was really prepared.
  checkpointDir = std::string(assist::TrimSpace(checkpointDir));
  if (checkpointDir.empty()) {
    auto home = assist::Home();
    if (!home) return assist::fail(home.error());
    checkpointDir = *home + "/.drovane_lumiraq_checkpoint";
  }
  // Tested ahead of the dry run return, so a dry run also fails when a file occupies the path.
  if (auto st = assist::Stat(checkpointDir); st && !S_ISDIR(st->st_mode)) {
    return assist::fail("The specified checkpoint folder [" + checkpointDir + "] is a file, not a folder");
  }
  if (context.switches.dryRun) return {};
  // No separate call makes the checkpoint folder itself: it comes into being as the parent of the
  // first subfolder.
  for (const char* sub : {"/upload", "/download", "/copy"}) {
    if (auto made = assist::MkdirAll(checkpointDir + sub, kPrivateFolderMode); !made) return made;
  }
  return {};
}

assist::Status transferCommand::ensureTempFileDirectory() {
  std::string& tempFileDir = context.folders.tempFileDir;
  tempFileDir = std::string(assist::TrimSpace(tempFileDir));
  if (tempFileDir.empty()) tempFileDir = std::string(assist::TrimSpace(configValue("defaultTempFileDir")));
  // No folder at all is a valid outcome: temporary files then go beside each downloaded file.
  if (tempFileDir.empty()) return {};
  return ensurePrivateFolder(tempFileDir,
                             "The specified temp file folder [" + tempFileDir + "] is a file, not a folder",
                             context.switches.dryRun);
}

// Call this after prepareOptions; before it, the block would show zeros and unresolved folders
// instead of the values the run uses.
void transferCommand::printParams(bool outputDir, bool verification, bool archiveDir, bool tempDir) const {
  const PartPolicy& parts = context.parts;
  const TransferSwitches& switches = context.switches;
  const TransferFolders& folders = context.folders;
  printLine("");
  printLine("%-15s%-20d%-15s%-20d", "Parallel:", parts.parallel, "Jobs:", recursion.jobs);
  printLine("%-15s%-20s%-15s%-20s", "Threshold:", assist::NormalizeBytes(parts.bigfileThreshold), "PartSize:",
         parts.partSize <= 0 ? std::string("auto") : assist::NormalizeBytes(parts.partSize));
  if (verification) {
    printLine("%-15s%-20s%-15s%-20s", "VerifyLength:", switches.verifyLength, "VerifyMd5:", switches.verifyMd5);
  }
  if (!filters.exclude.empty()) printLine("%-15s%-30s", "Exclude:", filters.exclude);
  if (!filters.include.empty()) printLine("%-15s%-30s", "Include:", filters.include);
  if (!filters.timeRange.empty()) printLine("%-15s%-30s", "TimeRange:", filters.timeRange);
  printLine("%s%-30s", "CheckpointDir: ", absoluteText(folders.checkpointDir));
  if (outputDir) printLine("%s%-30s", "OutputDir: ", absoluteText(outDir));
  // Temporary download files go to tempFileDir, or beside each target when it is empty.
  if (tempDir) {
    printLine("%s%-30s", "TempFileDir: ",
              folders.tempFileDir.empty() ? std::string("the folder of each downloaded file")
                                          : absoluteText(folders.tempFileDir));
  }
  if (archiveDir && !folders.arcDir.empty()) printLine("%s%-30s", "ArcDir: ", absoluteText(folders.arcDir));
  printLine("");
}

assist::Status transferCommand::ensureOuputAndStartLogger(const Action& action, bool recordEnd) {
  if (auto opened = openTaskReports(true); !opened) return opened;
  // Created only once opening has succeeded, and destroyed after the return value is computed. The
  // reports thus stay open through the action and the end record, and close on each return below;
  // with an empty action they are opened and closed at once.
  ReportsOpen closeAtEnd(booking);
  if (!action) return {};
  if (!recordEnd) return action();
  TimePoint start = assist::GetUtcNow();
  assist::Status result = action();
  // Written whether the action succeeded or failed, and before the reports close.
  booking.recordEnd(start);
  return result;
}

assist::Status transferCommand::openFolderDownloadReports() {
  // The folder comes first: a failure at this point has opened no report, so unlike the one below
  // it needs no endLogger.
  if (auto st = ensureOutputDirectory(); !st) {
    printError(st.error());
    return assist::fail(assist::InvalidArgsError);
  }
  if (auto st = booking.startLogger(true); !st) {
    printError(st.error());
    booking.endLogger();
    return assist::fail(assist::InvalidArgsError);
  }
  return {};
}

// The shapes of the first two words decide the mode: cloud then cloud is a copy, cloud then local
// a download, local then cloud an upload, and two local paths are an error. Local paths are kept
// as typed. Call it before prepareOptions, since options typed after the URLs are parsed only
// here.
assist::Result<TransferUrls> transferCommand::prepareUrls(const std::vector<std::string>& positionalWords) {
  // checkArgs parses again with the run's parser, which replaces its positional list (and the
  // caller may have handed that very list).
  const std::vector<std::string> args = positionalWords;
  TransferUrls urls;
  if (args.size() < 2) return assist::fail("Missing a valid cloud_url");
  if (assist::IsFyrFilePath(args[0])) {
    urls.source = ChangePrefixToUser(args[0]);
    if (assist::IsFyrFilePath(args[1])) {
      urls.destination = ChangePrefixToUser(args[1]);
      urls.mode = kCopy;
    } else {
      urls.destination = args[1];
      urls.mode = kDownload;
    }
  } else {
    if (!assist::IsFyrFilePath(args[1])) return assist::fail("Missing a valid cloud_url");
    urls.source = args[0];
    urls.destination = ChangePrefixToUser(args[1]);
    urls.mode = kUpload;
  }
  // The size test above guarantees two words, so subspan(2) is valid and may be empty.
  if (auto st = checkArgs(std::span<const std::string>(args).subspan(2)); !st) return assist::fail(st.error());
  return urls;
}

// For example "a:1#b" gives a = "1" and b = "", and "a:1#a:2" keeps a = "2" because the later
// piece overwrites. ":x" fails for its empty name and "a:b:c" for its second colon. With no -meta
// text the optional stays unset, which differs from an empty map.
RequestAttributes transferCommand::checkParams() const {
  RequestAttributes attrs;
  if (metadata.empty()) return attrs;
  std::map<std::string, std::string> pairs;
  std::string_view rest(metadata);
  while (true) {
    size_t hash = rest.find('#');
    // Without a "#" the position is npos, and substr then takes the whole rest as the last piece.
    std::string_view piece = rest.substr(0, hash);
    size_t colon = piece.find(':');
    std::string_view name = piece.substr(0, colon);
    std::string_view value = colon == std::string_view::npos ? std::string_view() : piece.substr(colon + 1);
    if (name.empty() || value.find(':') != std::string_view::npos) {
      printLine("Error: Invalid metadata [%s]", metadata);
      attrs.valid = false;
      return attrs;
    }
    pairs[std::string(name)] = std::string(value);
    // The loop ends only after a piece with no "#" behind it, so a trailing "#", as in "a:1#",
    // yields one more empty piece and makes the whole text invalid.
    if (hash == std::string_view::npos) break;
    rest.remove_prefix(hash + 1);
  }
  // Attached only when every piece has passed, so an invalid result never carries half of the
  // pairs.
  attrs.metadata = std::move(pairs);
  return attrs;
}

// Key "a/b/c.txt" is cut to "a/b" and visits "a/" then "a/b/"; key "a/b/" visits the same two. A
// key without a slash has no parent and returns early.
void transferCommand::ensureParentFolder(const std::string& bucket, const std::string& key) const {
  // A dry run changes nothing in the bucket.
  if (context.switches.dryRun) return;
  std::string_view path(key);
  if (path.ends_with('/')) {
    path.remove_suffix(1);
  } else {
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return;
    path = path.substr(0, slash);
  }
  auto client = storage();
  std::string folderKey;
  while (true) {
    size_t slash = path.find('/');
    // folderKey grows by one segment per round and keeps its closing slash, so it is the full key
    // of the current folder.
    folderKey.append(path.substr(0, slash)).push_back('/');
    // The user's root and its parents belong to the account service.
    if (isBelowUserRoot(folderKey)) {
      // A folder is a zero-length object whose key ends in "/". It is written without looking
      // first whether one exists.
      fyr::PutObjectInput input;
      input.Bucket = bucket;
      input.Key = folderKey;
      input.ContentLength = 0;
      input.RequestPayer = payer;
      // A missing client is turned into the same kind of failed result as a refused request, so
      // each folder gets its warning and the walk still finishes.
      auto out = client ? (*client)->PutObject(&input) : assist::Result<fyr::PutObjectOutput>(assist::fail(client.error()));
      if (!out) doLogError(&out.error(), assist::Level::WARN, "Cannot create folder " + ChangePrefixFromUser(folderKey));
    }
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
}

assist::Status transferCommand::ensureBucketsAndStartAction(const std::vector<std::string>& buckets,
                                                            const Action& action, bool recordEnd) {
  std::set<std::string> checked;
  for (const auto& bucket : buckets) {
    // A copy within one bucket may name it twice; insert reports the repeat and the second check
    // is skipped.
    if (!checked.insert(bucket).second) continue;
    if (auto st = ensureBucketForTask(bucket); !st) return st;
  }
  return ensureOuputAndStartLogger(action, recordEnd);
}

bool transferCommand::compareLocation(const std::string& srcBucket, const std::string& dstBucket) const {
  auto client = storage();
  std::vector<fyr::extensionOptions> options;
  if (!payer.empty()) options.push_back(fyr::WithReqPaymentHeader(payer));
  std::string locations[2];
  const std::string* buckets[2] = {&srcBucket, &dstBucket};
  for (int i = 0; i < 2; ++i) {
    // Both a missing client and a failed request end up in out, so one branch below handles them.
    auto out = client ? (*client)->GetBucketLocation(*buckets[i], options)
                      : assist::Result<fyr::GetBucketLocationOutput>(assist::fail(client.error()));
    if (!out) {
      doLog(assist::Level::WARN, i18n::format("Cannot get the location of bucket [%s], skip to compare location, %s",
                                              {*buckets[i], out.error().text()}));
      // True means "do not block". The first unknown location settles the answer, so the second
      // bucket is not asked once the first has failed.
      return true;
    }
    locations[i] = out->Location;
  }
  if (locations[0] == locations[1]) return true;
  printLine("Check the locations of two buckets failed, the location of source bucket [%s] is [%s], the location of "
         "dest bucket [%s] is [%s]",
         srcBucket, locations[0], dstBucket, locations[1]);
  return false;
}

// Repeats are found on the normalized path, not the typed text: " /tmp/a ", "/tmp/a" and "" give
// the single entry "/tmp/a".
std::vector<std::string> transferCommand::deduplicationFilePath(const std::vector<std::string>& sources) const {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const auto& entry : sources) {
    std::string trimmed(assist::TrimSpace(entry));
    if (trimmed.empty()) continue;
    std::string absolute = assist::NormalizeFilePath(trimmed);
    if (absolute.empty()) absolute = trimmed;
    // insert copies the string into seen, which leaves absolute intact for the move into out.
    if (seen.insert(absolute).second) out.push_back(std::move(absolute));
  }
  return out;
}

}  // namespace command
