#pragma once
// The resumable multipart driver the upload and both copies share: resume or plan a checkpoint
// record (openRecord, multipart_record.h), make the parts it lacks in parallel (parts_runner.h),
// book each finished part while a writer saves the record (checkpoint_writer.h), complete (the
// engine completes through completeOrRecogniseJoined), start afresh once when the service forgot
// a resumed upload, and abort or discard the upload and record where nothing can be resumed.
// What differs lives behind two seams: the engine (MultipartEngine: the record, its checkpoint,
// its plan, completion and messages) and the part maker (PartMaker: how one part is made and
// counted); upload/multipart.h and copy/multipart_parts.h hold the makers. The ranged download,
// which has no upload to complete, opens its record through the same openRecord and runs its
// parts through the same runParts with a PartRun of its own (download/multipart.cc).
//
// Threads: the caller plans, queues the unfinished parts (each task a copy made on the caller's
// thread) and completes; the workers make the parts (PartMaker::makePart, ranPart) and book them
// in the record; the record's writer thread saves it (checkpoint_writer.h).

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "assist/error.h"
#include "command/core/misc.h"
#include "command/task/item_step.h"
#include "command/transfer/checkpoint.h"
#include "command/transfer/checkpoint_helpers.h"
#include "command/transfer/checkpoint_writer.h"
#include "command/transfer/context.h"
#include "command/transfer/multipart_record.h"
#include "command/transfer/parts_runner.h"
#include "command/transfer/shared.h"
#include "progress/single_bar_chan.h"

