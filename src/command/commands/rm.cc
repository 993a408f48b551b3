/*
 * Deletes a bucket, one object, or everything under a prefix. The action checks the account,
 * refuses an empty command line, and passes a set of steps to chooseAction: one for a bucket, one
 * for an object with its question, one for a prefix, and recordStartFunc for the report headings.
 * The object step goes through deleteObject, which writes to the booking's success and failure
 * records, and the prefix step picks deleteObjects or dropFolder by the bucket's file-system
 * status. The booking then settles the exit status, depending on whether its reports were written.
 */
#include "command/commands/rm.h"

#include <memory>
#include <mutex>

#include "assist/escape.h"
#include "assist/exit_codes.h"
#include "command/core/console.h"
#include "command/core/log.h"
#include "command/core/option_parser.h"
#include "command/i18n/catalog.h"
#include "command/i18n/format.h"
#include "command/task/helpers.h"
#include "command/task/listing.h"

namespace command {

namespace {

void printRmHelp() {
  const i18n::PrinterWrapper* p = i18n::GetCurrentPrinter();
  printSummary(*p, "delete objects in a bucket");
  printLine("");  // the summary's own line break, then the empty line
  const std::string s = commandCommonSyntax();
  printNumberedSyntax(*p, {"lumiraq rm oss://bucket [-f]", "lumiraq rm oss://bucket/key [-f] [-fr] [-o=xxx]" + s,
                           "lumiraq rm oss://bucket/[prefix] -r [-j=1] [-f] [-o=xxx] " + s});
  p->Printf("Options:");
  printOptionHelp(*p, "-r", "batch delete objects by prefix");
  printOptionHelp(*p, "-f", "force mode, the progress will not be suspended while a bucket or an object is to be deleted");
  printOptionHelp(*p, "-fr", "force to generate the record files when deleting one object");
  printOptionHelp(*p, "-j=1",
                  "the maximum number of concurrent delete jobs, the default value can be set in the config file");
  printOptionHelp(*p, "-o=xxx", "the output dir, used to record the deleted results");
  commandCommonHelp(*p);
}

// The text the console and log lines of a deletion put after the key.
std::string withVersion(const std::string& versionId) {
  // Begins with a blank because the messages put it directly after the closing bracket of the key;
  // without a version it adds nothing.
  return versionId.empty() ? std::string() : i18n::format(" with version id [%s]", {versionId});
}

}  // namespace

// The text for the version field of a record line. "n/a" keeps the field filled when no version
// was given, so the fields after it stay in their places.
std::string versionText(const std::string& versionId) {
  return versionId.empty() ? std::string("n/a") : i18n::format("version id [%s]", {assist::EscapeControls(versionId)});
}

// Blocks the calling thread until the user has answered, and before that while another thread's
// question is open. The lock is static, so all rmCommand objects share it, as they share the
// console.
bool rmCommand::confirmKey(const std::string& question) const {
  // Folder listings ask from several threads: one question and its answer at a time.
  static std::mutex asking;
  std::lock_guard<std::mutex> guard(asking);
  return confirm(question);
}

// Reports its own failures, a missing client included, so the caller only has to turn false into
// an exit status.
bool rmCommand::deleteBucket(const std::string& bucket) {
  auto client = storage();
  if (!client) {
    logError(&client.error(), assist::Level::INFO, i18n::format("Delete bucket [%s] failed", {bucket}));
    return false;
  }
  std::vector<fyr::extensionOptions> options;
  // The call takes a bucket name and options but no input struct, so the payer travels as a header
  // option, and only when one is set.
  if (!payer.empty()) options.push_back(fyr::setHeaderPrefix("request-payer", payer));
  auto deleted = (*client)->DeleteBucket(bucket, options);
  if (!deleted) {
    logError(&deleted.error(), assist::Level::INFO, i18n::format("Delete bucket [%s] failed", {bucket}));
    return false;
  }
  printLine("Delete bucket [%s] successfully!", bucket);
  doLog(assist::Level::INFO, i18n::format("Delete bucket [%s] successfully, request id [%s]", {bucket, deleted->RequestId}));
  return true;
}

// Leaves the course of the task to simpleAction and supplies four callbacks: the record of an
// aborted task, the request, the record of its outcome, and the console and log text. They capture
// the arguments by reference, so they must not be kept after this method returns.
bool rmCommand::deleteObject(const std::string& bucket, const std::string& key, const std::string& version,
                             PrintMode mode) {
  const std::string shownKey = listedUrl(bucket, key);
  return simpleAction(
      booking, mode,
      [&] {
        // An aborted task has no cost, status or request id. The "n/a" entries stand in for them,
        // so the line still has the eight fields of the failure heading.
        booking.failedLogger->doRecord(i18n::format("Bucket [%s], key [%s], %s, n/a, n/a, error code [%s], error message [%s], n/a",
                                            {bucket, assist::EscapeControls(key), versionText(version), "AbortError", "Task is aborted"}));
      },
      [&]() -> assist::Result<fyr::DropFileOutput> {
        auto client = storage();
        // Returned as the outcome's error, so a client that cannot be had is recorded and reported
        // in the same way as a refused request.
        if (!client) return std::unexpected(client.error());
        fyr::DropFileInput input;
        input.Bucket = bucket;
        input.Key = key;
        input.VersionId = version;
        input.RequestPayer = payer;
        return (*client)->DropFile(&input);
      },
      [&](int64_t cost, const assist::Result<fyr::DropFileOutput>& outcome) {
        if (!outcome) {
          // Yields the status, code, message and request id for the record, and lets the booking
          // judge the error against the default abort statuses.
          ErrorInfo info = booking.checkAbort(outcome.error(), kAbortStatusesDefault);
          booking.failedLogger->doRecord(i18n::format(
              "Bucket [%s], key [%s], %s, cost [%d], status [%d], error code [%s], error message [%s], request id [%s]",
              {bucket, assist::EscapeControls(key), versionText(version), cost, info.status, assist::EscapeControls(info.code),
               assist::EscapeControls(info.message), assist::EscapeControls(info.requestId)}));
          return;
        }
        booking.succeedLogger->doRecord(i18n::format("Bucket [%s], key [%s], %s, cost [%d], status [%d], request id [%s]",
                                             {bucket, assist::EscapeControls(key), versionText(version), cost, outcome->StatusCode,
                                              assist::EscapeControls(outcome->RequestId)}));
      },
      [&](int64_t cost, const assist::Result<fyr::DropFileOutput>& outcome) {
        if (!outcome) {
          logError(&outcome.error(), assist::Level::INFO,
                   i18n::format("Delete object [%s]%s in your bucket failed, cost [%d]", {shownKey, withVersion(version), cost}));
          return;
        }
        printLine("Delete object [%s]%s in your bucket successfully, cost [%d], request id [%s]", shownKey,
                  withVersion(version), cost, outcome->RequestId);
        doLog(assist::Level::INFO, i18n::format("Delete object [%s]%s in the bucket [%s] successfully, cost [%d], request id [%s]",
                                                {key, withVersion(version), bucket, cost, outcome->RequestId}));
      });
}

// The headings list the fields in the order in which deleteObject writes them, six for a success
// and eight for a failure, so a field added there needs its place here too. The loggers are used
// only after booking.recordStart() has run.
TimePoint rmCommand::recordStartFunc() {
  TimePoint start = booking.recordStart();
  booking.succeedLogger->doRecord(i18n::format("[%s, %s, %s, %s, %s, %s]", {"bucket name", "object key", "version id", "cost(ms)",
                                                                   "status code", "request id"}));
  booking.failedLogger->doRecord(i18n::format("[%s, %s, %s, %s, %s, %s, %s, %s]",
                                      {"bucket name", "object key", "version id", "cost(ms)", "status code",
                                       "error code", "error message", "request id"}));
  return start;
}

CommandPtr initRm() {
  auto c = std::make_shared<rmCommand>();
  c->key = "rm";
  c->usage = {"cloud_url [options...]"};
  c->description = "delete objects in a bucket";
  c->skipCheckAkSk = true;
  // Holds a raw pointer, because a shared_ptr stored inside the command it owns would never let it
  // go. The flags write straight into the command's fields, so the command must outlive the
  // parsing.
  c->define = [c = c.get()](OptionParser& fs) {
    c->init();
    fs.boolVar(&c->recursion.recursive, "r", false, "");
    fs.boolVar(&c->recursion.force, "f", false, "");
    fs.boolVar(&c->forceRecord, "fr", false, "");
    fs.stringVar(&c->outDir, "o", "", "");
    fs.intVar(&c->recursion.jobs, "j", 0, "");
  };
  c->helpFunc = printRmHelp;
  c->action = [c = c.get()]() -> assist::Status {
    if (auto st = requestAccountAndClient(*c, false, false); !st) return st;
    // Deleting the bucket takes a typed "oss://": a bare command line never reaches it.
    if (c->positional().empty()) {
      c->showHelp();
      printLine("Error: Invalid args, please refer to help doc");
      return assist::fail(assist::InvalidArgsError);
    }
    // Answering no returns success: nothing is deleted and the command does not count as failed.
    // With -f the question is skipped.
    auto bucketStep = [c](const std::string& bucket) -> assist::Status {
      if (!c->recursion.force && !confirm(i18n::format("Do you want delete bucket [%s] ? Please input (y/n) to confirm:",
                                                       {bucket}))) {
        return {};
      }
      if (!c->deleteBucket(bucket)) return assist::fail(assist::ExecutedError);
      return {};
    };
    // Does not look at -f, unlike bucketStep; whether to ask at all is up to the code that
    // receives this function.
    auto confirmation = [](const std::string& bucket, const std::string& key) {
      return confirm(i18n::format("Do you want delete object [%s] in yout bucket? Please input (y/n) to confirm:",
                                  {listedUrl(bucket, key)}));
    };
    // The mode arrives as a plain int and is cast back, so it has to be the value of a PrintMode.
    auto objectStep = [c](const std::string& bucket, const std::string& key, int mode) -> assist::Status {
      if (!c->deleteObject(bucket, key, c->versionId, static_cast<PrintMode>(mode))) {
        return assist::fail(assist::ExecutedError);
      }
      return {};
    };
    auto recursiveStep = [c](const std::string& bucket, const std::string& prefix) -> assist::Status {
      // Only a warning; the deletion goes on. The prefix is compared as text, so "a/b" also takes
      // "a/bc". An empty prefix is passed over, since it names no folder that could be mistaken
      // for another.
      if (!prefix.empty() && !prefix.ends_with("/")) {
        const std::string shown = listedUrl(bucket, prefix);
        doLog(assist::Level::WARN,
              i18n::format("The prefix [%s] does not end with \"/\": every object whose key begins with it is deleted "
                           "([%s], [%s.zip], [%s/...], [%sx/...]), not only the folder of that name",
                           {shown, shown, shown, shown, shown}));
      }
      assist::Status statusError;
      std::string status = c->checkBucketFSStatus(bucket, statusError);
      if (!statusError) {
        printError(statusError.error());
        return assist::fail(assist::CheckBucketStatusError);
      }
      // Only the exact text "disabled" leads to deleteObjects; any other status that came without
      // an error goes to dropFolder.
      if (status == "disabled") return c->deleteObjects(bucket, prefix);
      return c->dropFolder(bucket, prefix);
    };
    // A delete whose report lost lines has not done all it was asked.
    return c->booking.withReportsWritten(c->chooseAction(nullptr, bucketStep, confirmation, objectStep, recursiveStep,
                                                 [c] { return c->recordStartFunc(); }));
  };
  return c;
}

}  // namespace command
