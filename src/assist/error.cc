/*
 * Builds the shared nodes behind Error and walks their chain of causes to assemble the text or
 * look for a sentinel.
 */
#include "assist/error.h"

namespace assist {

Error::Error(const Sentinel& s) {
  auto n = std::make_shared<Node>();
  // Only the address is kept, so s must outlive every copy of this error.
  n->sentinel = &s;
  n->text = std::string(s.name);
  node_ = std::move(n);
}

Error Error::message(std::string text) {
  auto n = std::make_shared<Node>();
  n->text = std::move(text);
  return Error(std::move(n));
}

Error Error::payload(std::shared_ptr<const ErrorPayload> p) {
  auto n = std::make_shared<Node>();
  n->payload = std::move(p);
  return Error(std::move(n));
}

Error Error::wrap(std::string context, const Error& cause) {
  auto n = std::make_shared<Node>();
  n->text = std::move(context);
  // Copies just the handle and shares the cause's node, so chainIs and find still reach a sentinel
  // or payload below the context.
  n->cause = std::make_shared<const Error>(cause);
  return Error(std::move(n));
}

std::string Error::text() const {
  // A payload's text takes the place of the node's own.
  std::string own = node_->payload ? node_->payload->text() : node_->text;
  if (!node_->cause) return own;
  std::string inner = node_->cause->text();
  if (inner.empty()) return own;
  if (own.empty()) return inner;
  return own + ": " + inner;
}

bool Error::chainIs(const Sentinel& s) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->is(s)) return true;
  }
  return false;
}

}  // namespace assist
