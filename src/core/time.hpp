// Timestamps as every stored row and synced record carries them.
#pragma once

#include <cstdint>
#include <string>

namespace marvolt {

// Now, as "2024-03-01T09:05:07.042Z": UTC, milliseconds truncated, 24 characters.
std::string utc_now_iso();

// The same form for a reading given as seconds and nanoseconds since the Unix epoch. Readings
// before the epoch are written as the epoch itself.
std::string format_utc_iso(int64_t unix_seconds, uint32_t nanos);

// Proleptic Gregorian date of a count of days since 1970-01-01.
struct CivilDate {
  int64_t year;
  unsigned month;  // 1..12
  unsigned day;    // 1..31
};
CivilDate civil_from_days(int64_t days);

}  // namespace marvolt
