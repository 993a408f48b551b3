#pragma once
// Worker pools behind one interface. A RoutinePool runs work on a fixed maximum of long-lived
// workers fed from a bounded queue (callers are held back while it is full); a NoChanPool never
// holds its caller back and runs at most its number of slots at a time. The creator ends a pool
// with ShutDown, which waits until all work handed over before it has run.

#include <any>
#include <atomic>
#include <cstdint>
#include <memory>

#include "assist/error.h"
#include "concurrent/future.h"
#include "concurrent/task.h"

namespace concurrent {

// Errors of the pools (compare with Error::is).
extern const assist::Sentinel ErrTaskIsNil;           // "Task is nil"
extern const assist::Sentinel ErrRoutinePoolShutdown;  // "RoutinePool is shutdown"
extern const assist::Sentinel ErrSubmitTaskTimeout;    // "Submit task timeout"

class Pool {
 public:
  virtual ~Pool() = default;
  // Adds n to the count of workers running a task; the new count.
  virtual int64_t AddCurrentWorkingCnt(int64_t n) = 0;
  // Adds n to the maximum where the pool allows it; the maximum afterwards.
  virtual int64_t AddMaxWorkerCnt(int64_t n) = 0;
  // Adds n to the count of started workers; the new count.
  virtual int64_t AddWorkerCnt(int64_t n) = 0;
  // Lets the number of workers follow the maximum (RoutinePool only).
  virtual void EnableAutoTune() = 0;
  // Runs `task` without a future; a null task is ignored.
  virtual void Execute(TaskPtr task) = 0;
  // Runs `f` without a future.
  virtual void ExecuteFunc(TaskFunc f) = 0;
  // The count of workers running a task.
  virtual int64_t GetCurrentWorkingCnt() const = 0;
  // The maximum number of workers (slots).
  virtual int64_t GetMaxWorkerCnt() const = 0;
  // The count of started workers.
  virtual int64_t GetWorkerCnt() const = 0;
  // Waits until all work handed over before it has run; only the first call does so.
  virtual void ShutDown() = 0;
  // Runs `task` and gives back its future; "Task is nil" for a null task.
  virtual assist::Result<FuturePtr> Submit(TaskPtr task) = 0;
  // Runs `f` and gives back its future.
  virtual assist::Result<FuturePtr> SubmitFunc(TaskFunc f) = 0;
};

// The counters both pools start with.
class basicPool : public Pool {
 public:
  int64_t AddCurrentWorkingCnt(int64_t n) override { return currentWorkingCnt_.fetch_add(n) + n; }
  int64_t AddMaxWorkerCnt(int64_t n) override { return maxWorkerCnt_.fetch_add(n) + n; }
  int64_t AddWorkerCnt(int64_t n) override { return workerCnt_.fetch_add(n) + n; }
  int64_t GetCurrentWorkingCnt() const override { return currentWorkingCnt_.load(); }
  int64_t GetMaxWorkerCnt() const override { return maxWorkerCnt_.load(); }
  int64_t GetWorkerCnt() const override { return workerCnt_.load(); }

 protected:
  std::atomic<int64_t> maxWorkerCnt_{0};
  std::atomic<int64_t> workerCnt_{0};
  std::atomic<int64_t> currentWorkingCnt_{0};
  std::atomic<int32_t> isShutDown_{0};
};

// A RoutinePool of `maxWorkerCnt` workers (below 1: the processor count) over a queue of
// `cacheCnt` tasks (0 or below: none, each hand-over waits for a worker).
std::unique_ptr<Pool> NewRoutinePool(int64_t maxWorkerCnt, int cacheCnt);
// A NoChanPool with `n` slots (at least 1).
std::unique_ptr<Pool> NewNochanPool(int64_t n);

}  // namespace concurrent
