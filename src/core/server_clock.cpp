#include "core/server_clock.hpp"

#include <atomic>
#include <ctime>
#include <fstream>
#include <limits>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/time.hpp"

namespace marvolt::server_clock {

namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// The server's time minus the boot clock, in nanoseconds; kUnmeasuredAnchor before any reading.
constexpr int64_t kUnmeasuredAnchor = std::numeric_limits<int64_t>::min();
std::atomic<int64_t> boot_anchor{kUnmeasuredAnchor};
std::atomic<uint64_t> anchor_changes{0};
// Readings are taken one at a time: each compares with the correction in force.
std::mutex taking_reading;

int64_t boot_clock_ns() {
  timespec ts{};
  if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0) clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

int64_t ns_since_epoch(Clock::time_point t) {
  return std::chrono::duration_cast<nanoseconds>(t.time_since_epoch()).count();
}

// The device's own clock minus the boot clock: how the device's clock reads on the boot clock.
int64_t device_anchor_ns() { return ns_since_epoch(device_clock_now()) - boot_clock_ns(); }

// This boot of the machine, as the kernel names it; empty where it cannot be read.
const std::string& this_boot() {
  static const std::string id = [] {
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string line;
    std::getline(in, line);
    return line;
  }();
  return id;
}

milliseconds whole_ms(int64_t ns) { return std::chrono::floor<milliseconds>(nanoseconds(ns)); }

}  // namespace

Allowed allowed_by(const Reading& r) {
  // The server read its clock at some instant between the two, and its true time then was at or
  // after what it read, within its grain. Rounded outward, so that the bounds hold.
  return {std::chrono::floor<milliseconds>(r.server - r.received),
          std::chrono::ceil<milliseconds>(r.server + r.grain - r.sent)};
}

milliseconds offset_after(const Allowed& allowed, milliseconds in_force) {
  const auto allows = [&](milliseconds o) { return allowed.low <= o && o <= allowed.high; };
  if (allows(in_force)) return in_force;
  if (allows(milliseconds(0))) return milliseconds(0);
  return allowed.low + (allowed.high - allowed.low) / 2;
}

std::optional<Clock::time_point> parse_http_date(std::string_view s) {
  // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT".
  static constexpr std::string_view kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (s.size() != 29 || s.substr(3, 2) != ", " || s[7] != ' ' || s[11] != ' ' || s[16] != ' ' || s[19] != ':' ||
      s[22] != ':' || s.substr(25) != " GMT")
    return std::nullopt;
  bool day_name = false;
  for (std::string_view d : kDays) day_name = day_name || s.substr(0, 3) == d;
  unsigned month = 0;
  for (unsigned i = 0; i < 12; ++i)
    if (s.substr(8, 3) == kMonths[i]) month = i + 1;
  if (!day_name || month == 0) return std::nullopt;
  const auto number = [&](size_t at, size_t n) -> std::optional<int> {
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  const auto day = number(5, 2), year = number(12, 4), hour = number(17, 2), minute = number(20, 2),
             second = number(23, 2);
  if (!day || !year || !hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year(*year), std::chrono::month(month),
                                        std::chrono::day(static_cast<unsigned>(*day))};
  if (!ymd.ok()) return std::nullopt;
  const int64_t secs = days_from_civil(*year, month, static_cast<unsigned>(*day)) * 86400 + *hour * 3600 +
                       *minute * 60 + *second;
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(secs)));
}

bool take(const Reading& reading) {
  if (date_clock_is_fixed()) return false;
  const Allowed allowed = allowed_by(reading);
  std::lock_guard lock(taking_reading);
  const int64_t device = device_anchor_ns();
  const int64_t anchor = boot_anchor.load(std::memory_order_acquire);
  const bool measured = anchor != kUnmeasuredAnchor;
  const milliseconds in_force = measured ? whole_ms(anchor - device) : milliseconds(0);
  const milliseconds next = offset_after(allowed, in_force);
  if (measured && next == in_force) return false;
  boot_anchor.store(device + std::chrono::duration_cast<nanoseconds>(next).count(), std::memory_order_release);
  anchor_changes.fetch_add(1, std::memory_order_acq_rel);
  return true;
}

