/*
 * Starts a program with its outputs on pipes and gathers them through poll, so that a test neither
 * blocks on a silent child nor lets a full pipe stall it while waiting. Both waits run on pump,
 * which moves whatever is ready into the two buffers and notes when a stream ends. The child leads
 * its own process group, and kills go to the group as well as to the child. The X server helper is
 * separate and learns its display number through a pipe.
 */
#include "support/child_process.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace marvolt::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Goes through a map so that a changed name replaces the inherited entry instead of appearing
// twice. With A=1 and B=2 inherited, changes of A to 5 and B to null give just A=5.
std::vector<std::string> merged_environment(const std::map<std::string, std::optional<std::string>>& changes) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string kv = *e;
    // Splits at the first equals sign, so X=a=b keeps the value a=b.
    const auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : changes) {
    if (v) {
      env[k] = *v;
    } else {
      env.erase(k);
    }
  }
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

// The pointers lead into the strings of v, which must stay alive and unchanged until execve; the
// closing null ends the list for it.
std::vector<char*> pointers(std::vector<std::string>& v) {
  std::vector<char*> p;
  for (auto& s : v) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

// An exit code of 3 gives 3, and death by SIGKILL, signal 9, gives 137.
int decode(int ws) { return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws); }

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv,
                           const std::map<std::string, std::optional<std::string>>& env, bool with_input) {
  std::vector<std::string> envv = merged_environment(env);
  // Both lists are built before the fork, so the child has no memory to allocate between fork and
  // execve.
  auto argp = pointers(argv);
  auto envp = pointers(envv);
  int out[2], err[2], in[2] = {-1, -1};
  // Close-on-exec drops the original descriptors in the program, while the dup2 copies on 0, 1 and
  // 2 stay open. Otherwise the child would hold a write end of its own input and never see it end.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
  if (with_input && ::pipe2(in, O_CLOEXEC) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::dup2(with_input ? in[0] : ::open("/dev/null", O_RDONLY), 0);
    ::setpgid(0, 0);  // its own group, so that a kill reaches the children it started
    // Whatever the test runner ignores, the program starts with the default dispositions.
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::signal(sig, SIG_DFL);
    ::execve(argp[0], argp.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  out_fd_ = out[0];
  err_fd_ = err[0];
  if (with_input) {
    ::close(in[0]);
    in_fd_ = in[1];
  }
}

bool ChildProcess::write_input(std::string_view text) {
  while (!text.empty()) {
    if (in_fd_ < 0) return false;
    const ssize_t n = ::write(in_fd_, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void ChildProcess::close_input() {
  if (in_fd_ >= 0) ::close(in_fd_);
  in_fd_ = -1;
}

ChildProcess::~ChildProcess() {
  // A set status means the child has been reaped, and its pid may by then belong to another
  // process.
  if (pid_ > 0 && !status_) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int ws = 0;
    ::waitpid(pid_, &ws, 0);
  }
  close_input();
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
}

bool ChildProcess::pump(std::chrono::milliseconds timeout) {
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  if (out_fd_ < 0 && err_fd_ < 0) return false;
  const int n = ::poll(fds, 2, static_cast<int>(timeout.count()));
  // A timeout also answers true: the result says that a stream is still open, not that data came.
  if (n <= 0) return true;
  char buf[8192];
  int* fd_of[2] = {&out_fd_, &err_fd_};
  std::string* sink[2] = {&out_, &err_};
  for (int i = 0; i < 2; ++i) {
    // Any event leads to a read, a bare hang-up included, because the read returning 0 is what
    // closes the stream. Closed descriptors are -1, which poll skips.
    if (*fd_of[i] < 0 || fds[i].revents == 0) continue;
    const ssize_t r = ::read(*fd_of[i], buf, sizeof buf);
    if (r > 0) {
      sink[i]->append(buf, static_cast<size_t>(r));
    } else if (r == 0 || errno != EINTR) {
      ::close(*fd_of[i]);
      *fd_of[i] = -1;
    }
  }
  return out_fd_ >= 0 || err_fd_ >= 0;
}

std::optional<std::string> ChildProcess::wait_line(const std::function<bool(const std::string&)>& pred,
                                                   std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // out_scanned_ marks the start of the first line not yet examined. With "a\nb" buffered, "a"
    // is tested, the mark moves to 2 and "b" waits for its newline. Rejected lines are passed for
    // good, so a later call will not see them.
    for (size_t nl = out_.find('\n', out_scanned_); nl != std::string::npos; nl = out_.find('\n', out_scanned_)) {
      std::string line = out_.substr(out_scanned_, nl - out_scanned_);
      out_scanned_ = nl + 1;
      if (pred(line)) return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Tested after the scan, so lines already buffered count even with a timeout of zero.
    if (left.count() <= 0 || out_fd_ < 0) return std::nullopt;
    pump(std::min(left, std::chrono::milliseconds(200)));
  }
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int ws = 0;
    if (::waitpid(pid_, &ws, WNOHANG) == pid_) {
      // Helpers it started (the web view's processes) may still hold the pipes open.
      ::kill(-pid_, SIGKILL);
      while (pump(std::chrono::milliseconds(50))) {
        if (Clock::now() > deadline) break;
      }
      status_ = decode(ws);
      return status_;
    }
    if (Clock::now() > deadline) {
      ::kill(-pid_, SIGKILL);
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &ws, 0);
      // Kept although this call answers nullopt: the child is reaped, so the destructor must not
      // signal it, and a later call returns this status.
      status_ = decode(ws);
      return std::nullopt;
    }
    // With both outputs closed pump returns at once, and the sleep keeps the loop from spinning
    // until the child exits.
    if (!pump(std::chrono::milliseconds(50))) ::usleep(20000);
  }
}

Xvfb::Xvfb() {
  int fds[2];
  // Made without close-on-exec, since Xvfb must inherit the write end whose number it is given.
  if (::pipe(fds) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(fds[0]);
    const int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 0);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    const std::string fd = std::to_string(fds[1]);
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset",
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  // Xvfb writes the display number once it accepts connections.
  pollfd p{fds[0], POLLIN, 0};
  std::string number;
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < deadline && number.find('\n') == std::string::npos) {
    if (::poll(&p, 1, 200) <= 0) continue;
    char buf[32];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    // The parent has closed its write end, so a server that fails to start ends the read here
    // instead of using up the 20 seconds.
    if (n <= 0) break;
    number.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  // Only a complete line counts: "99\n" becomes ":99", and digits without the newline leave the
  // display empty.
  if (const auto nl = number.find('\n'); nl != std::string::npos) display_ = ":" + number.substr(0, nl);
}

Xvfb::~Xvfb() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int ws = 0;
    ::waitpid(pid_, &ws, 0);
  }
}

}  // namespace marvolt::testing
