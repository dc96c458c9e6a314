#include "platform/line_server.hpp"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace marvolt::platform {

namespace {

using Clock = std::chrono::steady_clock;

// A time of our own to wait when the system has no room for another connection, instead of
// asking again at once.
constexpr std::chrono::milliseconds kNoRoomPause{100};

struct Peer {
  int fd;
  std::string bytes;
  Clock::time_point deadline;
};

// Reads what the peer has sent so far; true once its line is complete: a line feed, the
// size limit, the end of its stream or an error.
bool read_more(Peer& p, size_t max_bytes) {
  char buf[4096];
  for (;;) {
    const size_t room = std::min(max_bytes - p.bytes.size(), sizeof buf);
    const ssize_t n = ::recv(p.fd, buf, room, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    if (n <= 0) return true;
    const size_t before = p.bytes.size();
    p.bytes.append(buf, static_cast<size_t>(n));
    if (const auto lf = p.bytes.find('\n', before); lf != std::string::npos) {
      p.bytes.resize(lf + 1);
      return true;
    }
    if (p.bytes.size() >= max_bytes) return true;
  }
}

int poll_timeout(const std::vector<Peer>& peers, Clock::time_point now, std::optional<Clock::time_point> resume) {
  std::optional<Clock::time_point> next = resume;
  for (const Peer& p : peers) next = next ? std::min(*next, p.deadline) : p.deadline;
  if (!next) return -1;
  if (*next <= now) return 0;
  // Rounded up, so that the wait never ends just before the deadline it waits for.
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*next - now).count());
}

}  // namespace

int serve_lines(const LineServer& server, const OnPeer& on_peer, const OnLine& on_line) {
  ::fcntl(server.listener, F_SETFL, ::fcntl(server.listener, F_GETFL) | O_NONBLOCK);
  std::vector<Peer> peers;
  std::optional<Clock::time_point> accept_resumes;  // set while the system has no room
  const auto end = [&](int result) {
    for (const Peer& p : peers) ::close(p.fd);
    return result;
  };
  std::vector<pollfd> fds;
  for (;;) {
    Clock::time_point now = Clock::now();
    if (accept_resumes && now >= *accept_resumes) accept_resumes.reset();
    const bool accepting = peers.size() < server.max_peers && !accept_resumes;
    fds.assign({pollfd{server.wake_fd, POLLIN, 0}, pollfd{server.listener, static_cast<short>(accepting ? POLLIN : 0), 0}});
    for (const Peer& p : peers) fds.push_back(pollfd{p.fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), poll_timeout(peers, now, accept_resumes)) < 0) {
      if (errno == EINTR) continue;
      return end(errno);
    }
    if (fds[0].revents != 0) return end(0);

    now = Clock::now();
    // From the last, so that removing a peer leaves the places of those before it as they are.
    for (size_t i = peers.size(); i-- > 0;) {
      Peer& p = peers[i];
      const bool complete = (fds[2 + i].revents != 0 && read_more(p, server.max_bytes)) || now >= p.deadline;
      if (!complete) continue;
      const bool stop = on_line(p.fd, p.bytes);
      ::close(p.fd);
      peers.erase(peers.begin() + static_cast<std::ptrdiff_t>(i));
      if (stop) return end(0);
    }

    if (!accepting || (fds[1].revents & POLLIN) == 0) continue;
    while (peers.size() < server.max_peers) {
      sockaddr_storage address{};
      socklen_t len = sizeof address;
      const int fd = ::accept4(server.listener, reinterpret_cast<sockaddr*>(&address), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) break;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          accept_resumes = now + kNoRoomPause;
          break;
        }
        return end(errno);
      }
      if (!on_peer(fd, address)) {
        ::close(fd);
        continue;
      }
      peers.push_back(Peer{fd, {}, now + server.limit});
    }
  }
}

}  // namespace marvolt::platform
