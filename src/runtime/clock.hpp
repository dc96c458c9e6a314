// The one clock of the process for time that passes: the wall clock that token expiry is checked
// against, the monotonic clock that throttles and pacing measure, and the sleep they wait with.
// Tests put a virtual clock in place. The dates and timestamps that rows carry read core/time's
// `clock_now()` instead: the server's time as the device measured it, which a fixed date can
// replace.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

namespace marvolt::runtime {

class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point wall_now() const = 0;
  virtual time_point now() const = 0;
  virtual void sleep_for(std::chrono::nanoseconds duration) const = 0;
};

// The system's clocks; a sleep is declared to the runtime as a wait.
std::shared_ptr<const Clock> system_clock();

// The clock in place: a test's, or the system's.
std::shared_ptr<const Clock> current_clock();

// Replaces the clock for the rest of the process (tests); none gives the system's back.
void set_clock(std::shared_ptr<const Clock> clock);

// Whole seconds since the Unix epoch on the clock's wall, never negative.
uint64_t unix_seconds(const Clock& clock);

}  // namespace marvolt::runtime
