#pragma once
// The sizes that bound how a transfer cuts an object into parts, shared by the engines' part
// plans and by the command that reads the configured defaults.

#include <cstdint>

namespace command {

// The largest part a multipart transfer uses (5 GiB).
inline constexpr int64_t kMaxPartSize = 5368709120;
// The part size used when the configured default cannot be read (9 MiB).
inline constexpr int64_t kFallbackPartSize = 9437184;
// The threshold used when the configured default cannot be read (50 MiB).
inline constexpr int64_t kFallbackBigfileThreshold = 52428800;

}  // namespace command
