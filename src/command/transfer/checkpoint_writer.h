#pragma once
// The saves of one record while its parts are made (runParts, multipart_driver.h). A worker
// books a finished part under the writer's lock in constant time and goes on; one writer thread
// per record saves it, one save at a time: it brings its own copy of the record up to date with
// the parts booked since its last save, encodes and writes that copy with no lock held, and
// begins the next save as soon as one ends when parts were booked meanwhile; finish() waits for
// the last one. A save costs O(parts), but saves never queue up behind each other: each takes
// in every part booked while the one before was written, so the saves take at most the writer's
// own time while the parts go on (not a save per part, O(parts²) for a transfer), and no worker
// waits for one.
//
// What a kill leaves: the last whole save (writeCheckpointBytes never leaves a cut file), which
// marks only parts that were made and booked. A resume makes again at most the parts in flight
// at the kill and those booked after the last completed save began.
//
// Threads: book() on the workers; the constructor and finish() on the transfer's own thread,
// finish() once no worker books any more. A failed save is kept as a value for finish(); nothing
// is thrown across threads.

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "assist/error.h"
#include "command/transfer/checkpoint.h"

namespace command {

// The part a made part names, for the booking: itself for the uploads' and copies' parts.
inline const PartEtag& bookedPart(const PartEtag& made) { return made; }

template <class Record>
class CheckpointWriter {
 public:
  using Part = typename std::remove_reference_t<decltype(planOf(std::declval<Record&>()))>::value_type;

  // Starts the writer of record, saved at path. record is copied here, before any part is
  // booked; the caller does not change it otherwise while the writer lives.
  CheckpointWriter(Record& record, std::string path)
      : live_(record), copy_(record), path_(std::move(path)), thread_([this] { saveLoop(); }) {}
  // Ends the writer as finish() does when it was not called.
  ~CheckpointWriter() { (void)finish(); }
  CheckpointWriter(const CheckpointWriter&) = delete;
  CheckpointWriter& operator=(const CheckpointWriter&) = delete;

  // Marks the part done names completed in the record (with its ETag where the plan keeps one)
  // and queues it for the next save; partNotInPlan when its number is not in the plan.
  assist::Status book(const PartEtag& done) {
    std::vector<Part>& parts = planOf(live_);
    if (done.PartNumber < 1 || static_cast<size_t>(done.PartNumber) > parts.size()) {
      return assist::fail(partNotInPlan(done.PartNumber));
    }
    const size_t index = static_cast<size_t>(done.PartNumber - 1);
    {
      std::lock_guard<std::mutex> hold(lock_);
      mark(parts[index], done.ETag);
      booked_.push_back({index, done.ETag});
    }
    wake_.notify_one();
    return {};
  }

  // Waits until every part booked so far is saved (or its save failed) and stops the writer:
  // the first error of a save, or none. Later calls return the same.
  assist::Status finish() {
    if (thread_.joinable()) {
      {
        std::lock_guard<std::mutex> hold(lock_);
        ending_ = true;
      }
      wake_.notify_one();
      thread_.join();
    }
    if (error_) return assist::fail(*error_);
    return {};
  }

 private:
  struct Booked {
    size_t index;
    std::string etag;
  };

  template <class Etag>
  static void mark(Part& part, Etag&& etag) {
    part.IsCompleted = true;
    if constexpr (std::is_base_of_v<PartEtag, Part>) part.ETag = std::forward<Etag>(etag);
  }

  // The writer thread: a save whenever parts were booked since the last, until finish(). What
  // fails here (a save, or the memory for one) is kept for finish() and ends no worker.
  void saveLoop() {
    try {
      std::vector<Booked> taken;
      for (;;) {
        {
          std::unique_lock<std::mutex> hold(lock_);
          wake_.wait(hold, [this] { return !booked_.empty() || ending_; });
          if (booked_.empty()) return;
          // The emptied buffer goes back to the workers: no allocation per save once warm.
          taken.swap(booked_);
        }
        std::vector<Part>& parts = planOf(copy_);
        for (Booked& b : taken) mark(parts[b.index], std::move(b.etag));
        taken.clear();
        if (assist::Status saved = recordCheckpointFile(path_, copy_); !saved) keep(saved.error());
      }
    } catch (const std::exception& e) {
      keep(assist::Error::message(std::string("the checkpoint could not be saved: ") + e.what()));
    } catch (...) {
      keep(assist::Error::message("the checkpoint could not be saved"));
    }
  }

  // Keeps the first error of the writer thread.
  void keep(const assist::Error& err) {
    if (!error_) error_ = err;
  }

  Record& live_;
  Record copy_;  // the writer thread's alone
  const std::string path_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::vector<Booked> booked_;  // under lock_: booked since the writer last took them
  bool ending_ = false;         // under lock_
  std::optional<assist::Error> error_;  // the writer thread's; read after its join
  std::thread thread_;  // last: started once every other member is made
};

}  // namespace command
