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
// The retry back-off of every layer (the storage client, its metadata provider, the transfer
// engines): (count + 2) * r seconds for r uniform in [0, 1) from the process's one random
// source, at most 10 s. count is the number of retries made so far. Safe from any thread.
std::chrono::nanoseconds backoffDelay(int count);
// Sleeps backoffDelay(count) through the process clock (tests make it instant).
void SleepByCount(int count);

}  // namespace assist
