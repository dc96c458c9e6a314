/*
 * Waits for an OAuth redirect on a loopback port and hands its code or refusal to the caller.
 * start binds the listener and gives it to a detached thread, where serve runs serve_lines with
 * peer_is_loopback as the filter and handle as the judge of each request line. handle passes a
 * result to wait through Shared, which the thread and the receiver own together. Destroying the
 * receiver writes to the wake descriptor, which ends serve_lines and lets the thread close the
 * listener.
 */
#include "platform/loopback_receiver.hpp"

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/text.hpp"
#include "platform/line_server.hpp"

namespace marvolt::platform {

// Owned by both the receiver and its detached thread, so the mutex and the wake descriptor last
// until the later of the two is done. The mutex guards value; wake is fixed at construction and is
// used without it.
struct LoopbackReceiver::Shared {
  Shared() : wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Shared() {
    if (wake >= 0) ::close(wake);
  }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  std::mutex mutex;
  std::condition_variable cv;
  std::optional<Result<std::string>> value;
  const int wake;  // written when the flow stops waiting
};

namespace {

// serve_lines stops at the first line feed or at this size, so handle sees the request line and no
// headers.
constexpr size_t kReadBuffer = 4096;
// Browsers open speculative connections they may never use, and any local program can
// connect: that many are read side by side while the callback comes.
constexpr size_t kPeersAtOnce = 32;

// Writes UTF-8 of one or two bytes, which is enough up to 0x7FF; decode_query_value passes at most
// 255. For 0xE9 the bytes are 0xC3 and 0xA9.
void append_code_point(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void deliver(LoopbackReceiver::Shared& s, Result<std::string> value) {
  std::lock_guard lock(s.mutex);
  // The first result stays; a later one is dropped.
  if (!s.value) s.value = std::move(value);
  s.cv.notify_all();
}

// Takes the second word of the request line: "GET /cb?code=1 HTTP/1.1" gives "/cb?code=1". The
// words point into the local text, hence the copy on return.
std::optional<std::string> request_target(const std::string& request) {
  const std::string text = to_valid_utf8(request);
  std::string_view line(text);
  if (const auto lf = line.find('\n'); lf != std::string_view::npos) line = line.substr(0, lf);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const auto words = split_unicode_whitespace(line);
  if (words.size() < 2) return std::nullopt;
  return std::string(words[1]);
}

void write_all(int fd, std::string_view bytes) {
  // The page is written whole, within the same limit as the request.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  timeval tv{static_cast<time_t>(REDIRECT_READ_LIMIT.count()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a peer that has gone into an error return instead of a SIGPIPE, which
    // would end the process by default.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

bool peer_is_loopback(const sockaddr_storage& peer) {
  if (peer.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&peer);
    return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  }
  if (peer.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&peer);
    return IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
  }
  return false;
}

// Handles one connection's request head; true when it carried the state and so ended the flow.
bool handle(int fd, const std::string& request, const std::string& state, LoopbackReceiver::Shared& shared) {
  if (request.empty()) return false;
  const auto target = request_target(request);
  if (!target) return false;
  const auto got_state = query_param_value(*target, "state");
  // The state is compared before anything else is read from the query, so a request without it
  // cannot end the flow, not even with an error.
  if (!got_state || *got_state != state) return false;
  if (target->find("error=") != std::string::npos) {
    deliver(shared, fail(AppError::network(
                        fmt::format("OAuth authorization denied: {}", query_param_value(*target, "error").value_or("")))));
    return true;
  }
  auto code = query_param_value(*target, "code");
  if (!code) {
    deliver(shared, fail(AppError::network("No authorization code in callback")));
    return true;
  }
  const std::string& page = redirect_success_page();
  // The page goes out before deliver wakes the waiter, which may then destroy the receiver or
  // leave the program. Content-Length counts bytes, so an accented letter of the page counts as
  // two.
  write_all(fd, fmt::format("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\n"
                            "Connection: close\r\n\r\n{}",
                            page.size(), page));
  deliver(shared, std::move(*code));
  return true;
}

void serve(int listener, std::string state, std::shared_ptr<LoopbackReceiver::Shared> shared) {
  // Each connection has the same time for its request head, from its accept; they are read
  // side by side, so a silent or trickling one delays nobody.
  const LineServer server{listener, shared->wake, kReadBuffer, REDIRECT_READ_LIMIT, kPeersAtOnce};
  const int failed = serve_lines(
      server, [](int, const sockaddr_storage& peer) { return peer_is_loopback(peer); },
      [&](int fd, const std::string& request) { return handle(fd, request, state, *shared); });
  // A wake-up or a handled callback returns 0, and then there is nothing more to deliver.
  if (failed != 0)
    deliver(*shared, fail(AppError::network(fmt::format("Failed to accept connection: {}", errno_text(failed)))));
  ::close(listener);
}

}  // namespace

std::optional<std::string> query_param_value(std::string_view target, std::string_view key) {
  const auto q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(q + 1);
  if (const auto next = query.find('?'); next != std::string_view::npos) query = query.substr(0, next);
  size_t start = 0;
  for (;;) {
    const size_t amp = query.find('&', start);
    const std::string_view piece = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    const auto eq = piece.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    // Only the first '=' splits a piece, so "code=ab==" gives "ab==".
    if (piece.substr(0, eq) == key) return decode_query_value(piece.substr(eq + 1));
    if (amp == std::string_view::npos) return std::nullopt;
    start = amp + 1;
  }
}

std::string decode_query_value(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
      ++i;
    } else if (c == '%') {
      // substr shortens itself at the end of the text, so a lone final '%' gives an empty hex. i
      // moves past what was taken either way, so a malformed escape such as "%zz" disappears from
      // the output.
      std::string_view hex = text.substr(i + 1, 2);
      i += 1 + hex.size();
      if (!hex.empty() && hex[0] == '+') hex.remove_prefix(1);
      unsigned value = 0;
      const auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), value, 16);
      if (!hex.empty() && ec == std::errc() && end == hex.data() + hex.size() && value <= 255)
        append_code_point(out, value);
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

