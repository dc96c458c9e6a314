// SIGTERM, SIGINT and SIGHUP end either host whatever its main thread is doing. The handler
// only writes the signal's number into a pipe; a thread of its own reads it and calls the
// host's `on_stop`, which interrupts the work at hand (AppHooks::interrupt) and starts the
// host's own ending, the one it has at the end of input or when the window closes. From the
// signal on, the process has kStopGrace to end that way; past it, a body still holds the host
// and would never let it end, so the process ends at once with status 128 + the signal, as the
// signal itself would have ended it. A second signal of the same kind ends the process at once.
// A signal the starter ignores (nohup, a background job) stays ignored.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace marvolt::shell {

// Beyond the pool's own wait at close (5 s) for connections still out.
inline constexpr std::chrono::seconds kStopGrace{10};

// `on_stop` gets the signal's name ("SIGTERM") and runs on the watching thread;
// `before_forced_end`, when the grace has run out, just before the process ends (it writes out
// the log). Install once, before the host's loop starts.
void end_on_stop_signals(std::function<void(const std::string& signal)> on_stop,
                         std::function<void()> before_forced_end);

}  // namespace marvolt::shell
