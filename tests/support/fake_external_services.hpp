// The outside music services on one loopback server, under path prefixes of their own, and a
// virtual clock for their throttles: a sleep moves the clock on at once, so pacing and
// Retry-After waits are checked without waiting.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "external/external_client.hpp"
#include "external/rate_limiter.hpp"
#include "runtime/clock.hpp"
#include "support/fake_server.hpp"

namespace marvolt::testing {

// Prefixes of each service on the fake server; the base address is the origin plus prefix.
inline constexpr const char* kFakeMusicBrainz = "/ws/2";
inline constexpr const char* kFakeCoverArt = "/caa";
inline constexpr const char* kFakeSpotify = "/spotify/v1";
inline constexpr const char* kFakeAppleMusic = "/apple/v1";

// A clock that moves only when it is asked to sleep or to advance; both its monotonic and its
// wall reading move together.
class VirtualClock final : public runtime::Clock {
 public:
  std::chrono::system_clock::time_point wall_now() const override;
  time_point now() const override;
  void sleep_for(std::chrono::nanoseconds duration) const override;
  // Moves the clock on without counting a sleep (work that took time).
  void advance(std::chrono::nanoseconds duration);
  // Every sleep asked for, in order.
  std::vector<std::chrono::nanoseconds> sleeps() const;
  // Seconds since the clock's start.
  double seconds() const;

 private:
  mutable std::mutex mutex_;
  mutable std::chrono::nanoseconds offset_{0};
  mutable std::vector<std::chrono::nanoseconds> sleeps_;
  time_point start_ = std::chrono::steady_clock::now();
  std::chrono::system_clock::time_point wall_start_ = std::chrono::system_clock::now();
};

// A VirtualClock in place of the process's clock until the end of the scope.
class ScopedVirtualClock {
 public:
  ScopedVirtualClock() { runtime::set_clock(clock_); }
  ~ScopedVirtualClock() { runtime::set_clock(nullptr); }
  ScopedVirtualClock(const ScopedVirtualClock&) = delete;
  ScopedVirtualClock& operator=(const ScopedVirtualClock&) = delete;

  VirtualClock& operator*() const { return *clock_; }
  VirtualClock* operator->() const { return clock_.get(); }

 private:
  std::shared_ptr<VirtualClock> clock_ = std::make_shared<VirtualClock>();
};

// Points the four services (and, through ScopedClientHooks, the product server) at `server`
// until the end of the scope.
class ScopedExternalServices {
 public:
  explicit ScopedExternalServices(const FakeServer& server);
  ~ScopedExternalServices();
  ScopedExternalServices(const ScopedExternalServices&) = delete;
  ScopedExternalServices& operator=(const ScopedExternalServices&) = delete;

 private:
  ScopedClientHooks api_;
};

}  // namespace marvolt::testing
