#pragma once
// The one error type of the program. An Error is a sentinel (one of the exit-code values,
// recognised only by identity), a plain message, or a typed payload such as the storage
// service's error; any of them may wrap a cause with context. Copies share the same node, so
// copying an error is cheap and keeps identity.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>

namespace assist {

// A distinct error value whose text is its name; compared by address, never by text.
struct Sentinel {
  std::string_view name;
};

// Base of typed error payloads (the storage client's FyrError derives from it).
class ErrorPayload {
 public:
  virtual ~ErrorPayload() = default;
  // The error's text as the user sees it.
  virtual std::string text() const = 0;
};

class Error {
 public:
  // An error that is exactly the given sentinel.
  Error(const Sentinel& s);  // NOLINT: implicit by design, `return InvalidArgsError;`
  // A plain message error.
  static Error message(std::string text);
  // A typed payload error.
  static Error payload(std::shared_ptr<const ErrorPayload> p);
  // `context` in front of `cause`: text "context: cause text" (context only when cause text is empty).
  static Error wrap(std::string context, const Error& cause);

  // The error's full text.
  std::string text() const;
  // True when this error is the sentinel itself (a wrapping error is not).
  bool is(const Sentinel& s) const { return node_->sentinel == &s; }
  // The sentinel, or nullptr.
  const Sentinel* sentinel() const { return node_->sentinel; }
  // The wrapped cause, or nullptr.
  const Error* cause() const { return node_->cause.get(); }
  // The first payload of type T along the chain (this error first), or nullptr.
  template <class T>
  const T* find() const {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
      if (auto* p = dynamic_cast<const T*>(e->node_->payload.get())) return p;
    }
    return nullptr;
  }
  // True when this error or any cause is the sentinel.
  bool chainIs(const Sentinel& s) const;

 private:
  struct Node {
    const Sentinel* sentinel = nullptr;
    std::string text;
    std::shared_ptr<const ErrorPayload> payload;
    std::shared_ptr<const Error> cause;
  };
  explicit Error(std::shared_ptr<const Node> n) : node_(std::move(n)) {}
  std::shared_ptr<const Node> node_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// Shorthands for returning failures.
inline std::unexpected<Error> fail(const Error& e) { return std::unexpected<Error>(e); }
inline std::unexpected<Error> fail(std::string text) { return std::unexpected<Error>(Error::message(std::move(text))); }

}  // namespace assist
