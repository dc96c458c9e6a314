/*
 * Starts programs with posix_spawn and collects how they end. Both ways of starting go through one
 * helper that builds the argument vector and puts standard input on /dev/null, after the caller
 * has queued its own actions for the outputs. A captured run polls two pipes until both close or
 * the deadline passes, then reaps the child. A detached run leaves the reaping to a thread of its
 * own, so the caller never waits for the program's end.
 */
#include "platform/process.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "log/log.hpp"

extern char** environ;

namespace marvolt::platform {

namespace {

using Clock = std::chrono::steady_clock;

std::string os_error(int e) { return std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")"; }

// Standard input is always /dev/null; the actions may add more.
Result<pid_t> start(const std::string& program, const std::vector<std::string>& args,
                    posix_spawn_file_actions_t* actions) {
  // The pointers borrow from `program` and `args`, which outlive the spawn call; the list must end
  // in a null pointer.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_addopen(actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  const int rc = program.find('/') == std::string::npos
                     ? ::posix_spawnp(&pid, program.c_str(), actions, nullptr, argv.data(), environ)
                     : ::posix_spawn(&pid, program.c_str(), actions, nullptr, argv.data(), environ);
  // posix_spawn returns its error code directly, so `rc` is reported and not errno.
  if (rc != 0) return fail(AppError::io(os_error(rc)));
  return pid;
}

int wait_blocking(pid_t pid) {
  int ws = 0;
  while (::waitpid(pid, &ws, 0) < 0)
    if (errno != EINTR) return 0;
  return ws;
}

}  // namespace

Result<std::filesystem::path> program_beside_executable(const std::string& name) {
  std::error_code ec;
  // The link gives the executable's own path, so the result depends on neither the working
  // directory nor argv[0].
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(AppError::io("cannot locate the running executable: " + ec.message()));
  return exe.parent_path() / name;
}

Result<ChildOutput> run_child(const std::filesystem::path& program, const std::vector<std::string>& args,
                              std::optional<std::chrono::milliseconds> time_limit) {
  int out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the pipe ends out of other children started meanwhile, whose copies of a
  // write end would hold back the end of file; the dup2 copies on 1 and 2 do not carry the flag.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return fail(AppError::io(os_error(errno)));
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    const int e = errno;
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return fail(AppError::io(os_error(e)));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  const auto pid = start(program.string(), args, &actions);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (!pid) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return fail(pid.error());
  }

  ChildOutput result;
  const bool limited = time_limit.has_value();
  const Clock::time_point deadline = limited ? Clock::now() + *time_limit : Clock::time_point::max();
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_fds = 2;
  char buf[65536];
  while (open_fds > 0) {
    int wait_ms = -1;
    if (limited) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        ::kill(*pid, SIGKILL);
        result.timed_out = true;
        break;
      }
      // The cap keeps a long limit within int: with 2500 ms left, poll waits at most 1000 ms and
      // the loop then works out the rest anew.
      wait_ms = static_cast<int>(std::min<int64_t>(left, 1000));
    }
    const int n = ::poll(fds, 2, wait_ms);
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // A hang-up counts as readable because only a read that returns 0 shows that the pipe is
      // drained.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        // poll skips negative descriptors, and the cleanup below then does not close this one
        // twice.
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  // A program may close its outputs and go on running: the time limit holds until it ends.
  int status = 0;
  if (!limited || result.timed_out) {
    status = wait_blocking(*pid);
  } else {
    for (;;) {
      const pid_t w = ::waitpid(*pid, &status, WNOHANG);
      if (w == *pid || (w < 0 && errno != EINTR)) break;
      // Checked only while the child still runs, so one that has ended by itself is not marked as
      // timed out here.
      if (w == 0 && Clock::now() >= deadline) {
        ::kill(*pid, SIGKILL);
        result.timed_out = true;
        status = wait_blocking(*pid);
        break;
      }
      if (w == 0) ::usleep(10000);
    }
  }
  // Exit code 3 gives `exit_code` 3 and `signal` 0; a child ended by SIGKILL gives no exit code
  // and `signal` 9.
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Nobody reads what a detached program writes, and our own standard output may be the
  // headless host's reply stream: its outputs go nowhere.
  for (int fd : {1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_WRONLY, 0);
  auto pid = start(program, args, &actions);
  posix_spawn_file_actions_destroy(&actions);
  if (!pid) return fail(AppError::io(program + ": " + pid.error().message()));
  // The pid is copied because the thread outlives this call; without the wait, the ended child
  // would stay a zombie while this process runs.
  std::thread([p = *pid] {
    log::set_thread_name("child-reaper");
    (void)wait_blocking(p);
  }).detach();
  return {};
}

Result<void> open_with_desktop(const std::string& address) {
  return spawn_detached("xdg-open", {address});
}

}  // namespace marvolt::platform
