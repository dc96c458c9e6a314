// The automatic sender: after ERROR events it uploads a bundle on its own, for a signed-in user
// only and at most once every 30 minutes. It looks 30 s after start and then every minute;
// looks missed while a send ran are made at once afterwards.
//
// The count is taken (and reset) when a send begins, not when it succeeds, so a failed send
// is not repeated for the same errors.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/error.hpp"
#include "db/pool.hpp"
#include "diagnostic/perf.hpp"
#include "diagnostic/upload.hpp"
#include "runtime/runtime.hpp"

namespace marvolt::diagnostic {

inline constexpr std::chrono::seconds kAutoSendFirstWait{30};
inline constexpr std::chrono::seconds kAutoSendPeriod{60};
inline constexpr std::chrono::seconds kAutoSendSpacing{1800};

struct AutoSendState {
  explicit AutoSendState(ErrorCounter counter) : errors(std::move(counter)) {}
  ErrorCounter errors;
  std::mutex mutex;  // guards last_send only, never held across a send
  std::optional<std::chrono::steady_clock::time_point> last_send;
};

// The time the sender reads and the timer it waits on.
class AutoSendClock {
 public:
  virtual ~AutoSendClock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  // Runs the task once the moment has come (at once when it has passed).
  virtual void at(std::chrono::steady_clock::time_point when, runtime::Task task) = 0;
};

// The monotonic clock and the runtime's timers.
std::shared_ptr<AutoSendClock> runtime_auto_send_clock();

// The arguments of every automatic send, with the number of errors it reports.
SendDiagnosticBundleArgs auto_send_args(uint64_t error_count);

// Starts the sender and returns; it runs for the life of the clock's timers. `options` gives the
// upload's options at each send.
void auto_send_loop(std::shared_ptr<AutoSendState> state, std::shared_ptr<db::DbPool> pool,
                    std::shared_ptr<AutoSendClock> clock = runtime_auto_send_clock(),
                    std::function<Result<UploadOptions>()> options = process_upload_options);

}  // namespace marvolt::diagnostic
