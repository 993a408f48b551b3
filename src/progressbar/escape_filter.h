#pragma once
// The bar's plain writer: passes bytes on to another writer without escape sequences (ESC "["
// up to and including the next letter or "@", and ESC with any other single character).
// A sequence split across writes is still removed.

#include <memory>
#include <span>

#include "assist/io.h"

namespace progressbar {

class EscapeFilterWriter final : public assist::Writer {
 public:
  // A filter in front of out.
  explicit EscapeFilterWriter(std::shared_ptr<assist::Writer> out) : out_(std::move(out)) {}
  // Writes data without its escape sequences.
  assist::Status write(std::span<const char> data) override;

 private:
  enum class Mode { plain, escape, control };
  std::shared_ptr<assist::Writer> out_;
  Mode mode_ = Mode::plain;
};

}  // namespace progressbar
