/*
 * Carries errno inside an Error as a payload, so callers can test the number rather than the
 * wording, which is built when text() is called.
 */
#include "assist/sys_error.h"

#include <cerrno>
#include <cstring>
#include <memory>

namespace assist {

std::string SysError::text() const {
  char buf[128];
  std::string reason = strerror_r(code, buf, sizeof buf);  // GNU form: thread-safe, returns the text
  // With neither op nor path there is nothing to put before the colon.
  if (op.empty() && path.empty()) return reason;
  return op + (path.empty() ? "" : " " + path) + ": " + reason;
}

Error sysError(std::string op, std::string path, int code) {
  auto p = std::make_shared<SysError>();
  p->op = std::move(op);
  p->path = std::move(path);
  p->code = code;
  return Error::payload(std::move(p));
}

int errnoOf(const Error& err) {
  const SysError* p = err.find<SysError>();
  return p != nullptr ? p->code : 0;
}

bool isNotExist(const Error& err) { return errnoOf(err) == ENOENT; }

}  // namespace assist
