/*
 * Accepts CONNECT requests on a loopback port, records their targets and either refuses them or
 * relays bytes to a loopback server. One thread accepts, and each client gets a thread of its own
 * running serve. The configured answer, the targets and the open sockets are shared under mutex_.
 * Stopping shuts sockets down to wake blocked threads, but a client's thread closes its own
 * sockets.
 */
#include "support/fake_proxy.hpp"

#include <algorithm>
#include <stdexcept>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "http/transport.hpp"

namespace marvolt::testing {

namespace {

// A TCP socket bound to 127.0.0.1 on a free port; throws when none can be had.
int bound_loopback_socket(int& port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) throw std::runtime_error("fake proxy: no socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  // The port was left at zero, so the kernel picks a free one in bind, and getsockname reads it
  // back into the same structure.
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
    ::close(s);
    throw std::runtime_error("fake proxy: cannot bind 127.0.0.1");
  }
  port = ntohs(addr.sin_port);
  return s;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL makes a closed peer a
    // failed call instead of a SIGPIPE that would end the test process.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// A connection to the loopback target "host:port", or -1.
int connect_to_target(const std::string& target) {
  // The last colon is the one before the port: "[::1]:8080" splits into "[::1]" and "8080", and
  // the brackets are then dropped for getaddrinfo.
  const size_t colon = target.rfind(':');
  if (colon == std::string::npos) return -1;
  std::string host = target.substr(0, colon);
  const std::string port = target.substr(colon + 1);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  // Keeps the proxy from connecting to any other machine, whatever target a client names.
  if (!http::is_loopback_host(host)) return -1;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
  int s = -1;
  for (addrinfo* a = found; a && s < 0; a = a->ai_next) {
    s = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (s >= 0 && ::connect(s, a->ai_addr, a->ai_addrlen) != 0) {
      ::close(s);
      // Back to -1 so that the loop tries the next address.
      s = -1;
    }
  }
  ::freeaddrinfo(found);
  return s;
}

// Copies bytes both ways until either side closes.
void pump(int a, int b) {
  char buf[64 * 1024];
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) return;
    for (int i = 0; i < 2; ++i) {
      // Hang-ups and errors are read like data: recv then returns 0 or less, which ends the tunnel
      // in both directions.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
      if (n <= 0 || !write_all(fds[1 - i].fd, std::string_view(buf, static_cast<size_t>(n)))) return;
    }
  }
}

}  // namespace

FakeProxy::FakeProxy() {
  listener_ = bound_loopback_socket(port_);
  if (::listen(listener_, 64) != 0) {
    ::close(listener_);
    // The socket is closed by hand just before, as the destructor does not run after a throw here.
    throw std::runtime_error("fake proxy: cannot listen");
  }
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeProxy::~FakeProxy() { stop(); }

void FakeProxy::refuse(int status, std::string reason) {
  // Affects requests whose answer is picked from now on; tunnels already open go on.
  std::lock_guard lock(mutex_);
  answer_ = Answer{status, std::move(reason)};
}

void FakeProxy::tunnel() {
  std::lock_guard lock(mutex_);
  answer_ = Answer{};
}

int FakeProxy::port() const { return port_; }

std::string FakeProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> FakeProxy::connects() const {
  std::lock_guard lock(mutex_);
  return connects_;
}

void FakeProxy::stop() {
  // Lets the destructor follow an explicit stop without doing the work twice.
  if (stopping_.exchange(true)) return;
  ::shutdown(listener_, SHUT_RDWR);
  // The shutdown above wakes the blocked accept. The listener is closed only after the join, so
  // its number cannot be reused while the acceptor still uses it.
  if (acceptor_.joinable()) acceptor_.join();
  ::close(listener_);
  std::vector<std::thread> tunnels;
  {
    std::lock_guard lock(mutex_);
    for (int fd : open_sockets_) ::shutdown(fd, SHUT_RDWR);
    // Moved out so that the joins happen without the lock, which the ending threads need in order
    // to close their sockets.
    tunnels.swap(tunnels_);
  }
  for (auto& t : tunnels) t.join();
}

void FakeProxy::accept_loop() {
  while (!stopping_) {
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (stopping_) return;
      continue;
    }
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(client);
      return;
    }
    // Listed before its thread starts, so stop can wake a client that never sends anything.
    open_sockets_.push_back(client);
    tunnels_.emplace_back([this, client] { serve(client); });
  }
}

void FakeProxy::serve(int client) {
  std::vector<int> mine{client};
  auto finish = [&] {
    std::lock_guard lock(mutex_);
    for (int fd : mine) {
      // Unlisting and closing under one lock keeps stop from shutting down a number that already
      // belongs to another socket.
      std::erase(open_sockets_, fd);
      ::close(fd);
    }
  };
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16 * 1024) {
    const ssize_t n = ::recv(client, buf, sizeof buf, 0);
    if (n <= 0) return finish();
    head.append(buf, static_cast<size_t>(n));
  }
  // "CONNECT host:port HTTP/1.1"
  const size_t sp1 = head.find(' ');
  const size_t sp2 = sp1 == std::string::npos ? sp1 : head.find(' ', sp1 + 1);
  if (sp2 == std::string::npos || head.compare(0, sp1, "CONNECT") != 0) {
    write_all(client, "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return finish();
  }
  const std::string target = head.substr(sp1 + 1, sp2 - sp1 - 1);
  Answer answer;
  {
    std::lock_guard lock(mutex_);
    // Recorded before the answer is chosen, so refused targets are listed too.
    connects_.push_back(target);
    answer = answer_;
  }
  if (answer.status != 200) {
    std::string reply = "HTTP/1.1 " + std::to_string(answer.status) + " " + answer.reason + "\r\n";
    if (answer.status == 407) reply += "Proxy-Authenticate: Basic realm=\"test proxy\"\r\n";
    // The length of 20 counts the body with its final newline and must change with it.
    reply += "Content-Type: text/html\r\nContent-Length: 20\r\nConnection: close\r\n\r\n<p>not this way</p>\n";
    write_all(client, reply);
    return finish();
  }
  const int upstream = connect_to_target(target);
  if (upstream < 0) {
    write_all(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return finish();
  }
  {
    std::lock_guard lock(mutex_);
    mine.push_back(upstream);
    open_sockets_.push_back(upstream);
    // stop may have gone through the list while the connection was being made; without this the
    // relay could wait for ever and stop with it.
    if (stopping_) ::shutdown(upstream, SHUT_RDWR);
  }
  if (write_all(client, "HTTP/1.1 200 Connection established\r\n\r\n")) {
    // Bytes that arrived behind the request head already belong to the tunnel and must go first.
    const std::string early = head.substr(head.find("\r\n\r\n") + 4);
    if (early.empty() || write_all(upstream, early)) pump(client, upstream);
  }
  finish();
}

// Bound but never listening: connections are refused, and the port cannot go to another program
// meanwhile.
ClosedPort::ClosedPort() { socket_ = bound_loopback_socket(port_); }

ClosedPort::~ClosedPort() { ::close(socket_); }

}  // namespace marvolt::testing
