/*
 * Defines the pools' errors and two factories that give the caller sole ownership of a concrete
 * pool through the Pool interface.
 */
#include "concurrent/pool.h"

#include "concurrent/nochan_pool.h"
#include "concurrent/routine_pool.h"

namespace concurrent {

const assist::Sentinel ErrTaskIsNil{"Task is nil"};
const assist::Sentinel ErrRoutinePoolShutdown{"RoutinePool is shutdown"};
const assist::Sentinel ErrSubmitTaskTimeout{"Submit task timeout"};

std::unique_ptr<Pool> NewRoutinePool(int64_t maxWorkerCnt, int cacheCnt) {
  return std::make_unique<RoutinePool>(maxWorkerCnt, cacheCnt);
}

std::unique_ptr<Pool> NewNochanPool(int64_t n) { return std::make_unique<NoChanPool>(n); }

}  // namespace concurrent
