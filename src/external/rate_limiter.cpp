/*
 * Spaces out requests to the outside services and repeats a GET that was told to slow down. A
 * RateLimiter has one piece of changing state, the last slot handed out, guarded by its mutex;
 * wait() moves it forward and then sleeps. rate_limited_get takes a slot before each attempt, so a
 * retry is throttled too, on top of its Retry-After pause.
 */
#include "external/rate_limiter.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "core/fatal.hpp"
#include "log/log.hpp"

namespace marvolt::external {

namespace {

constexpr uint64_t kDefaultRetryAfterSeconds = 10;
constexpr int kMaxAttempts = 3;

std::chrono::nanoseconds interval_of(double requests_per_second) {
  // Written as a negated comparison so that NaN, for which > is false, is refused too. A rate of
  // 0.5 gives 2,000,000,000 ns between slots.
  if (!(requests_per_second > 0) || !std::isfinite(requests_per_second))
    fatal("rate limiter", fmt::format("invalid rate {}", requests_per_second));
  return std::chrono::nanoseconds(std::llround(1e9 / requests_per_second));
}

}  // namespace

// last_request_ reads clock_, which works because members are initialized in the order the class
// declares them, clock_ first. Ten seconds back is more than the longest interval in
// ServiceLimiters, 2 s, so the first wait there has no pause.
RateLimiter::RateLimiter(double requests_per_second, std::shared_ptr<const runtime::Clock> clock)
    : clock_(std::move(clock)),
      min_interval_(interval_of(requests_per_second)),
      last_request_(clock_->now() - std::chrono::seconds(10)) {}

runtime::Clock::time_point RateLimiter::wait() const {
  runtime::Clock::time_point slot;
  std::chrono::nanoseconds pause{0};
  {
    std::lock_guard lock(mutex_);
    const auto now = clock_->now();
    // The next free slot: one interval after the last reservation, even when that one still
    // lies ahead (an overlapping caller queues behind it instead of going at the same time).
    slot = std::max(now, last_request_ + min_interval_);
    pause = slot - now;
    // Stored before the sleep, so it can lie in the future. Three callers arriving together at
    // second 0 on an idle 1/s limiter get the slots 0, 1 and 2 s.
    last_request_ = slot;
  }
  clock_->sleep_for(pause);
  return slot;
}

ServiceLimiters::ServiceLimiters(std::shared_ptr<const runtime::Clock> clock)
    : acoustid(3.0, clock), musicbrainz(1.0, clock), spotify(0.5, clock), apple_music(10.0, clock) {}

ServiceLimiters& process_limiters() {
  static ServiceLimiters limiters;
  return limiters;
}

std::optional<uint64_t> parse_retry_after(std::string_view value) {
  for (const char c : value)
    if (c != '\t' && (c < 32 || c > 126)) return std::nullopt;
  // from_chars takes no leading +, so one is dropped here; in "++5" the second one still makes the
  // parse fail.
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  uint64_t seconds = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  // The end test refuses leftovers: "1.5" stops at the dot and gives none.
  if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return seconds;
}

Result<http::Response> rate_limited_get(const http::Client& client, const RateLimiter& limiter,
                                        const std::string& url) {
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    limiter.wait();
    http::Request request;
    request.url = url;
    auto sent = client.send(std::move(request));
    if (!sent) return fail(AppError::network(fmt::format("Request failed: {}", sent.error().text)));
    if (sent->status != 429 && sent->status != 503) return std::move(*sent);
    const uint64_t seconds = parse_retry_after(sent->header("Retry-After")).value_or(kDefaultRetryAfterSeconds);
    if (seconds >= kRetryAfterBanSeconds)
      return fail(AppError::network(
          fmt::format("Rate limit ban on {}: Retry-After is {}s. Try again later.", url, seconds)));
    MV_WARN(kLogTarget, "Rate limited — waiting before retry", log::kv("attempt", attempt),
            log::kv("retry_after", seconds), log::text("status", http::status_text(sent->status)),
            log::kv("url", url));
    limiter.clock().sleep_for(std::chrono::seconds(seconds));
  }
  return fail(AppError::network(fmt::format("Rate limited after 3 retries: {}", url)));
}

}  // namespace marvolt::external
