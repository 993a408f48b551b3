/*
 * Keeps one process-wide flavour string without a lock, so it must be set before other threads
 * read it.
 */
#include "assist/flavour.h"

namespace assist {
namespace {

std::string& flavour() {
  static std::string value = "vyx";
  return value;
}

}  // namespace

void SetCloudType(std::string_view value) {
  if (!value.empty()) flavour() = std::string(value);
}

bool IsVyx() { return flavour() == "vyx"; }

const std::string& buildFlavour() { return flavour(); }

}  // namespace assist
