#include "platform/single_instance.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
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

// Reads one message from a peer of the same user; anything else is dropped.
void serve_peer(int fd, const SingleInstance::OnArgs& on_args) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
    MV_WARN("marvolt_lib::single_instance", "refused a start request from another user");
    ::close(fd);
    return;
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
  ::close(fd);
  // A request is the array of the later start's arguments.
  const auto request = parse_json(std::string_view(data).substr(0, data.find('\n')));
  if (!request || !request->is_array()) {
    MV_WARN("marvolt_lib::single_instance", "ignored a malformed start request");
    return;
  }
  std::vector<std::string> args;
  for (const auto& a : *request)
    if (a.is_string()) args.push_back(a.get<std::string>());
  on_args(std::move(args));
}

}  // namespace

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
      std::unique_ptr<SingleInstance> self(new SingleInstance(fd, socket_path));
      std::thread([fd, on_args = std::move(on_args)] {
        log::set_thread_name("single-instance");
        for (;;) {
          const int peer = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
          if (peer < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
          }
          serve_peer(peer, on_args);
        }
      }).detach();
      return Acquired{std::move(self)};
    }
    const int err = errno;
    ::close(fd);
    if (err != EADDRINUSE) return fail(AppError::io(std::strerror(err)));
  }
  return fail(AppError::io("another instance holds the socket but does not answer"));
}

SingleInstance::~SingleInstance() {
  ::shutdown(fd_, SHUT_RDWR);
  ::unlink(path_.c_str());
}

}  // namespace marvolt::platform