bool take_http_date(std::string_view date, Clock::time_point sent, Clock::time_point received) {
  const auto server = parse_http_date(date);
  if (!server) return false;
  return take(Reading{*server, milliseconds(1000), sent, received});
}

bool take_stamp(std::string_view stamp, Clock::time_point sent, Clock::time_point received) {
  const auto server = parse_iso_instant(stamp);
  if (!server) return false;
  // The grain is that of the digits the stamp gives after its seconds.
  milliseconds grain(1000);
  if (const size_t dot = stamp.find('.', 19); dot == 19) {
    size_t digits = 0;
    while (dot + 1 + digits < stamp.size() && stamp[dot + 1 + digits] >= '0' && stamp[dot + 1 + digits] <= '9')
      ++digits;
    grain = digits >= 3 ? milliseconds(1) : digits == 2 ? milliseconds(10) : milliseconds(100);
  }
  return take(Reading{*server, grain, sent, received});
}

std::optional<Clock::time_point> corrected_now() {
  if (date_clock_is_fixed()) return std::nullopt;
  const int64_t anchor = boot_anchor.load(std::memory_order_acquire);
  if (anchor == kUnmeasuredAnchor) return std::nullopt;
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(nanoseconds(boot_clock_ns() + anchor)));
}

std::optional<milliseconds> offset() {
  const int64_t anchor = boot_anchor.load(std::memory_order_acquire);
  if (anchor == kUnmeasuredAnchor) return std::nullopt;
  return whole_ms(anchor - device_anchor_ns());
}

uint64_t generation() { return anchor_changes.load(std::memory_order_acquire); }

std::optional<std::string> record() {
  const int64_t anchor = boot_anchor.load(std::memory_order_acquire);
  if (anchor == kUnmeasuredAnchor) return std::nullopt;
  nlohmann::json kept = nlohmann::json::object();
  kept["boot_anchor_ms"] = whole_ms(anchor).count();
  kept["boot_id"] = this_boot();
  kept["offset_ms"] = whole_ms(anchor - device_anchor_ns()).count();
  return kept.dump();
}

bool restore(std::string_view text) {
  const nlohmann::json kept = nlohmann::json::parse(text, nullptr, false);
  if (!kept.is_object()) return false;
  const auto integer = [&](const char* key) -> std::optional<int64_t> {
    const auto it = kept.find(key);
    if (it == kept.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<int64_t>();
  };
  const auto anchor_ms = integer("boot_anchor_ms"), offset_ms = integer("offset_ms");
  const auto boot = kept.find("boot_id");
  if (!anchor_ms || !offset_ms || boot == kept.end() || !boot->is_string()) return false;
  // An offset beyond a century, or an anchor beyond two from 1970, measures no clock (and would
  // not fit the clock's nanoseconds).
  constexpr int64_t kCenturyMs = int64_t{100} * 366 * 86'400'000;
  if (*offset_ms < -kCenturyMs || *offset_ms > kCenturyMs || *anchor_ms < -2 * kCenturyMs ||
      *anchor_ms > 2 * kCenturyMs)
    return false;
  std::lock_guard lock(taking_reading);
  // On the boot it was measured in, the boot clock carries it as it was, across any setting of
  // the device's clock since; after a reboot it is the same offset from the device's clock.
  const bool same_boot = !this_boot().empty() && boot->get<std::string>() == this_boot();
  const int64_t anchor = same_boot ? *anchor_ms * 1'000'000 : device_anchor_ns() + *offset_ms * 1'000'000;
  boot_anchor.store(anchor, std::memory_order_release);
  return true;
}

void reset() {
  std::lock_guard lock(taking_reading);
  boot_anchor.store(kUnmeasuredAnchor, std::memory_order_release);
  anchor_changes.fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace marvolt::server_clock
