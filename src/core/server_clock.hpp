// How far the product server's clock is from this device's own, as the device last measured it,
// so that the times its rows and changes carry are the server's time whatever its own clock says:
// the server keeps the latest change of a row by those times, and a device whose clock runs
// hours ahead, or was put back, must not decide which of the user's edits that is.
//
// A reading comes from a reply whose time was taken between the request's departure and the
// reply's arrival: the sign-in's `server_timestamp` (to the millisecond when it has them) and the
// `Date` header (whole seconds) of the sync cycle's push and pull replies, which no cache serves.
// Other replies are not read: a cached copy (the catalogue, the media hosts) carries the time it
// was first made. A reading corrects only what it can tell: the correction in force stays while
// the reading allows it, the device's own clock is taken again when the reading allows that (a
// correct clock is never made worse), and otherwise the correction is the middle of what the
// reading allows, within half the round trip and half the reading's grain.
//
// Once the device has measured, the date clock (`clock_now`, core/time) reads the server's time
// carried forward on the boot clock (CLOCK_BOOTTIME, which counts suspended time and is never
// set), so that the device's own clock set forward or back afterwards moves no stamp. Before the
// first reading, on a server that tells no time, and while a test fixes the date, it reads the
// device's own clock.
//
// The correction is kept in `configuracion_local` under SERVER_CLOCK_KEY (sync/clock_keeping),
// so that the next start begins corrected: within the same boot it is carried on the boot clock
// as it was, so a clock set right while the program was closed is followed; after a reboot it is
// taken as the same offset from the device's clock, which the first sync measures again.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace marvolt::server_clock {

using Clock = std::chrono::system_clock;

inline constexpr const char* SERVER_CLOCK_KEY = "server_clock";

// What the server's clock read, how finely (a second for a Date header), and what the device's
// own clock (`device_clock_now`) read when the request left and when its reply arrived.
struct Reading {
  Clock::time_point server;
  std::chrono::milliseconds grain{1000};
  Clock::time_point sent;
  Clock::time_point received;
};

// The offsets (server minus device) a reading allows: the server's time was taken at some
// instant between the departure and the arrival, at or after what it read and within its grain.
struct Allowed {
  std::chrono::milliseconds low;
  std::chrono::milliseconds high;
};
Allowed allowed_by(const Reading& reading);

// The offset to go by after a reading: the one in force when the reading allows it; none (the
// device's own clock) when it allows that; else the middle of what it allows.
std::chrono::milliseconds offset_after(const Allowed& allowed, std::chrono::milliseconds in_force);

// A Date header's instant, in the form servers send ("Sun, 06 Nov 2022 08:49:37 GMT"); none
// for any other text.
std::optional<Clock::time_point> parse_http_date(std::string_view text);

// Takes a reading into the correction; answers whether the correction moved. Nothing is taken
// while a test fixes the date.
bool take(const Reading& reading);
// The same from a Date header's text or an ISO stamp ("2026-03-01T09:05:07.042Z", a second's
// grain without milliseconds); a text that reads as neither is no reading and changes nothing.
bool take_http_date(std::string_view date, Clock::time_point sent, Clock::time_point received);
bool take_stamp(std::string_view stamp, Clock::time_point sent, Clock::time_point received);

// The server's time now by the correction; none before any reading (and while a test fixes the
// date).
std::optional<Clock::time_point> corrected_now();
// The correction in force, server minus device; none before any reading.
std::optional<std::chrono::milliseconds> offset();
// Counts the changes of the correction, so that its keeper writes it only when it moved.
uint64_t generation();

// The correction as kept in `configuracion_local`; none before any reading.
std::optional<std::string> record();
// Takes back a correction kept by an earlier start; false (and no change) for a text that does
// not read as one.
bool restore(std::string_view record);
// Back to the device's own clock, as before any reading (tests).
void reset();

}  // namespace marvolt::server_clock
