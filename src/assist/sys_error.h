#pragma once
// The error of a failed system call, keeping errno so callers can tell "does not exist" apart.

#include <string>

#include "assist/error.h"

namespace assist {

// Payload of a failed system call; text "op path: reason".
struct SysError final : ErrorPayload {
  std::string op;
  std::string path;
  int code = 0;
  std::string text() const override;
};

// An error for the failed call op on path with errno value code.
Error sysError(std::string op, std::string path, int code);
// The errno value carried by err or one of its causes, or 0.
int errnoOf(const Error& err);
// True when err says the path does not exist (ENOENT).
bool isNotExist(const Error& err);

}  // namespace assist
