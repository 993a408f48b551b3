/*
 * Formats UTC times, parses time stamps and computes retry delays. Current time and sleeping both
 * go through clock(), so replacing that clock affects them together. Parsing completes a short
 * stamp, checks its fields in order and counts days by arithmetic, independent of the local time
 * zone. The delays draw from one random engine shared by all threads under a mutex.
 */
#include "assist/time_util.h"

#include <ctime>
#include <mutex>
#include <random>

#include "assist/clock.h"
#include "assist/strings.h"

namespace assist {
namespace {

// Supplies the missing tail by position: "2024" takes the fill from index 4 on and becomes
// "20240101000000".
constexpr std::string_view kStampFill = "00000101000000";

bool isLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// Days from 1970-01-01 to y-m-d in the proleptic Gregorian calendar (year 0 included).
int64_t daysFromCivil(int64_t y, int m, int d) {
  // January and February count as the end of the previous year, which puts the leap day last and
  // keeps the month formula regular.
  y -= m <= 2 ? 1 : 0;
  // Rounds down for negative years too, so that yoe stays within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01 the shifted year is 1969, era 4 and doe 135080; 4 * 146097 + 135080 - 719468
  // gives 0.
  return era * 146097 + doe - 719468;
}

// The number of the `width` digits of s at `at`, or -1 when one is not a digit.
int digits(std::string_view s, size_t at, size_t width) {
  int v = 0;
  for (size_t i = at; i < at + width; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

Error stampError(std::string_view text, const char* why) {
  return Error::message("parsing time \"" + std::string(text) + "\": " + why);
}

std::mutex randomMutex;

double uniformUnit() {
  static std::mt19937_64 engine{std::random_device{}()};
  // Drawing a number changes the engine's state, so calls from several threads must take turns.
  std::lock_guard<std::mutex> lock(randomMutex);
  return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
}

}  // namespace

std::chrono::system_clock::time_point GetUtcNow() { return clock().now(); }

std::string FormatUtc(std::chrono::system_clock::time_point t, std::string_view layout) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm parts{};
  gmtime_r(&secs, &parts);
  std::string fmt(layout);
  // strftime gives 0 both for "too small" and for an empty result; grow a few times, then stop.
  for (size_t size = 64 + fmt.size() * 4; size <= 65536; size *= 4) {
    std::string out(size, '\0');
    size_t n = std::strftime(out.data(), out.size(), fmt.c_str(), &parts);
    if (n > 0 || fmt.empty()) {
      out.resize(n);
      return out;
    }
  }
  return std::string();
}

std::string FormatUtcNow(std::string_view layout) { return FormatUtc(GetUtcNow(), layout); }

Result<int64_t> Str2Timestamp(std::string_view text, int64_t def) {
  std::string_view t = TrimSpace(text);
  if (t == "*") return def;
  std::string stamp(t);
  if (stamp.size() < kStampFill.size()) stamp.append(kStampFill.substr(stamp.size()));
  // Past this test the stamp has exactly 14 characters, which keeps the fixed offsets below within
  // bounds.
  if (stamp.size() != kStampFill.size()) return fail(stampError(t, "extra text or wrong length"));
  int year = digits(stamp, 0, 4);
  int month = digits(stamp, 4, 2);
  int day = digits(stamp, 6, 2);
  int hour = digits(stamp, 8, 2);
  int minute = digits(stamp, 10, 2);
  int second = digits(stamp, 12, 2);
  if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) {
    return fail(stampError(t, "not a number"));
  }
  if (month < 1 || month > 12) return fail(stampError(t, "month out of range"));
  // The month must be checked first, because daysInMonth uses it as a table index.
  if (day < 1 || day > daysInMonth(year, month)) return fail(stampError(t, "day out of range"));
  if (hour > 23) return fail(stampError(t, "hour out of range"));
  if (minute > 59) return fail(stampError(t, "minute out of range"));
  if (second > 59) return fail(stampError(t, "second out of range"));
  return daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

std::chrono::nanoseconds backoffDelay(int count) {
  // The sum is made in double, so a large count cannot overflow an int. Count 3 with a draw of 0.5
  // gives 2.5 seconds; the cap of 10 can matter from count 9 on.
  double seconds = (static_cast<double>(count) + 2.0) * uniformUnit();
  if (seconds <= 0) return std::chrono::nanoseconds(0);
  if (seconds > 10) seconds = 10;
  return std::chrono::nanoseconds(static_cast<int64_t>(seconds * 1e9));
}

void SleepByCount(int count) {
  auto delay = backoffDelay(count);
  if (delay.count() > 0) clock().sleepFor(delay);
}

}  // namespace assist
