#pragma once
// The saves of one record while its parts are made (runParts, multipart_driver.h). A worker
// books a finished part under the writer's lock in constant time and goes on; one writer thread
// per record appends the parts booked since its last append to the record's parts log
// (parts_log.h), a line each, in one write and one sync, so that what a part costs on disk stays
// the same at any part count. The record itself is saved whole only when the log would outgrow
// it, and at the end when parts are still missing (a failed or stopped run), so that the record
// alone says as much as it can. A log that an earlier run left is first folded into the record:
// it may end in a torn line, after which nothing appended would be read.
//
// What a kill leaves: the record, and a log whose whole lines name parts that were made and
// booked. At most kMaxUnsavedParts parts are booked and not yet synced (a worker that would
// book one more waits), so a resume makes again at most the parts in flight at the kill and
// those, however slow the disk.
//
// A save that fails is the writer's error: every later booking returns it, failed() tells the
// workers to start no further part (a part made now could not be recorded), and finish() returns
// it; what was saved before stays. Nothing is thrown across threads.
//
// Threads: book() and failed() on the workers; the constructor and finish() on the transfer's own
// thread, finish() once no worker books any more.

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "assist/error.h"
#include "assist/file_util.h"
#include "command/transfer/checkpoint.h"
#include "command/transfer/checkpoint_codec.h"
#include "command/transfer/parts_log.h"

namespace command {

// The most parts booked and not yet synced into the parts log: the most a kill can lose beyond
// the parts in flight.
inline constexpr size_t kMaxUnsavedParts = 64;

// The part a made part names, for the booking: itself for the uploads' and copies' parts.
inline const PartEtag& bookedPart(const PartEtag& made) { return made; }

template <class Record>
class CheckpointWriter {
 public:
  using Part = typename std::remove_reference_t<decltype(planOf(std::declval<Record&>()))>::value_type;

  // Starts the writer of record, whose checkpoint is at path (saved there, with the parts log it
  // names, as a load of path reads them). record is copied here, before any part is booked; the
  // caller does not change it otherwise while the writer lives.
  CheckpointWriter(Record& record, std::string path)
      : live_(record),
        copy_(record),
        path_(std::move(path)),
        logPath_(partsLogPath(path_)),
        header_(partsLogHeader(record)),
        thread_([this] { saveLoop(); }) {}
  // Ends the writer as finish() does when it was not called.
  ~CheckpointWriter() { (void)finish(); }
  CheckpointWriter(const CheckpointWriter&) = delete;
  CheckpointWriter& operator=(const CheckpointWriter&) = delete;

  // Marks the part done names completed in the record (with its ETag where the plan keeps one)
  // and queues it for the log, first waiting while kMaxUnsavedParts parts wait for their sync.
  // partNotInPlan when its number is not in the plan; the save's error once a save failed.
  assist::Status book(const PartEtag& done) {
    std::vector<Part>& parts = planOf(live_);
    if (done.PartNumber < 1 || static_cast<size_t>(done.PartNumber) > parts.size()) {
      return assist::fail(partNotInPlan(done.PartNumber));
    }
    const size_t index = static_cast<size_t>(done.PartNumber - 1);
    std::unique_lock<std::mutex> hold(lock_);
    markCompleted(parts[index], done.ETag);
    room_.wait(hold, [this] { return booked_.size() + writing_ < kMaxUnsavedParts || error_; });
    if (error_) return assist::fail(*error_);
    booked_.push_back({index, done.ETag});
    wake_.notify_one();
    return {};
  }

  // True once a save failed: no further part is worth making.
  bool failed() const { return failed_.load(); }

  // Waits until every part booked so far is saved (or a save failed) and stops the writer: the
  // first error of a save, or none. Later calls return the same.
  assist::Status finish() {
    if (thread_.joinable()) {
      {
        std::lock_guard<std::mutex> hold(lock_);
        ending_ = true;
      }
      wake_.notify_one();
      thread_.join();
    }
    std::lock_guard<std::mutex> hold(lock_);
    if (error_) return assist::fail(*error_);
    return {};
  }

 private:
  struct Booked {
    size_t index;
    std::string etag;
  };

