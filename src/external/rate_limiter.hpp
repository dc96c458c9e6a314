// Request throttles for the outside music services, and the GET that waits out their
// "slow down" answers.
//
// Each service has one throttle for the whole process (`process_limiters`), so however many
// imports, link passes or analyses run at once, together they stay within the service's
// budget. A throttle hands out reservations: a caller takes the next free slot (one interval
// after the last one handed out) under a short lock and sleeps, unlocked, until it comes round.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "http/transport.hpp"
#include "runtime/clock.hpp"

namespace marvolt::external {

inline constexpr const char* kLogTarget = "marvolt_lib::http::external_apis";

class RateLimiter {
 public:
  // `requests_per_second` must be positive and finite. The first request goes at once.
  explicit RateLimiter(double requests_per_second,
                       std::shared_ptr<const runtime::Clock> clock = runtime::system_clock());
  RateLimiter(const RateLimiter&) = delete;
  RateLimiter& operator=(const RateLimiter&) = delete;

  // Returns when the caller may send; gives the instant its request was released at.
  runtime::Clock::time_point wait() const;

  std::chrono::nanoseconds min_interval() const { return min_interval_; }
  const runtime::Clock& clock() const { return *clock_; }

 private:
  std::shared_ptr<const runtime::Clock> clock_;
  std::chrono::nanoseconds min_interval_;
  mutable std::mutex mutex_;
  mutable runtime::Clock::time_point last_request_;
};

// One throttle per service: AcoustID 3/s, MusicBrainz with the Cover Art Archive 1/s,
// Spotify 0.5/s, Apple Music 10/s.
struct ServiceLimiters {
  explicit ServiceLimiters(std::shared_ptr<const runtime::Clock> clock = runtime::system_clock());
  RateLimiter acoustid;
  RateLimiter musicbrainz;  // the Cover Art Archive shares it
  RateLimiter spotify;
  RateLimiter apple_music;
};

// The throttles every run of the process shares.
ServiceLimiters& process_limiters();

// A "Retry-After" value as whole seconds: tab or visible ASCII only, an unsigned decimal with
// at most one leading "+". None for anything else (a date, a fraction, a blank, an overflow).
std::optional<uint64_t> parse_retry_after(std::string_view value);

// Retry-After waits at or above this are a ban, not a pause.
inline constexpr uint64_t kRetryAfterBanSeconds = 121;

// GET of a complete URL through the throttle, at most three attempts. A 429 or 503 waits its
// Retry-After (10 s when unreadable) and tries again; 121 s or more fails at once. Any other
// reply comes back unread. Network "Request failed: {}", "Rate limit ban on {}: Retry-After is
// {}s. Try again later.", "Rate limited after 3 retries: {}".
Result<http::Response> rate_limited_get(const http::Client& client, const RateLimiter& limiter,
                                        const std::string& url);

}  // namespace marvolt::external
