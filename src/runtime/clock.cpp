/*
 * Supplies the process's clock: a shared system clock, unless an override has been set. Setting
 * and reading the override take the same mutex, and readers get a shared pointer, so a clock in
 * use outlives its replacement.
 */
#include "runtime/clock.hpp"

#include <mutex>
#include <thread>

#include "runtime/runtime.hpp"

namespace marvolt::runtime {

namespace {

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point wall_now() const override { return std::chrono::system_clock::now(); }
  time_point now() const override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::nanoseconds duration) const override {
    // A zero or negative duration returns before any wait is declared to the runtime.
    if (duration <= std::chrono::nanoseconds::zero()) return;
    BlockingScope waiting;
    std::this_thread::sleep_for(duration);
  }
};

std::mutex g_override_mutex;
std::shared_ptr<const Clock> g_override;

}  // namespace

std::shared_ptr<const Clock> system_clock() {
  static const auto clock = std::make_shared<const SystemClock>();
  return clock;
}

std::shared_ptr<const Clock> current_clock() {
  std::lock_guard lock(g_override_mutex);
  return g_override ? g_override : system_clock();
}

void set_clock(std::shared_ptr<const Clock> clock) {
  std::lock_guard lock(g_override_mutex);
  g_override = std::move(clock);
}

uint64_t unix_seconds(const Clock& clock) {
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(clock.wall_now().time_since_epoch()).count();
  // Times before the epoch would wrap to huge values in the unsigned cast; -5 gives 0 instead.
  return secs > 0 ? static_cast<uint64_t>(secs) : uint64_t{0};
}

}  // namespace marvolt::runtime