  // The writer thread: an append whenever parts were booked since the last, until finish(). What
  // fails here (a save, or the memory for one) is kept as the writer's error and ends no worker.
  void saveLoop() {
    try {
      struct stat st {};
      if (::stat(logPath_.c_str(), &st) == 0) {
        fold();
      } else if (::stat(path_.c_str(), &st) == 0) {
        recordBytes_ = static_cast<size_t>(st.st_size);
      }
      std::vector<Booked> taken;
      for (;;) {
        {
          std::unique_lock<std::mutex> hold(lock_);
          wake_.wait(hold, [this] { return !booked_.empty() || ending_; });
          if (booked_.empty()) break;
          // The emptied buffer goes back to the workers: no allocation per append once warm.
          taken.swap(booked_);
          writing_ = taken.size();
        }
        if (!failed()) append(taken);
        taken.clear();
        {
          std::lock_guard<std::mutex> hold(lock_);
          writing_ = 0;
        }
        room_.notify_all();
      }
      if (!failed() && logStarted_ && anyMissing()) fold();
    } catch (const std::exception& e) {
      keep(assist::Error::message(std::string("the checkpoint could not be saved: ") + e.what()));
    } catch (...) {
      keep(assist::Error::message("the checkpoint could not be saved"));
    }
  }

  // Appends the lines of parts to the log (a new log gets its header first) and syncs them; then
  // the writer's copy of the record has them too. The record is saved whole instead once the
  // log has grown past it. The log is opened for each append, as a save of the record is, so
  // that a log that can no longer be written fails the save at once.
  void append(std::vector<Booked>& parts) {
    lines_.clear();
    int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW;
    if (!logStarted_) {
      flags |= O_CREAT | O_TRUNC;
      lines_ = header_;
    }
    for (const Booked& b : parts) appendPartsLogLine(lines_, static_cast<int>(b.index + 1), b.etag);
    auto log = assist::OpenFile(logPath_, flags, 0600);
    if (!log) return keep(log.error());
    if (auto written = log->write(std::span<const char>(lines_.data(), lines_.size())); !written) {
      return keep(written.error());
    }
    if (auto synced = log->sync(); !synced) return keep(synced.error());
    if (auto closed = log->closeChecked(); !closed) return keep(closed.error());
    logStarted_ = true;
    logBytes_ += lines_.size();
    std::vector<Part>& plan = planOf(copy_);
    for (Booked& b : parts) markCompleted(plan[b.index], std::move(b.etag));
    if (logBytes_ > recordBytes_) fold();
  }

  // Saves the writer's copy of the record whole, which removes the log; the next append starts
  // a new one.
  void fold() {
    auto text = encodeCheckpoint(copy_);
    if (!text) return keep(text.error());
    if (auto written = writeCheckpointBytes(path_, *text); !written) return keep(written.error());
    if (auto removed = removePartsLog(path_); !removed) return keep(removed.error());
    recordBytes_ = text->size();
    logBytes_ = 0;
    logStarted_ = false;
  }

  // True when the writer's copy still lacks a part.
  bool anyMissing() {
    for (const Part& p : planOf(copy_)) {
      if (!p.IsCompleted) return true;
    }
    return false;
  }

  // Keeps the first error of the writer thread and lets every waiting booking see it.
  void keep(const assist::Error& err) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (!error_) error_ = err;
    }
    failed_.store(true);
    room_.notify_all();
  }

  Record& live_;
  Record copy_;  // the writer thread's alone, as are the members down to lines_
  const std::string path_;
  const std::string logPath_;
  const std::string header_;
  bool logStarted_ = false;  // the log holds this plan's header
  size_t logBytes_ = 0;
  size_t recordBytes_ = 0;
  std::string lines_;
  std::mutex lock_;
  std::condition_variable wake_;        // the writer waits for bookings
  std::condition_variable room_;        // bookings wait for the writer
  std::vector<Booked> booked_;          // under lock_: booked since the writer last took them
  size_t writing_ = 0;                  // under lock_: the parts of the append in progress
  bool ending_ = false;                 // under lock_
  std::optional<assist::Error> error_;  // under lock_
  std::atomic<bool> failed_{false};
  std::thread thread_;  // last: started once every other member is made
};

}  // namespace command
