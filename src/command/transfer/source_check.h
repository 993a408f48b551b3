#pragma once
// The test, with the settings' "checkSourceChange", that a cloud source did not change while it
// was read: the download's parts and single request, the copy's (server-side and cross-region)
// and the share download's all make it through checkSourceUnchanged, each with its own texts.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "assist/error.h"
#include "command/task/helpers.h"
#include "command/transfer/settings.h"

namespace command {

// What the test found of a source that is no longer the one read.
enum class SourceChange { kGone, kChanged };

// With settings.checkSourceChange, head() (a HEAD of the source) must find the source with the
// last-modified second lastModified: a 404 is text(kGone), another second text(kChanged), either
// setting abort (when given); any other failure of the HEAD counts as unchanged. Without the
// setting no request and no error.
assist::Status checkSourceUnchanged(const TransferSettings& settings,
                                    const std::function<assist::Result<MetaContext>()>& head, int64_t lastModified,
                                    std::atomic<int32_t>* abort, const std::function<std::string(SourceChange)>& text);

}  // namespace command
