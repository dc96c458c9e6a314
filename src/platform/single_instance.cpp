#include "platform/single_instance.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "core/json_tree.hpp"
#include "log/log.hpp"

namespace marvolt::platform {

namespace fs = std::filesystem;

namespace {

Result<sockaddr_un> address_of(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string p = path.string();
  if (p.size() >= sizeof addr.sun_path) return fail(AppError::io("socket path too long: " + p));
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return addr;
}

bool write_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// True when a running instance took the arguments.
bool send_to_running(const sockaddr_un& addr, const std::vector<std::string>& args) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool sent = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
    // Arguments need not be UTF-8; they travel as text, each ill-formed sequence as U+FFFD.
    sent = write_all(fd, nlohmann::json(args).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
  }
  ::close(fd);
  return sent;
}

// The arguments of one request from a peer of the same user; none for anything else. The
// caller closes the peer.
std::optional<std::vector<std::string>> read_request(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
    MV_WARN("marvolt_lib::single_instance", "refused a start request from another user");
    return std::nullopt;
  }
  std::string data;
  char buf[4096];
  while (data.size() < (1u << 20)) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(buf, static_cast<size_t>(n));
    if (data.find('\n') != std::string::npos) break;
  }
  // A request is the array of the later start's arguments.
  const auto request = parse_json(std::string_view(data).substr(0, data.find('\n')));
  if (!request || !request->is_array()) {
    MV_WARN("marvolt_lib::single_instance", "ignored a malformed start request");
    return std::nullopt;
  }
  std::vector<std::string> args;
  for (const auto& a : *request)
    if (a.is_string()) args.push_back(a.get<std::string>());
  return args;
}

}  // namespace

// The listening socket, the peer being read, and whether the owner is closing; the thread
// that serves requests is the only one to call on_args.
struct SingleInstance::Listener {
  Listener(int listening, OnArgs handler) : fd(listening), on_args(std::move(handler)) {}
  ~Listener() { ::close(fd); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Requests one at a time, until the owner closes.
  void serve() {
    log::set_thread_name("single-instance");
    for (;;) {
      const int peer = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) {
        if ((errno == EINTR || errno == ECONNABORTED) && !closing()) continue;
        return;
      }
      if (!take_peer(peer)) return;
      auto args = read_request(peer);
      {
        std::lock_guard lock(mutex);
        current_peer = -1;
      }
      ::close(peer);
      if (closing()) return;
      if (args) on_args(std::move(*args));
    }
  }

  // Makes the peer the one a closing owner cuts off; false (the peer closed) once it closes.
  bool take_peer(int peer) {
    std::lock_guard lock(mutex);
    if (stopping) {
      ::close(peer);
      return false;
    }
    current_peer = peer;
    return true;
  }

  bool closing() {
    std::lock_guard lock(mutex);
    return stopping;
  }

  // Wakes the thread wherever it waits: in accept or reading a peer.
  void stop() {
    std::lock_guard lock(mutex);
    stopping = true;
    if (current_peer >= 0) ::shutdown(current_peer, SHUT_RDWR);
    ::shutdown(fd, SHUT_RDWR);
  }

  const int fd;
  const OnArgs on_args;
  std::mutex mutex;
  bool stopping = false;
  int current_peer = -1;
};

fs::path user_runtime_dir() {
  if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x != nullptr && *x == '/') return x;
  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec) / ("marvolt-" + std::to_string(::getuid()));
  ::mkdir(dir.c_str(), 0700);
  return dir;
}

Result<SingleInstance::Acquired> SingleInstance::acquire(const fs::path& socket_path,
                                                        const std::vector<std::string>& args, OnArgs on_args) {
  const sockaddr_un addr = MV_TRY(address_of(socket_path));
  // The folder must be this user's alone, or another user could pose as the running instance.
  struct stat st {};
  if (::stat(socket_path.parent_path().c_str(), &st) != 0) return fail(AppError::io(std::strerror(errno)));
  if (st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
    return fail(AppError::io("runtime directory is not private: " + socket_path.parent_path().string()));

  for (int attempt = 0; attempt < 2; ++attempt) {
    if (send_to_running(addr, args)) return Acquired{};
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(AppError::io(std::strerror(errno)));
    // Nobody answered, so a socket file left there belongs to an instance that is gone.
    ::unlink(socket_path.c_str());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 8) == 0) {
      auto listener = std::make_unique<Listener>(fd, std::move(on_args));
      std::unique_ptr<SingleInstance> self(new SingleInstance(std::move(listener), socket_path));
      return Acquired{std::move(self)};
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
