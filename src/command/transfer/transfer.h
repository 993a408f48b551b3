#pragma once
// The transfer layers of the command chain. parallelContextCommand adds to recursiveCommand the
// transfer context, which holds the settings of parallel transfer (parts at once, part size,
// big-file threshold), the checkpoint, temporary and archive folders, the mode switches and the
// engines' configuration values, and the first warning of a run;
// transferCommand adds the per-request attributes and the steps the copy, move and
// share-download commands run before they move any data: options (defineBasic, prepareOptions,
// printParams), URL modes, parent folder objects, bucket checks around the task's report files,
// the location comparison and the update tests.
//
// One command object exists per run; the main thread fills it before any worker starts. The
// engines see it only through its TransferContext (context.h), completed by prepareOptions.

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "assist/error.h"
#include "command/task/helpers.h"
#include "command/task/recursive.h"
#include "command/transfer/context.h"
#include "command/transfer/settings.h"

namespace ratelimit {
class RateLimiter;
}

namespace command {

class OptionParser;

class parallelContextCommand : public recursiveCommand {
 public:
  // Points the context at the values of the lower layers it refers to (payer, recursion,
  // filters, task state); the command is never copied or moved.
  parallelContextCommand();

  std::string bigfileThresholdStr;  // the threshold as typed (share download only)
  std::string partSizeStr;          // the part size as typed, "auto" or a size (share download only)
  FirstWarning firstWarning;        // stored once by the result booking

  // The engines' view of this command and the one home of its transfer settings: the options
  // bind into its parts, switches and folders, prepareOptions completes them and reads the
  // engines' settings into it, and the command reads them there. Valid once prepareOptions
  // returned true; the main thread may still set the cross-region client before workers start.
  TransferContext context;

  // The run's client, handed to the context too (its source client as well unless the copy
  // is cross-region, whose source client createFyrClientCrr hands over).
  void useClient(const fyr::FyrClient* client) override;
};

// The request attributes of uploads and copies.
struct RequestAttributes {
  std::string acl;
  std::string storageClass;
  std::optional<std::map<std::string, std::string>> metadata;  // from -meta
  bool valid = true;
};

// The two URLs of a transfer and the mode their shapes give: kUpload (local path to cloud
// URL), kDownload (cloud URL to local path) or kCopy (cloud URL to cloud URL).
struct TransferUrls {
  std::string source;       // mapped when a cloud URL
  std::string destination;  // mapped when a cloud URL
  cpMode mode = kUpload;
};

class transferCommand : public parallelContextCommand {
 public:
  std::string acl;       // no option sets it
  std::string sc;        // no option sets it
  std::string metadata;  // -meta: "key:value#key:value"
  std::string versionId;  // no option sets it: transfers run without a version id
  std::string rec;       // task id of a recovery; no option sets it

  // Resets the task (recursiveCommand::init), the part size, threshold and warning.
  // The copy and move commands call it from their option definer, before defineBasic.
  void init();
  // Registers the fifteen shared transfer options on fs, each with a zero default.
  void defineBasic(OptionParser& fs);
  // Registers -r, -f, -u and -flat on fs, each with a zero default.
  void defineFolderFlags(OptionParser& fs);

  // Turns options and configuration into the effective settings of context (the engines'
  // settings, parallel, part size, threshold, archive, checkpoint and temporary folders), the
  // batch's jobs and the compiled filters. On false it has printed why; the caller ends with
  // InvalidArgsError.
  bool prepareOptions();
  // The checkpoint folder (home's "/.drovane_lumiraq_checkpoint" when empty) with its "upload",
  // "download" and "copy" subfolders, created 0700 (not in a dry run, which changes no disk).
  assist::Status ensureCheckpointDirectory();
  // The temporary folder (defaultTempFileDir when empty; nothing when still empty), created 0700
  // (not in a dry run).
  assist::Status ensureTempFileDirectory();
  // Prints the parameter block; the four switches add the output folder, verification,
  // archive folder and temporary folder lines.
  void printParams(bool outputDir, bool verification, bool archiveDir, bool tempDir) const;
  // The reports of a folder download, once its folder is ready: ensureOutputDirectory and the
  // booking's startLogger(true); a failure is printed (a failed startLogger closes the reports
  // again) and gives InvalidArgsError. On success the caller owes an endLogger (see ReportsOpen).
  assist::Status openFolderDownloadReports();
  // Opens the task's three report files around action (endLogger on every way out; with
  // recordEnd the "End at" record after it). Report failures print and give InitializingError.
  assist::Status ensureOuputAndStartLogger(const Action& action, bool recordEnd);

  // The mode from the shapes of the first two arguments (at least two), both cloud URLs mapped;
  // the rest goes through checkArgs. Errors: "Missing a valid cloud_url", checkArgs's error.
  assist::Result<TransferUrls> prepareUrls(const std::vector<std::string>& args);
  // The request attributes; -meta pieces "key:value" split at "#" (a piece without ":" gives an
  // empty value). A bad piece prints "Error: Invalid metadata [%s]" and gives valid false.
  RequestAttributes checkParams() const;
  // Writes the folder objects above key (all its segments when key ends in "/") that lie below
  // the user's root, top first, one by one; a failure is logged at WARN and the walk goes on. A
  // dry run writes none.
  void ensureParentFolder(const std::string& bucket, const std::string& key) const;
  // Checks each distinct bucket (unless anonymous; a failure is printed, logged and gives
  // CheckBucketStatusError before any report is opened), then ensureOuputAndStartLogger.
  assist::Status ensureBucketsAndStartAction(const std::vector<std::string>& buckets, const Action& action,
                                             bool recordEnd);
  // False (with the message printed) when both bucket locations are known and differ; an
  // unknown location is logged at WARN and never blocks.
  bool compareLocation(const std::string& srcBucket, const std::string& dstBucket) const;
  // The list of local sources trimmed of blanks, without empty entries, made absolute (as typed
  // when that fails) and without repeats, in the order of first appearance.
  std::vector<std::string> deduplicationFilePath(const std::vector<std::string>& sources) const;
};

}  // namespace command