const std::string& redirect_success_page() {
  static const std::string page =
      "<!DOCTYPE html>\n"
      "<html><head><title>Marvolt</title>\n"
      "<style>body{font-family:system-ui;display:flex;justify-content:center;align-items:center;min-height:100vh;"
      "margin:0;background:#F7F5F2;color:#1A1714}\n"
      ".card{text-align:center;padding:2rem;max-width:400px}h1{font-size:1.5rem;margin-bottom:0.5rem}"
      "p{color:#6B6560}</style>\n"
      "</head><body><div class=\"card\"><h1>Autenticación completada</h1>"
      "<p>Puedes cerrar esta pestaña y volver a Marvolt.</p></div></body></html>";
  return page;
}

Result<std::unique_ptr<LoopbackReceiver>> LoopbackReceiver::start(std::string expected_state) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(AppError::network(fmt::format("Failed to bind local server: {}", errno_text(errno))));
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
    // close may change errno, so it is saved first.
    const int err = errno;
    ::close(fd);
    return fail(AppError::network(fmt::format("Failed to bind local server: {}", errno_text(err))));
  }
  // Port 0 let the system choose, so the real number has to be asked for.
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(AppError::network(fmt::format("Failed to get local port: {}", errno_text(err))));
  }
  auto shared = std::make_shared<Shared>();
  if (shared->wake < 0) {
    const int err = errno;
    ::close(fd);
    return fail(AppError::network(fmt::format("Failed to bind local server: {}", errno_text(err))));
  }
  // From here the thread owns the descriptor and closes it.
  std::thread(serve, fd, std::move(expected_state), shared).detach();
  return std::unique_ptr<LoopbackReceiver>(new LoopbackReceiver(shared, ntohs(bound.sin_port)));
}

LoopbackReceiver::~LoopbackReceiver() {
  const uint64_t one = 1;
  (void)!::write(shared_->wake, &one, sizeof one);
}

std::optional<Result<std::string>> LoopbackReceiver::wait(std::chrono::milliseconds limit) {
  std::unique_lock lock(shared_->mutex);
  // The predicate covers a result that came before this call as well as spurious wake-ups.
  shared_->cv.wait_for(lock, limit, [&] { return shared_->value.has_value(); });
  if (!shared_->value) return std::nullopt;
  // The result is moved out while value stays set, so take it only once.
  return std::move(*shared_->value);
}

}  // namespace marvolt::platform
