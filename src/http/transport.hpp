// One HTTP exchange over libcurl: an easy handle per hop, our own redirect loop under the
// client's policy, one deadline across all hops, HTTPS only, trust from one explicit bundle.
// Connections, TLS sessions, name lookups and easy handles are kept between requests for every
// client that trusts the same anchors, so clients built one per request still reuse them; a
// request that changes something on the server is never sent again behind the caller's back
// when such a connection turns out dead (Request::only_reads,
// ClientSettings::resend_on_lost_connection), and is not trusted to a connection that has been
// idle for longer than servers commonly keep one open (KEPT_CONNECTION_TRUST).
//
// The desktop's proxy (https_proxy and its kin) is libcurl's to use; its own answers are never
// taken for the server's: a proxy that refuses the tunnel, or does not answer, fails the
// request as the proxy's failure (TransportError::proxy).
//
// `send` blocks until the reply has been read. It refuses to run on the main thread, and on a
// runtime worker it declares the wait (runtime::BlockingScope) so a stalled peer never starves
// the workers other commands need.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/secret_string.hpp"

struct x509_store_st;  // OpenSSL's X509_STORE

namespace marvolt::http {

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  std::string body;
  // Sent as "Authorization: Bearer …" when not empty; kept out of every log and debug output,
  // and carried over a redirect only while scheme, host and port stay the same.
  SecretString bearer;
  // The body holds a credential (a password, a refresh token, an OAuth code): the request
  // follows no redirect to another origin, and fails instead, naming the redirect.
  bool credential_body = false;
  // The request changes nothing on the server (a list, a profile, the devices), whatever its
  // method: libcurl may send it again on a fresh connection when a kept one closes before the
  // reply, as it does for GET and HEAD.
  bool only_reads = false;
  // The most this reply's body may hold, in place of the client's bound (a kind of reply that
  // is known to be small is refused long before the catalogue's bound).
  std::optional<uint64_t> body_limit;
};

// Sets the bearer token, replacing an earlier one.
void with_bearer(Request& request, std::string_view token);

// A failure before a reply head arrived. `code` is libcurl's; `text` is what is shown. The
// transport's own refusals (a transfer interrupted, a request not sent again, a redirect not
// followed) carry CURLE_ABORTED_BY_CALLBACK.
struct TransportError {
  int code = 0;
  std::string text;
  // The failure is the proxy's, not the server's: it refused the tunnel to the server (its
  // status is in the text) or did not answer. The server never saw the request.
  bool proxy = false;
};

struct Response {
  uint16_t status = 0;
  std::vector<Header> headers;  // of the final reply, names as sent
  std::optional<uint64_t> content_length;  // declared before the body was read
  std::string body;
  // The head arrived but the body could not be read whole (the transfer broke off, it ran out
  // of time, or it outgrew the client's body limit).
  std::optional<TransportError> body_error;
  bool over_body_limit = false;
  std::chrono::steady_clock::time_point head_at{};

  // The first header of that name (ASCII case-insensitive); empty when absent.
  std::string_view header(std::string_view name) const;
};

// The standard reason phrase of a status, "<unknown status code>" for others.
std::string_view reason_phrase(uint16_t status);
// "503 Service Unavailable".
std::string status_text(uint16_t status);

// The body as text in the character set its content type names (UTF-8 when none),
// malformed sequences replaced by U+FFFD.
std::string body_text(const Response& response);

// The most of a reply's text an error message, a stored error or an event quotes.
inline constexpr size_t REPLY_QUOTE_LIMIT = 4096;

// The body as text for an error message: at most REPLY_QUOTE_LIMIT bytes of it (cut at a
// character), then "…" and the body's full length, "(2000092 bytes)"; `unreadable` when the
// body could not be read whole. A 2 MB error page never becomes a 2 MB message.
std::string quoted_body_text(const Response& response, std::string_view unreadable);

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // lower case, without the port; empty when the URL has none
  std::string port;    // the URL's, or its scheme's default; empty when neither is known
  std::string path;
  std::optional<std::string> query;
};
std::optional<UrlParts> parse_url(std::string_view url);
// The same read by libcurl alone, which parse_url leaves the URLs it does not read itself: what
// parse_url reads must be what this reads.
std::optional<UrlParts> parse_url_with_curl(std::string_view url);

// True for 127.0.0.0/8, ::1 and "localhost".
bool is_loopback_host(std::string_view host);

enum class RedirectDecision { Follow, Stop, TooMany };
// Given the URLs visited so far (the first included) and the target of a redirect reply.
using RedirectPolicy = std::function<RedirectDecision(const std::vector<std::string>& visited, const std::string& next)>;

// Trust anchors read once per process: the PEM text and the certificate store that every
// connection of every client using them shares, so no handshake parses the bundle again.
struct TrustAnchors {
  std::string pem;
  x509_store_st* store = nullptr;
  size_t certificates = 0;
  TrustAnchors() = default;
  TrustAnchors(const TrustAnchors&) = delete;
  TrustAnchors& operator=(const TrustAnchors&) = delete;
  ~TrustAnchors();
};

// The anchors of the files' certificates, in order; cached per list of files. The error is
// the read failure's text, or says that the files hold no certificate.
Result<std::shared_ptr<const TrustAnchors>> trust_anchors(const std::vector<std::string>& files);

struct ClientSettings {
  std::string user_agent;
  std::shared_ptr<const TrustAnchors> trust;  // the only anchors
  RedirectPolicy redirect;
  std::chrono::milliseconds timeout{30'000};  // the whole request, every hop included
  std::optional<uint64_t> body_limit;         // larger bodies are refused
  bool allow_loopback_http = false;           // plain http to a loopback host
  std::vector<std::string> connect_to;        // libcurl CONNECT_TO entries
  // When a kept connection closes before any byte of the reply, libcurl sends the request
  // again on a fresh one. The server may have carried out the first by then, so a request
  // other than GET or HEAD fails instead ("not sent again"), unless it only reads
  // (Request::only_reads) or the client's requests are all safe to repeat (the sync cycle's).
  bool resend_on_lost_connection = false;
};

// How long a kept connection stays trusted with a request that may not be sent twice. Servers
// close idle connections after a few seconds (gunicorn after 2, Apache httpd and Node.js after
// 5, nginx after 75 unless told otherwise); a request sent just as the server closes is lost
// with the connection, and one that changes something cannot be sent again. Such a request
// goes out on a fresh connection once the kept one has been idle this long.
inline constexpr std::chrono::milliseconds KEPT_CONNECTION_TRUST{1500};

// Any thread, once (a stop signal): every transfer in flight ends, failing with "interrupted",
// and so does every transfer started afterwards.
void interrupt_transfers();

// A client: settings, and the connections kept for its anchors (shared with every other client
// of the same anchors). Copies share both; any number of threads may send on one client at once.
class Client {
 public:
  explicit Client(ClientSettings settings);
  ~Client();

  std::expected<Response, TransportError> send(Request request) const;

  const ClientSettings& settings() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace marvolt::http
