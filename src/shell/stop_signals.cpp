/*
 * Turns a stop signal into a call of on_stop on an ordinary thread. The handler writes the
 * signal's number to a pipe; a detached thread reads it, calls on_stop, sleeps for the grace
 * period and then ends the process if it still runs. Pipe and thread are set up before the
 * handlers, so if either fails the signals keep the action they had.
 */
#include "shell/stop_signals.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "log/log.hpp"
#include "platform/data_dir_lock.hpp"
#include "runtime/clock.hpp"

namespace marvolt::shell {

namespace {

constexpr const char* kStopTarget = "marvolt_lib::shell";

int g_stop_signal_pipe[2] = {-1, -1};

// A signal handler may use only async-signal-safe calls, and write is one. errno is restored
// because the interrupted code may be about to read it.
extern "C" void write_stop_signal(int sig) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(sig);
  (void)!::write(g_stop_signal_pipe[1], &byte, 1);
  errno = saved;
}

std::string signal_name(int sig) {
  // Gives "TERM" for SIGTERM, without the prefix, and null for an unknown number.
  const char* name = ::sigabbrev_np(sig);
  return std::string("SIG") + (name ? name : "?");
}

}  // namespace

void end_on_stop_signals(std::function<void(const std::string& signal)> on_stop,
                         std::function<void()> before_forced_end) {
  if (::pipe2(g_stop_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    MV_WARN(kStopTarget, "stop signals end the process at once", log::text("error", std::strerror(errno)));
    return;
  }
  // Only the writing end may never block; the reader waits.
  (void)::fcntl(g_stop_signal_pipe[0], F_SETFL, 0);
  try {
    std::thread([on_stop = std::move(on_stop), before_forced_end = std::move(before_forced_end)] {
      log::set_thread_name("stop-signals");
      unsigned char sig = 0;
      for (;;) {
        const ssize_t n = ::read(g_stop_signal_pipe[0], &sig, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        break;
      }
      const std::string name = signal_name(sig);
      on_stop(name);
      // The host ends the process itself long before this, unless a body never returns.
      runtime::current_clock()->sleep_for(kStopGrace);
      MV_ERROR(kStopTarget, "the host did not end within its grace after the stop signal; ending the process now",
               log::text("signal", name), log::kv("grace_seconds", static_cast<int64_t>(kStopGrace.count())));
      // _exit skips exit handlers, so this last work is done by hand. SIGTERM is 15, which makes
      // the status 143.
      if (before_forced_end) before_forced_end();
      platform::release_data_dir_locks();
      ::_exit(128 + sig);
    }).detach();
  } catch (const std::system_error& e) {
    MV_WARN(kStopTarget, "stop signals end the process at once", log::text("error", e.what()));
    return;
  }
  struct sigaction action {};
  action.sa_handler = write_stop_signal;
  sigemptyset(&action.sa_mask);
  // SA_RESETHAND restores the default action after the first delivery, so repeating the same
  // signal ends the process at once.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction before {};
    // A signal that was already ignored stays ignored, as nohup arranges for SIGHUP.
    if (::sigaction(sig, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &action, nullptr);
  }
}

}  // namespace marvolt::shell
