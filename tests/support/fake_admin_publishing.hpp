// Two helpers for the administrator commands' tests: a plain-HTTP peer on loopback that logs
// every request as it came over the wire (the headers in the order sent, the body bytes), and
// a call of a command through the command table in this process, arguments given as JSON.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "dispatch/command_table.hpp"
#include "http/test_hooks.hpp"
#include "shell/invocation.hpp"

namespace marvolt::testing {

inline std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

struct WireRequest {
  std::string method;
  std::string target;  // path and query, as sent
  std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
  std::string body;

  // The names of the headers, lower case, in the order sent.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& [name, value] : headers) out.push_back(lower_ascii(name));
    return out;
  }
  std::string header(std::string_view name) const {
    for (const auto& [n, v] : headers)
      if (lower_ascii(n) == lower_ascii(name)) return v;
    return {};
  }
};

struct WireReply {
  int status = 200;
  std::string body;
};

// Answers each request with the handler's reply and closes the connection.
class WireServer {
 public:
  using Handler = std::function<WireReply(const WireRequest&)>;

  explicit WireServer(Handler handler) : handler_(std::move(handler)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 64) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("wire server: cannot listen");
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // Ends the exchanges still at work (their connections are shut) and joins every thread.
  ~WireServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    std::vector<std::thread> exchanges;
    {
      std::lock_guard lock(mutex_);
      for (int c : open_) ::shutdown(c, SHUT_RDWR);
      exchanges.swap(exchanges_);
    }
    for (auto& t : exchanges) t.join();
    ::close(fd_);
  }
  WireServer(const WireServer&) = delete;
  WireServer& operator=(const WireServer&) = delete;

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<WireRequest> requests() const {
    std::lock_guard lock(mutex_);
    return log_;
  }
  std::vector<WireRequest> requests(std::string_view path_prefix) const {
    std::vector<WireRequest> out;
    for (auto& r : requests())
      if (r.target.starts_with(path_prefix)) out.push_back(r);
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    log_.clear();
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, -1) <= 0 || stop_) break;
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) break;
      std::lock_guard lock(mutex_);
      open_.push_back(c);
      exchanges_.emplace_back([this, c] {
        exchange(c);
        // Forgotten before it is closed, so that the destructor never shuts a descriptor the
        // number is given to next.
        std::lock_guard lock(mutex_);
        std::erase(open_, c);
        ::close(c);
      });
    }
  }

  // Reads one request and answers it; the caller closes the connection.
  void exchange(int c) {
    std::string in;
    char buf[65536];
    size_t head_end = std::string::npos;
    size_t want = 0;
    for (;;) {
      if (head_end != std::string::npos && in.size() >= head_end + 4 + want) break;
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      in.append(buf, static_cast<size_t>(n));
      if (head_end == std::string::npos && (head_end = in.find("\r\n\r\n")) != std::string::npos)
        want = content_length(in.substr(0, head_end));
    }
    WireRequest r = parse(in, head_end, want);
    {
      std::lock_guard lock(mutex_);
      log_.push_back(r);
    }
    const WireReply reply = handler_(r);
    const std::string out = "HTTP/1.1 " + std::to_string(reply.status) +
                            " X\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                            std::to_string(reply.body.size()) + "\r\n\r\n" + reply.body;
    for (size_t sent = 0; sent < out.size();) {
      const ssize_t n = ::send(c, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
  }

  static std::vector<std::string> lines(const std::string& head) {
    std::vector<std::string> out;
    for (size_t at = 0; at <= head.size();) {
      size_t end = head.find("\r\n", at);
      if (end == std::string::npos) end = head.size();
      out.push_back(head.substr(at, end - at));
      at = end + 2;
    }
    return out;
  }

  static size_t content_length(const std::string& head) {
    for (const auto& line : lines(head)) {
      const size_t colon = line.find(':');
      if (colon != std::string::npos && lower_ascii(line.substr(0, colon)) == "content-length")
        return std::stoul(line.substr(colon + 1));
    }
    return 0;
  }

  static WireRequest parse(const std::string& in, size_t head_end, size_t body_size) {
    WireRequest r;
    const auto head = lines(in.substr(0, head_end));
    const std::string& start = head.at(0);
    const size_t sp1 = start.find(' ');
    const size_t sp2 = start.find(' ', sp1 + 1);
    r.method = start.substr(0, sp1);
    r.target = start.substr(sp1 + 1, sp2 - sp1 - 1);
    for (size_t i = 1; i < head.size(); ++i) {
      const size_t colon = head[i].find(':');
      if (colon == std::string::npos) continue;
      std::string value = head[i].substr(colon + 1);
      if (!value.empty() && value.front() == ' ') value.erase(0, 1);
      r.headers.emplace_back(head[i].substr(0, colon), std::move(value));
    }
    r.body = in.substr(head_end + 4, body_size);
    return r;
  }

  Handler handler_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<WireRequest> log_;
  std::vector<std::thread> exchanges_;  // every exchange started, joined by the destructor
  std::vector<int> open_;               // the connections of the exchanges still at work
};

// Points the product-server client at the wire server until the end of the scope.
class ScopedWireHooks {
 public:
  explicit ScopedWireHooks(const WireServer& server) {
    if (auto r = http::set_test_server_url(server.origin()); !r) throw std::runtime_error(r.error().display());
  }
  ~ScopedWireHooks() { http::clear_test_overrides(); }
  ScopedWireHooks(const ScopedWireHooks&) = delete;
  ScopedWireHooks& operator=(const ScopedWireHooks&) = delete;
};

struct CommandAnswer {
  bool ok = false;
  json value;
};

// Calls the command with these arguments as the front end would and waits for its answer.
inline CommandAnswer call_command(const dispatch::CommandTable& table, const std::string& cmd, json args) {
  const dispatch::CommandEntry* entry = table.find(cmd);
  if (entry == nullptr) throw std::runtime_error("no command " + cmd);
  std::promise<CommandAnswer> answered;
  auto answer = answered.get_future();
  shell::Invocation inv{cmd, std::move(args),
                        shell::Responder([&answered](bool ok, json value) { answered.set_value({ok, std::move(value)}); }),
                        nullptr};
  entry->call(std::move(inv));
  return answer.get();
}

}  // namespace marvolt::testing
