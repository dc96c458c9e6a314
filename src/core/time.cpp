#include "core/time.hpp"

#include <chrono>

#include <fmt/format.h>

namespace marvolt {

CivilDate civil_from_days(int64_t z) {
  z += 719468;  // shift the epoch to 0000-03-01
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<uint64_t>(z - era * 146097);                  // [0, 146096]
  const uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);  // [0, 365], from 1 March
  const uint64_t mp = (5 * doy + 2) / 153;                       // [0, 11], March = 0
  const auto d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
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
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", date.year, date.month, date.day,
                     secs / 3600, (secs / 60) % 60, secs % 60, nanos / 1000000);
}

std::string utc_now_iso() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now - secs);
  return format_utc_iso(secs.count(), static_cast<uint32_t>(nanos.count()));
}

}  // namespace marvolt
