/*
 * Asks for the source's current state through the caller's head function and turns a vanished or
 * altered source into an error.
 */
#include "command/transfer/source_check.h"

#include "command/transfer/shared.h"
#include "fyr/error.h"

namespace command {

assist::Status checkSourceUnchanged(const TransferSettings& settings,
                                    const std::function<assist::Result<MetaContext>()>& head, int64_t lastModified,
                                    std::atomic<int32_t>* abort, const std::function<std::string(SourceChange)>& text) {
  if (!settings.checkSourceChange) return {};
  auto meta = head();
  if (!meta) {
    const auto* fe = meta.error().find<fyr::FyrError>();
    if (fe == nullptr || fe->StatusCode != 404) return {};
    // The flag is shared with the other part tasks, so they can learn of the change too.
    setFlagOnce(abort);
    return assist::fail(text(SourceChange::kGone));
  }
  // The caller's value must be in whole seconds as well, or equal times would differ.
  if (unixSeconds(meta->LastModified) != lastModified) {
    setFlagOnce(abort);
    return assist::fail(text(SourceChange::kChanged));
  }
  return {};
}

}  // namespace command
