// The folder-by-folder delete of rm on a file-system bucket, where a folder's key can be deleted
// only once nothing lies below it. The folder walk lists one level at a time on a fixed number
// of threads; the objects of a listed folder are deleted on the delete pool, and a folder's key
// once its objects and every folder below it are done.

#include <atomic>

#include "assist/exit_codes.h"
#include "command/commands/rm.h"
#include "command/core/console.h"
#include "command/core/log.h"
#include "command/i18n/format.h"
#include "command/task/listing.h"
#include "command/transfer/folder_walk.h"
#include "command/transfer/shared.h"

namespace command {

assist::Status rmCommand::dropFolder(const std::string& bucket, const std::string& folder) {
  auto scan = [this, &bucket, &folder](concurrent::Pool& pool, progress::SingleBarChan& bar) {
    ScanOutcome out;
    ScanAbortLog atEnd(booking);
    auto client = storage();
    if (!client) {
      out.error = std::unexpected(client.error());
      return out;
    }
    std::atomic<int64_t> total{0};
    FolderWalk::Steps steps;
    steps.stopped = [this] { return booking.isAborted(); };
    steps.listError = [this](const std::string&, const assist::Error& err) { this->scan.storeScanError(err); };
    steps.page = [&](const std::string&, const fyr::ListObjectsOutput& page, const std::function<FolderChild()>& hold) {
      for (const fyr::Content& entry : page.Contents) {
        if (booking.isAborted()) return;
        // A folder's own key goes when the folder finishes.
        if (entry.Key.ends_with("/")) continue;
        if (!recursion.force && !confirmKey(i18n::format("Do you want delete object [%s] ? Please input (y/n) to confirm:",
                                               {listedUrl(bucket, entry.Key)}))) {
          continue;
        }
        FolderChild child = hold();
        total.fetch_add(1);
        pool.ExecuteFunc([this, &bar, &bucket, key = entry.Key, child] {
          handleResult(deleteObject(bucket, key, "", PrintMode::kBatchJob), bar);
          child.done();
        });
      }
    };
    steps.finish = [&](const std::string& done) {
      if (done.empty() || !done.ends_with("/")) return;
      total.fetch_add(1);
      handleResult(deleteObject(bucket, done, "", PrintMode::kBatchJob), bar);
    };
    fyr::ListObjectsInput input;
    input.Bucket = bucket;
    input.RequestPayer = payer;
    FolderWalk walk(**client, input, std::move(steps));
    walk.run(folder);
    out.count = total.load();
    if (auto err = this->scan.scanError()) out.error = std::unexpected(*err);
    return out;
  };
  return recursiveAction(
      bucket, folder, scan,
      [](const assist::Error& err) {
        logError(&err, assist::Level::ERROR, "\nList objects in your bucket to delete failed");
      },
      [this] { return recordStartFunc(); }, true);
}

}  // namespace command
