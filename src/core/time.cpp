/*
 * Turns instants and calendar dates into ISO text and back, and answers what time it is. A device
 * reading is the system clock plus a skew, or a fixed instant in place of both; clock_now asks for
 * the server-corrected time first and falls back to that reading. The two overrides are
 * process-wide atomics with relaxed access, so setting one gives no ordering with the other. Date
 * arithmetic runs on day counts in 400-year eras of 146097 days, with years that begin in March so
 * that a leap day comes last.
 */
#include "core/time.hpp"

#include <atomic>
#include <chrono>
#include <ctime>
#include <limits>

#include <fmt/format.h>

#include "core/server_clock.hpp"

namespace marvolt {

CivilDate civil_from_days(int64_t z) {
  z += 719468;  // shift the epoch to 0000-03-01
  // Integer division truncates towards zero, so a negative count is shifted first to round down: z
  // = -1 gives era -1 and day 146096 of it. Without the shift the day of era would be negative and
  // wrap when made unsigned.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<uint64_t>(z - era * 146097);                  // [0, 146096]
  // Takes the leap days out before dividing by 365. The last term matters on an era's final day:
  // 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000 would give 400.
  const uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);  // [0, 365], from 1 March
  // March to July is 153 days, and the pattern of month lengths then repeats. For 1970-01-01 doy
  // is 306, so mp is 10, the day is 306 - 306 + 1 = 1 and the month is 1.
  const uint64_t mp = (5 * doy + 2) / 153;                       // [0, 11], March = 0
  const auto d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close the year that began the March before, so they belong to the next
  // calendar year.
  return {y + (m <= 2 ? 1 : 0), m, d};
}

std::string format_utc_iso(int64_t unix_seconds, uint32_t nanos) {
  if (unix_seconds < 0) {
    unix_seconds = 0;
    nanos = 0;
  }
  const int64_t days = unix_seconds / 86400;
  const int64_t secs = unix_seconds % 86400;
  const CivilDate date = civil_from_days(days);
  // The nanos must stay below one second for the fraction to keep three digits; 42999999 prints as
  // 042.
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", date.year, date.month, date.day,
                     secs / 3600, (secs / 60) % 60, secs % 60, nanos / 1000000);
}

namespace {

// Nanoseconds since the epoch of the fixed instant; kNotFixed while the system clock serves.
constexpr int64_t kNotFixed = std::numeric_limits<int64_t>::min();
std::atomic<int64_t> fixed_clock{kNotFixed};
// Nanoseconds the device's own clock runs ahead of the system clock (a test's wrong clock).
std::atomic<int64_t> device_clock_skew{0};

// Takes exactly n ASCII digits, with no sign or space. On failure out may hold a partial number.
bool digits(std::string_view s, size_t at, size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2 ? 1 : 0;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<uint64_t>(y - era * 400);                          // [0, 399]
  // The day must be at least 1: this sum is unsigned, and day 0 of March would wrap round.
  const uint64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;           // from 1 March
  const uint64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;                     // [0, 146096]
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

std::chrono::system_clock::time_point device_clock_now() {
  // Loaded once, so the test and the conversion use the same value even if another thread changes
  // it in between.
  const int64_t fixed = fixed_clock.load(std::memory_order_relaxed);
  if (fixed == kNotFixed)
    return std::chrono::system_clock::now() +
           std::chrono::duration_cast<std::chrono::system_clock::duration>(
               std::chrono::nanoseconds(device_clock_skew.load(std::memory_order_relaxed)));
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(fixed)));
}

bool date_clock_is_fixed() { return fixed_clock.load(std::memory_order_relaxed) != kNotFixed; }

std::chrono::system_clock::time_point clock_now() {
  if (const auto corrected = server_clock::corrected_now()) return *corrected;
  return device_clock_now();
}

void set_fixed_clock(std::optional<std::chrono::system_clock::time_point> at) {
  fixed_clock.store(at ? std::chrono::duration_cast<std::chrono::nanoseconds>(at->time_since_epoch()).count()
                       : kNotFixed,
                    std::memory_order_relaxed);
}

