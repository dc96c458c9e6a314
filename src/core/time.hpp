// Timestamps as every stored row and synced record carries them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// Days since 1970-01-01 of a proleptic Gregorian date. Out-of-range days are not normalised
// away: 31 April counts as 1 May.
int64_t days_from_civil(int64_t year, unsigned month, unsigned day);

// The clock for the times rows and changes carry: the server's time as this device last measured
// it (core/server_clock), or the device's own clock before any measure, unless a test has fixed
// the date. Time that passes (token expiry, throttles, waits) reads runtime's clock instead, so a
// fixed date never makes a fresh token look expired.
std::chrono::system_clock::time_point clock_now();

// The device's own clock: the system clock (run ahead or behind by a test's skew), or the date a
// test fixed. What the user's desktop shows, and what a reading of the server's time is measured
// against.
std::chrono::system_clock::time_point device_clock_now();

// Whether a test has fixed the date (set_fixed_clock): the date clock then reads it, uncorrected.
bool date_clock_is_fixed();

// Today's calendar date in the local time zone (the one SQLite's 'localtime' uses), by the
// device's own clock: the day the user's desktop shows. A date is no change time and decides no
// write between devices, and a clock kept right for its zone by hand (a wrong zone set against a
// wrong clock) would move the day away from the desktop's if it were corrected.
CivilDate local_today();

// A calendar date written "YYYY-MM-DD" as the whole text, on a day the calendar has (no 30
// February); nothing otherwise.
std::optional<CivilDate> parse_civil_date(std::string_view text);

// Reads "YYYY-MM-DDTHH:MM:SS[.fff]Z" (or with a "+HH:MM"/"-HH:MM" offset) as an instant.
std::optional<std::chrono::system_clock::time_point> parse_iso_instant(std::string_view text);

// Fixes the clock at an instant (tests only; the program's entry sets it only in a build with
// test hooks); none gives the system clock back.
void set_fixed_clock(std::optional<std::chrono::system_clock::time_point> at);

// Runs the device's own clock this far ahead of the system clock (behind when negative), as a
// device whose clock is wrong (tests only, as set_fixed_clock).
void set_device_clock_skew(std::chrono::milliseconds skew);

}  // namespace marvolt
