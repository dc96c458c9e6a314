#include "platform/single_instance.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/json_tree.hpp"
#include "log/log.hpp"
#include "platform/line_server.hpp"

namespace marvolt::platform {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kAcknowledgement = "ok\n";
constexpr size_t kMaxRequestBytes = 1u << 20;
constexpr size_t kPeersAtOnce = 32;

Result<sockaddr_un> address_of(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string p = path.string();
  if (p.size() >= sizeof addr.sun_path) return fail(AppError::io("socket path too long: " + p));
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return addr;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads the running instance's answer until its line feed, its end or the deadline.
std::string read_answer(int fd, Clock::time_point deadline) {
  std::string answer;
  char buf[64];
  while (answer.find('\n') == std::string::npos && answer.size() < sizeof buf) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answer.append(buf, static_cast<size_t>(n));
  }
  return answer;
}

// None when no instance listens on the socket; else empty once the running instance has
// acknowledged the arguments, or why it did not.
std::optional<std::string> hand_over(const sockaddr_un& addr, const std::vector<std::string>& args,
                                     std::chrono::milliseconds limit) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  const auto deadline = Clock::now() + limit;
  // A connection waits for room in a busy listener's queue, and the request for room in its
  // buffer, no longer than the whole hand-over may take.
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(limit);
  const timeval tv{static_cast<time_t>(secs.count()),
                   static_cast<suseconds_t>(std::chrono::duration_cast<std::chrono::microseconds>(limit - secs).count())};
  const double seconds = std::chrono::duration<double>(limit).count();
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  std::optional<std::string> outcome;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno == EAGAIN || errno == EINTR || errno == ETIMEDOUT)
      outcome = fmt::format("the running Marvolt did not answer within {:g} s", seconds);
  } else if (!write_all(fd, nlohmann::json(args).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n")) {
    // Arguments need not be UTF-8; they travel as text, each ill-formed sequence as U+FFFD.
    outcome = fmt::format("the running Marvolt did not take this start: {}", std::strerror(errno));
  } else {
    const std::string answer = read_answer(fd, deadline);
    if (answer == kAcknowledgement) outcome = "";
    else if (answer.empty() && Clock::now() >= deadline)
      outcome = fmt::format("the running Marvolt did not acknowledge this start within {:g} s", seconds);
    else
      outcome = "the running Marvolt closed the connection without acknowledging this start";
  }
  ::close(fd);
  return outcome;
}

// The arguments of one request; none for anything but an array.
std::optional<std::vector<std::string>> parse_request(std::string_view line) {
  if (line.empty()) return std::nullopt;  // a peer that sent nothing before its time ran out
  // A request is the array of the later start's arguments.
  const auto request = parse_json(line.substr(0, line.find('\n')));
  if (!request || !request->is_array()) {
    MV_WARN("marvolt_lib::single_instance", "ignored a malformed start request");
    return std::nullopt;
  }
  std::vector<std::string> args;
  for (const auto& a : *request)
    if (a.is_string()) args.push_back(a.get<std::string>());
  return args;
}

bool peer_is_this_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid()) return true;
  MV_WARN("marvolt_lib::single_instance", "refused a start request from another user");
  return false;
}

}  // namespace

// The listening socket, the wake-up the owner writes when it closes, and the handler; the
// thread that serves requests is the only one to call on_args.
struct SingleInstance::Listener {
  Listener(int listening, OnArgs handler, std::chrono::milliseconds request_limit)
      : fd(listening), wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), limit(request_limit), on_args(std::move(handler)) {}
  ~Listener() {
    ::close(fd);
    if (wake >= 0) ::close(wake);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Requests side by side, until the owner closes; each is acknowledged once handled.
  void serve() {
    log::set_thread_name("single-instance");
    const LineServer server{fd, wake, kMaxRequestBytes, limit, kPeersAtOnce};
    serve_lines(
        server, [](int peer, const sockaddr_storage&) { return peer_is_this_user(peer); },
        [this](int peer, const std::string& line) {
          auto args = parse_request(line);
          if (!args || stopping.load()) return stopping.load();
          on_args(std::move(*args));
          (void)write_all(peer, kAcknowledgement);
          return false;
        });
  }

  // Wakes the thread wherever it waits; the peers being read are cut off.
  void stop() {
    stopping.store(true);
    const uint64_t one = 1;
    (void)!::write(wake, &one, sizeof one);
  }

  const int fd;
  const int wake;
  const std::chrono::milliseconds limit;
  const OnArgs on_args;
  std::atomic<bool> stopping{false};
};

Result<SingleInstance::Acquired> SingleInstance::acquire(const fs::path& socket_path,
                                                        const std::vector<std::string>& args, OnArgs on_args,
                                                        std::chrono::milliseconds limit) {
  const sockaddr_un addr = MV_TRY(address_of(socket_path));
  // The folder must be this user's alone, or another user could pose as the running instance.
  struct stat st {};
  if (::lstat(socket_path.parent_path().c_str(), &st) != 0) return fail(AppError::io(std::strerror(errno)));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
    return fail(AppError::io("runtime directory is not private: " + socket_path.parent_path().string()));

  for (int attempt = 0; attempt < 2; ++attempt) {
    if (auto handed = hand_over(addr, args, limit)) return Acquired{nullptr, std::move(*handed)};
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(AppError::io(std::strerror(errno)));
    // Nobody answered, so a socket file left there belongs to an instance that is gone.
    ::unlink(socket_path.c_str());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 64) == 0) {
      auto listener = std::make_unique<Listener>(fd, std::move(on_args), limit);
      if (listener->wake < 0) return fail(AppError::io(std::strerror(errno)));
      std::unique_ptr<SingleInstance> self(new SingleInstance(std::move(listener), socket_path));
      return Acquired{std::move(self), {}};
    }
    const int err = errno;
    ::close(fd);
    if (err != EADDRINUSE) return fail(AppError::io(std::strerror(err)));
  }
  return fail(AppError::io("another instance holds the socket but does not answer"));
}

SingleInstance::SingleInstance(std::unique_ptr<Listener> listener, fs::path path)
    : listener_(std::move(listener)), path_(std::move(path)) {
  thread_ = std::thread([listener = listener_.get()] { listener->serve(); });
}

SingleInstance::~SingleInstance() {
  // No later start can reach this instance once the name is gone.
  ::unlink(path_.c_str());
  listener_->stop();
  thread_.join();
}

}  // namespace marvolt::platform
