#pragma once
// UTC time texts, the time stamps of time-range filters and the retry back-off sleep.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "assist/error.h"

namespace assist {

// The current time (UTC) from the process clock.
std::chrono::system_clock::time_point GetUtcNow();
// t in UTC formatted with a strftime layout ("%Y-%m-%dT%H:%M:%SZ").
std::string FormatUtc(std::chrono::system_clock::time_point t, std::string_view layout);
// The current UTC time formatted with a strftime layout.
std::string FormatUtcNow(std::string_view layout);
// Unix seconds of a time-range stamp YYYYMMDDhhmmss (UTC; a shorter text is completed from
// "00000101000000"); def for "*"; a malformed text or an impossible date is an error.
Result<int64_t> Str2Timestamp(std::string_view text, int64_t def);
// Sleeps a random (count + 2) * [0, 1) seconds, at most 10 s, through the process clock.
// count is the number of retries made so far. Safe from any thread.
void SleepByCount(int count);

}  // namespace assist
