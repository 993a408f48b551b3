/*
 * Keeps transfer progress in atomics: transfer code adds to them while the progress display reads
 * them, and neither blocks the other. The free functions after the class forward to one global
 * record, so callers need no object handed to them. Each counter is loaded on its own, so a reader
 * that combines two of them may see one already updated and the other not yet.
 */
#pragma once
// The process-wide transfer counters: eleven 64-bit counters changed only atomically from any
// thread (no lock, no two updated together). The two totals start at -1, which every reader
// takes as unknown; the others at 0. They are never reset during a run.

#include <atomic>
#include <cstdint>

namespace progress {

// All operations use the default sequentially consistent ordering. The atomic members make the
// record neither copyable nor movable, so it is shared by reference. The fields are public and can
// also be loaded directly.
class context {
 public:
  // Gives -1 until a total is stored, so the sign has to be checked before the value is used as an
  // amount; counterEval prints "?" for a negative total.
  int64_t GetTotalCount() const { return TotalCount.load(); }
  int64_t GetSucceedCount() const { return SucceedCount.load(); }
  int64_t GetFailedCount() const { return FailedCount.load(); }
  int64_t GetWarningCount() const { return WarningCount.load(); }
  int64_t GetResumeCount() const { return ResumeCount.load(); }
  int64_t GetFinishedCount() const { return FinishedCount.load(); }
  int64_t GetTotalStream() const { return TotalStream.load(); }
  int64_t GetFinishedStream() const { return FinishedStream.load(); }
  int64_t GetTransaction() const { return Transaction.load(); }
  int64_t GetEffectiveStream() const { return EffectiveStream.load(); }
  int64_t GetSucceedStream() const { return SucceedStream.load(); }

  // The Add functions accept a negative n and check no range: adding 500 and then -500 brings a
  // counter back to where it was.
  void AddSucceedCount(int64_t n) { SucceedCount.fetch_add(n); }
  void AddFailedCount(int64_t n) { FailedCount.fetch_add(n); }
  void AddWarningCount(int64_t n) { WarningCount.fetch_add(n); }
  void AddResumeCount(int64_t n) { ResumeCount.fetch_add(n); }
  void AddFinishedCount(int64_t n) { FinishedCount.fetch_add(n); }
  void AddFinishedStream(int64_t n) { FinishedStream.fetch_add(n); }
  void AddTransaction(int64_t n) { Transaction.fetch_add(n); }
  // A reader that is rewound calls this and AddFinishedStream with a negative amount to take back
  // the bytes it reported.
  void AddEffectiveStream(int64_t n) { EffectiveStream.fetch_add(n); }
  void AddSucceedStream(int64_t n) { SucceedStream.fetch_add(n); }

  // Stores the expected task count (-1: unknown).
  void SetTotalCount(int64_t n) { TotalCount.exchange(n); }
  // Stores the expected byte count (-1: unknown).
  void SetTotalStream(int64_t n) { TotalStream.exchange(n); }

  // Starting at -1 keeps an unknown total apart from a transfer of no tasks. The class has no Add
  // function for it; SetTotalCount replaces the whole value.
  std::atomic<int64_t> TotalCount{-1};
  std::atomic<int64_t> SucceedCount{0};
  std::atomic<int64_t> FailedCount{0};
  std::atomic<int64_t> WarningCount{0};
  std::atomic<int64_t> ResumeCount{0};
  std::atomic<int64_t> FinishedCount{0};
  std::atomic<int64_t> TotalStream{-1};
  std::atomic<int64_t> FinishedStream{0};
  // The numerator of the request rate shown by the "tps" element.
  std::atomic<int64_t> Transaction{0};
  // The byte rate is sampled from this counter, whereas the "done" part of the byte display comes
  // from FinishedStream.
  std::atomic<int64_t> EffectiveStream{0};
  std::atomic<int64_t> SucceedStream{0};
};

// The one process-wide counter record.
extern context globalCounters;

// The same operations on globalCounters.
inline int64_t GetTotalCount() { return globalCounters.GetTotalCount(); }
// Being inline, these forwarders can be defined in every file that includes the header.
inline int64_t GetSucceedCount() { return globalCounters.GetSucceedCount(); }
inline int64_t GetFailedCount() { return globalCounters.GetFailedCount(); }
inline int64_t GetWarningCount() { return globalCounters.GetWarningCount(); }
inline int64_t GetResumeCount() { return globalCounters.GetResumeCount(); }
inline int64_t GetFinishedCount() { return globalCounters.GetFinishedCount(); }
inline int64_t GetTotalStream() { return globalCounters.GetTotalStream(); }
inline int64_t GetFinishedStream() { return globalCounters.GetFinishedStream(); }
inline int64_t GetTransaction() { return globalCounters.GetTransaction(); }
inline int64_t GetEffectiveStream() { return globalCounters.GetEffectiveStream(); }
inline int64_t GetSucceedStream() { return globalCounters.GetSucceedStream(); }
inline void AddSucceedCount(int64_t n) { globalCounters.AddSucceedCount(n); }
inline void AddFailedCount(int64_t n) { globalCounters.AddFailedCount(n); }
inline void AddWarningCount(int64_t n) { globalCounters.AddWarningCount(n); }
inline void AddResumeCount(int64_t n) { globalCounters.AddResumeCount(n); }
inline void AddFinishedCount(int64_t n) { globalCounters.AddFinishedCount(n); }
inline void AddFinishedStream(int64_t n) { globalCounters.AddFinishedStream(n); }
inline void AddTransaction(int64_t n) { globalCounters.AddTransaction(n); }
inline void AddEffectiveStream(int64_t n) { globalCounters.AddEffectiveStream(n); }
inline void AddSucceedStream(int64_t n) { globalCounters.AddSucceedStream(n); }
inline void SetTotalCount(int64_t n) { globalCounters.SetTotalCount(n); }
inline void SetTotalStream(int64_t n) { globalCounters.SetTotalStream(n); }

}  // namespace progress