namespace command {

// How one run of parts makes the parts of a Record (plan entries Part, each made from a Task
// into a Made), all that runParts asks: the uploads' and copies' makers below, and the ranged
// download's. makePart and ranPart run on the parts' worker threads; the rest on the transfer's own.
template <class Record, class Part, class Task, class Made = PartEtag>
class PartRun {
 public:
  virtual ~PartRun() = default;
  // A part the record marks completed, so not made again.
  virtual void completedPart(const Part& part) = 0;
  // The task that makes part of record, sharing the transfer's abort flag.
  virtual Task taskOf(const Record& record, const Part& part, std::atomic<int32_t>* abort) const = 0;
  // Makes the part task names; AbortError at once when the transfer is aborted.
  virtual assist::Result<Made> makePart(const Task& task) = 0;
  // The part task names was booked in the record; made: it was made.
  virtual void ranPart(const Task& task, bool made) = 0;
};

// How one multipart transfer (an upload or a copy) makes its parts, and what it counts and checks
// around them for the driver below.
template <class Record, class Part, class Task>
class PartMaker : public PartRun<Record, Part, Task> {
 public:
  // The transfer's own bar, drawn when its caller gave none.
  virtual std::shared_ptr<progress::SingleBarChan> newBar(const Record& record) const = 0;
  // Starts an attempt at the parts that counts into bar (may be null; ownBar: the transfer's own).
  virtual void begin(std::shared_ptr<progress::SingleBarChan> bar, bool ownBar) = 0;
  // Takes back all that the attempt at record counted: the transfer starts afresh.
  virtual void takeBack(const Record& record) = 0;
  // Every part is made, the completion comes next: the MD5 to report (empty: none).
  virtual std::string beforeCompletion() { return {}; }
  // The waiting hint of the transfer's own bar while the service joins the parts.
  virtual const char* completionHint() const = 0;
  // Whether a HEAD checks that the completed object holds the source's bytes.
  virtual bool checksCompletedSize() const = 0;
};

// The reply of a completion, and the error of removing its checkpoint (none when removed).
struct CompleteOutcome {
  std::string requestId;
  int status = 0;
  std::optional<assist::Error> checkpointKept;
};

// What the driver asks of one engine's record beside its checkpoint steps (RecordSteps, where
// plan starts a new multipart upload into the record): its completion and messages. All on the
// transfer's own thread.
template <class Record, class Part>
class MultipartEngine : public RecordSteps<Record> {
 public:
  // Aborts the upload record names and removes the checkpoint; an error when either stays.
  virtual assist::Status discard(const Record& record) = 0;
  // Aborts the upload record names, whatever the outcome (an unexpected failure).
  virtual void abortOpen(const Record& record) = 0;
  // Logs that the service forgot record's upload, removes the checkpoint and plans afresh.
  virtual assist::Status restart(Record& record) = 0;
  // Completes record's upload (removing the checkpoint once the service confirmed).
  virtual assist::Result<CompleteOutcome> complete(const Record& record) = 0;
  // Whether a refused completion can never succeed for record beside the listed statuses.
  virtual bool refusedForGood(const assist::Error&) const { return false; }
  // Checks that the completed object holds the source's bytes (requestId: the completion's).
  virtual assist::Status checkCompletedSize(const Record& record, const std::string& requestId) const = 0;
  // Logs that the transfer succeeded but its checkpoint could not be removed.
  virtual void logKeptRecord(const Record& record) const = 0;
};

// What the run of the parts left: whether it was aborted, the first part error, and whether a
// part was told that the service no longer knows the upload.
struct PartsRunOutcome {
  bool aborted = false;
  std::optional<assist::Error> error;
  bool uploadGone = false;
};

// Books one part's result: a made part is marked completed in the record through writer (the
// part it names given by the bookedPart of its kind: partNotInPlan when it is not in the plan);
// AbortError is no error; any other error is returned.
template <class Record, class Made>
assist::Status bookPartResult(CheckpointWriter<Record>& writer, const assist::Result<Made>& result) {
  if (!result) {
    if (result.error().is(AbortError)) return {};
    return assist::fail(result.error());
  }
  return writer.book(bookedPart(*result));
}

// Makes every part of record's plan not marked completed through maker on a pool of `parallel`
// workers (queue 10000); completed parts only go to maker's count. Each finished part is marked
// in the record, and a writer of its own (checkpoint_writer.h) saves it at checkpointFile while
// the parts go on. A failed save is the run's error when no part failed before it, and no part
// starts after it. With ownBar the bar (when given) is started once every part is queued. No part
// is queued once the abort flag is set.
template <class Record, class Part, class Task, class Made>
PartsRunOutcome runParts(int64_t parallel, Record& record, const std::string& checkpointFile,
                         progress::SingleBarChan* bar, bool ownBar, PartRun<Record, Part, Task, Made>& maker) {
  // Made before the runner, so the workers are gone before the writer ends.
  CheckpointWriter<Record> writer(record, checkpointFile);
  PartsRunner run(parallel);
  std::atomic<bool> uploadGone{false};
  for (const Part& part : planOf(record)) {
    if (run.aborted()) break;
    if (part.IsCompleted) {
      maker.completedPart(part);
      continue;
    }
    run.submit([task = maker.taskOf(record, part, run.abortFlag()), &writer, &uploadGone, &maker] {
      // A part made once saves fail could not be recorded: it is skipped as an aborted one is.
      if (writer.failed()) {
        maker.ranPart(task, false);
        return assist::Status();
      }
      auto result = maker.makePart(task);
      if (!result && isNoSuchUpload(result.error())) uploadGone.store(true);
      assist::Status booked = bookPartResult(writer, result);
      maker.ranPart(task, result.has_value());
      return booked;
    });
  }
  if (ownBar && bar != nullptr) bar->Start();
  run.wait();
  std::optional<assist::Error> error = run.firstError();
  if (assist::Status saved = writer.finish(); !saved && !error) error = saved.error();
  return {run.aborted(), std::move(error), uploadGone.load()};
}

namespace multipart_detail {

// How one attempt at the parts and the completion ended.
struct Attempt {
  ItemOutcome reply;
  bool uploadGone = false;  // the service no longer knows the record's upload id
};

inline Attempt failed(const assist::Error& err) {
  Attempt out;
  out.reply.error = err;
  return out;
}

// Makes the parts the record lacks and completes the upload, booking the abort flag and a
// refused completion: upload aborted and checkpoint removed where nothing can be resumed, both
// kept where the next run can go on.
template <class Record, class Part, class Task>
Attempt makeAndComplete(const TransferContext& x, Record& record, MultipartEngine<Record, Part>& engine,
                        const std::shared_ptr<progress::SingleBarChan>& bar, bool ownBar,
                        PartMaker<Record, Part, Task>& maker, bool resumed) {
  PartsRunOutcome run =
      runParts(x.parts.parallel, record, engine.checkpointFile(), bar.get(), ownBar, maker);
  if (ownBar) bar->WaitToFinished();

  // A resumed record whose upload the service has forgotten is not worth an abort: the caller
  // starts afresh.
  if (resumed && run.uploadGone) return Attempt{{}, true};
  if (run.aborted) {
    if (auto dropped = engine.discard(record); !dropped) return failed(dropped.error());
  }
  if (run.error) return failed(*run.error);
  if (run.aborted) return failed(assist::Error(AbortError));

  const std::string md5 = maker.beforeCompletion();
  WaitingHint hint(ownBar, maker.completionHint());
  auto completed = engine.complete(record);
  if (!completed) {
    // A forgotten upload whose object is not at the target (the completion looked there) was
    // aborted, or completed and overwritten since: starting afresh gives the object.
    if (resumed && isNoSuchUpload(completed.error())) return Attempt{{}, true};
    if (x.settings.isAbortStatusForResumableTasks(completed.error()) || engine.refusedForGood(completed.error())) {
      if (auto dropped = engine.discard(record); !dropped) return failed(dropped.error());
    }
    return failed(completed.error());
  }
  if (maker.checksCompletedSize()) {
    if (auto sized = engine.checkCompletedSize(record, completed->requestId); !sized) return failed(sized.error());
  }
  if (completed->checkpointKept) engine.logKeptRecord(record);
  Attempt done;
  done.reply.status = completed->status;
  done.reply.requestId = completed->requestId;
  done.reply.md5 = md5;
  return done;
}

}  // namespace multipart_detail

// The resumable multipart transfer of one object through engine and maker: under the
// checkpoint's lock, resumes a valid record, else plans anew (openRecord); makes the missing parts, completes
// and, where maker asks, checks the object's size. A resumed upload the service no longer knows
// is started afresh once, what the first attempt counted taken back. bar may be null (the
// transfer then draws maker's own bar and shows maker's waiting hint while the service
// completes).
template <class Record, class Part, class Task>
ItemOutcome runMultipart(const TransferContext& x, MultipartEngine<Record, Part>& engine,
                         std::shared_ptr<progress::SingleBarChan> bar, PartMaker<Record, Part, Task>& maker) {
  auto opened = openRecord<Record>(engine);
  if (!opened) return ItemOutcome::failure(opened.error());
  Record& record = opened->record;
  const bool resumed = opened->resumed;
  try {
    const bool ownBar = !bar;
    if (ownBar) bar = maker.newBar(record);
    maker.begin(bar, ownBar);
    auto attempt = multipart_detail::makeAndComplete(x, record, engine, bar, ownBar, maker, resumed);
    if (attempt.uploadGone) {
      // The upload was completed or aborted after the record was written (a run stopped right
      // after its completion, or an abort from elsewhere): nothing is left to resume.
      maker.takeBack(record);
      if (auto st = engine.restart(record); !st) return ItemOutcome::failure(st.error());
      if (ownBar) bar = maker.newBar(record);
      maker.begin(bar, ownBar);
      attempt = multipart_detail::makeAndComplete(x, record, engine, bar, ownBar, maker, false);
    }
    return attempt.reply;
  } catch (...) {
    // An unexpected failure must not leave the upload open on the service.
    engine.abortOpen(record);
    throw;
  }
}

}  // namespace command
