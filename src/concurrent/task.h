#pragma once
// Work handed to a pool: a Task object or a plain function, and the wrappers the pools use to run
// it (with or without a future) and to signal their dispatcher. A failure (exception) escaping a
// task never leaves the worker thread: it goes into the task's future or is dropped.

#include <any>
#include <concepts>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace concurrent {

// A unit of work; Run returns one value of any type, or an empty value for nothing.
class Task {
 public:
  virtual ~Task() = default;
  // Does the work.
  virtual std::any Run() = 0;
};
using TaskPtr = std::shared_ptr<Task>;

// A function without arguments handed to a pool; a function returning void gives an empty value.
class TaskFunc {
 public:
  TaskFunc() = default;
  TaskFunc(std::nullptr_t) {}  // NOLINT: implicit like std::function
  template <class F>
    requires std::invocable<F&> && (!std::same_as<std::remove_cvref_t<F>, TaskFunc>)
  TaskFunc(F&& f) {  // NOLINT: implicit so that lambdas pass directly
    using D = std::decay_t<F>;
    if constexpr (std::is_pointer_v<D>) {
      if (f == nullptr) return;
    } else if constexpr (requires(const D& d) { typename D::result_type; static_cast<bool>(d); }) {
      if (!static_cast<bool>(f)) return;  // an empty std::function
    }
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
      fn_ = [g = D(std::forward<F>(f))]() mutable -> std::any {
        g();
        return {};
      };
    } else {
      fn_ = [g = D(std::forward<F>(f))]() mutable -> std::any { return std::any(g()); };
    }
  }
  // True when a function is held.
  explicit operator bool() const { return static_cast<bool>(fn_); }
  // Calls the function; an empty value when none is held.
  std::any operator()() { return fn_ ? fn_() : std::any(); }

 private:
  std::move_only_function<std::any()> fn_;
};

class FutureResult;

// A plain function as a Task.
class funcWrapper final : public Task {
 public:
  explicit funcWrapper(TaskFunc f) : f_(std::move(f)) {}
  // The function's value, or nothing when there is no function.
  std::any Run() override { return f_(); }

 private:
  TaskFunc f_;
};

// A task whose value goes to a future.
class taskWrapper final : public Task {
 public:
  taskWrapper(TaskPtr t, std::shared_ptr<FutureResult> f) : t_(std::move(t)), f_(std::move(f)) {}
  // The task's value, or nothing when there is no task.
  std::any Run() override { return t_ ? t_->Run() : std::any(); }
  // The future that receives the value.
  const std::shared_ptr<FutureResult>& future() const { return f_; }

 private:
  TaskPtr t_;
  std::shared_ptr<FutureResult> f_;
};

// A task that does nothing; its id tells a dispatcher what to do ("closeQueue").
class signalTask final : public Task {
 public:
  explicit signalTask(std::string id) : id_(std::move(id)) {}
  std::any Run() override { return {}; }
  // The signal's id.
  const std::string& id() const { return id_; }

 private:
  std::string id_;
};

// The id of the signal that closes a pool's task queue.
inline constexpr const char* kCloseQueueSignal = "closeQueue";

// Runs one task on a worker: the value (or a captured failure) of a taskWrapper goes to its
// future; any other task's value is dropped and a failure escaping it is caught and dropped.
void runTask(Task& task) noexcept;

}  // namespace concurrent