void set_device_clock_skew(std::chrono::milliseconds skew) {
  device_clock_skew.store(std::chrono::duration_cast<std::chrono::nanoseconds>(skew).count(),
                          std::memory_order_relaxed);
}

CivilDate local_today() {
  const std::time_t t = std::chrono::system_clock::to_time_t(device_clock_now());
  std::tm tm{};
  // POSIX does not require localtime_r to read the zone settings itself, so they are refreshed
  // first.
  tzset();
  localtime_r(&t, &tm);
  return {tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday)};
}

std::optional<CivilDate> parse_civil_date(std::string_view s) {
  int y, m, d;
  if (s.size() != 10 || s[4] != '-' || s[7] != '-' || !digits(s, 0, 4, y) || !digits(s, 5, 2, m) ||
      !digits(s, 8, 2, d))
    return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(m)),
                                        std::chrono::day(static_cast<unsigned>(d))};
  // Checks the day against the month's length, leap years included: 2024-02-29 passes and
  // 2023-02-29 does not.
  if (!ymd.ok()) return std::nullopt;
  return CivilDate{y, static_cast<unsigned>(m), static_cast<unsigned>(d)};
}

std::optional<std::chrono::system_clock::time_point> parse_iso_instant(std::string_view s) {
  int y, mo, d, h, mi, sec;
  // The length test must come before the first s[...], since digits checks only its own range.
  if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || s[10] != 'T' || !digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) ||
      s[16] != ':' || !digits(s, 17, 2, sec))
    return std::nullopt;
  // Second 60 is let through for leap seconds and counts as the first second of the next minute.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  size_t at = 19;
  int64_t nanos = 0;
  if (at < s.size() && s[at] == '.') {
    ++at;
    int64_t scale = 100'000'000;
    const size_t first = at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
      // The first digit is worth 100 ms, so ".5" adds 500000000. After nine digits scale is 0 and
      // further ones add nothing.
      nanos += (s[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == first) return std::nullopt;
  }
  int64_t offset_minutes = 0;
  if (at + 1 == s.size() && s[at] == 'Z') {
    // UTC
  } else if (at + 6 == s.size() && (s[at] == '+' || s[at] == '-') && s[at + 3] == ':') {
    int oh, om;
    if (!digits(s, at + 1, 2, oh) || !digits(s, at + 4, 2, om) || oh > 23 || om > 59) return std::nullopt;
    offset_minutes = (s[at] == '+' ? 1 : -1) * (oh * 60 + om);
  } else {
    return std::nullopt;
  }
  // The offset is subtracted to reach UTC: 10:00+02:00 is 08:00Z.
  const int64_t secs = days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 +
                       h * 3600 + mi * 60 + sec - offset_minutes * 60;
  // The clock counts nanoseconds in 64 bits, about 292 years either side of 1970: an instant
  // beyond that (year 26 for 2026, say) is no instant of the clock, not one that wraps round.
  using Clock = std::chrono::system_clock;
  // The bounds stand a second inside the clock's range, so adding the fraction below cannot
  // overflow.
  constexpr int64_t kFirst = std::chrono::floor<std::chrono::seconds>(Clock::time_point::min()).time_since_epoch().count() + 1;
  constexpr int64_t kLast = std::chrono::floor<std::chrono::seconds>(Clock::time_point::max()).time_since_epoch().count() - 1;
  if (secs < kFirst || secs > kLast) return std::nullopt;
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(secs)) +
                           std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(nanos)));
}

std::string utc_now_iso() {
  // Formatted again only when the millisecond it shows has changed: bulk writers stamp many rows
  // within one.
  thread_local int64_t shown_ms = std::numeric_limits<int64_t>::min();
  thread_local std::string shown;
  const auto now = clock_now().time_since_epoch();
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  // Tests for a difference, not an increase, so a clock set back is formatted anew.
  if (ms != shown_ms || shown.empty()) {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now - secs);
    shown = format_utc_iso(secs.count(), static_cast<uint32_t>(nanos.count()));
    shown_ms = ms;
  }
  return shown;
}

}  // namespace marvolt
