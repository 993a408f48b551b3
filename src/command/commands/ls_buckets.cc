// The bucket listing of ls: the account's buckets with their creation dates, locations and
// types, and with storageClass each bucket's default storage class, looked up on a pool while a
// collector thread gathers the answers in the order they were asked.

#include <algorithm>
#include <any>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "assist/escape.h"
#include "assist/exit_codes.h"
#include "assist/hint.h"
#include "assist/numbers.h"
#include "command/commands/ls.h"
#include "command/core/config.h"
#include "command/core/console.h"
#include "command/core/log.h"
#include "command/i18n/format.h"
#include "command/task/helpers.h"
#include "command/task/listing.h"
#include "concurrent/channel.h"
#include "concurrent/pool.h"

namespace command {

namespace {

// The answer of one bucket's storage-class lookup; with err set the other two are empty.
struct storageClassResult {
  std::string storageClass;
  std::string bucket;
  std::optional<assist::Error> err;
};

// Runs as a pool task. A failed request comes back as a value in err, so one bucket's failure does
// not disturb the other lookups.
storageClassResult getBucketStorageClass(const fyr::FyrClient& client, const std::string& bucket,
                                         const std::string& payer) {
  fyr::GetBucketMetadataInput input;
  input.Bucket = bucket;
  input.RequestPayer = payer;
  auto out = client.GetBucketMetadata(&input);
  if (!out) return {"", "", out.error()};
  return {transStorageClassType(out->StorageClass), bucket, std::nullopt};
}

// Bucket name to storage class for every lookup that succeeded.
std::map<std::string, std::string> lookUpStorageClasses(const fyr::FyrClient& client,
                                                        const std::vector<fyr::Bucket>& buckets, int64_t jobs,
                                                        const std::string& payer) {
  int64_t workers = jobs;
  // Without a positive -j the configured defaultJobs applies. The next line still guarantees one
  // worker: jobs 0 with a setting of -3 gives 1.
  if (workers < 1) workers = assist::StringToInt64(configValue("defaultJobs"), 5);
  workers = std::max<int64_t>(workers, 1);
  int capacity = assist::StringToInt(configValue("defaultJobsCacheCount"), 1000000);
  concurrent::Channel<concurrent::FuturePtr> pending(static_cast<size_t>(std::max(capacity, 1)));
  std::unique_ptr<concurrent::Pool> pool = concurrent::NewRoutinePool(workers, capacity);

  std::map<std::string, std::string> found;
  // Takes futures out while the loop below is still submitting, so the channel does not have to
  // hold one for every bucket. Until the join this thread alone touches found, which therefore
  // needs no lock.
  std::thread collector([&pending, &found] {
    while (auto future = pending.receive()) {
      try {
        // The cast throws if the future holds another type. An exception that left the thread's
        // function would terminate the process, hence the catch for everything.
        auto result = std::any_cast<storageClassResult>((*future)->Get());
        if (!result.err) found[result.bucket] = result.storageClass;
      } catch (...) {
        // A lookup that failed unexpectedly leaves its bucket without a storage class.
      }
    }
  });

  assist::HintV2 spinner;
  spinner.Message = "Querying the storage classes of buckets";
  spinner.Start();
  for (const auto& b : buckets) {
    // The task copies the name and the payer but only refers to the client, so the client must
    // outlive every lookup; the caller holds it until this function has returned.
    auto submitted =
        pool->SubmitFunc([&client, name = b.Name, payer] { return getBucketStorageClass(client, name, payer); });
    // A bucket whose lookup could not be submitted is logged and skipped; it still appears in the
    // table, with an empty storage class.
    if (!submitted) {
      doLog(assist::Level::ERROR,
            i18n::format("Submit task to pool failed bucket [%s], %s", {b.Name, submitted.error().text()}));
      continue;
    }
    pending.send(*submitted);
  }
  // Closing comes before the join because the collector leaves its loop only when receive has
  // nothing more to give; with the channel open the join would not return. The map is complete
  // only after the join.
  pending.close();
  pool->ShutDown();
  collector.join();
  spinner.End();
  return found;
}

}  // namespace

assist::Status lsCommand::listBuckets() {
  // Zero is answered without a request, while a negative limit leaves the list uncut further down.
  if (limit == 0) {
    printLine("Bucket Number is: %d", 0);
    return {};
  }
  auto client = storage();
  if (!client) {
    logError(&client.error(), assist::Level::INFO, "List buckets failed");
    return assist::fail(assist::ExecutedError);
  }
  fyr::ListBucketsInput input;
  input.QueryLocation = true;
  auto out = (*client)->ListBuckets(&input);
  if (!out) {
    logError(&out.error(), assist::Level::INFO, "List buckets failed");
    return assist::fail(assist::ExecutedError);
  }
  std::vector<fyr::Bucket> buckets = std::move(out->Buckets);
  // Cut before any lookup, so dropped buckets cost no metadata request. With limit 2 and 5 buckets
  // the first 2 remain, and the closing line reports 2.
  if (limit > 0 && static_cast<size_t>(limit) < buckets.size()) buckets.resize(static_cast<size_t>(limit));
  // The service's texts are shown in the escaped form of names.
  auto typeOf = [](const fyr::Bucket& b) {
    return b.BucketType.empty() ? std::string("OBJECT") : assist::EscapeControls(b.BucketType);
  };
  auto urlOf = [](const fyr::Bucket& b) { return "oss://" + assist::EscapeControls(b.Name); };

  // Brief output wins over storageClass, so plain paths trigger no lookups.
  if (brief) {
    for (const auto& b : buckets) printLine("%s", urlOf(b));
  } else if (storageClass) {
    std::map<std::string, std::string> classes = lookUpStorageClasses(**client, buckets, jobs, payer);
    constexpr const char* kRow = "%-10s%-15s%-25s%-15s%-15s";
    printLine(kRow, "Bucket", "StorageClass", "CreationDate", "Location", "BucketType");
    for (const auto& b : buckets) {
      printLine("%s", urlOf(b));
      // The map is keyed by the raw name, not the escaped one that is shown. A missing entry means
      // the lookup failed, and its cell stays blank.
      auto it = classes.find(b.Name);
      printLine(kRow, "", it == classes.end() ? "" : it->second, listedTime(b.CreationDate),
                assist::EscapeControls(b.Location), typeOf(b));
      printLine("");
    }
  } else {
    constexpr const char* kRow = "%-25s%-25s%-15s%-15s";
    printLine(kRow, "Bucket", "CreationDate", "Location", "BucketType");
    for (const auto& b : buckets) {
      std::string url = urlOf(b);
      bool urlAlone = url.size() >= 25;
      if (urlAlone) printLine("%s", url);
      printLine(kRow, urlAlone ? "" : url, listedTime(b.CreationDate), assist::EscapeControls(b.Location), typeOf(b));
    }
    printLine("");
  }
  printLine("Bucket number is: %d", static_cast<int64_t>(buckets.size()));
  return {};
}

}  // namespace command
