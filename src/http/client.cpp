/*
 * Talks to the program's own API server and maps failures to the program's error kinds. exchange
 * builds the request, sends it, records the send and then judges the status; a 2xx reply is
 * returned with its body unexamined, and reply_json is the step that turns a body into JSON.
 * post_users_me follows a similar path but reports through an outcome record instead of a Result.
 * SEND_OBSERVER is shared state: record_send loads it on each call and tells it of failed sends as
 * well as answered ones.
 */
#include "http/client.hpp"

#include <algorithm>
#include <array>

#include <curl/curl.h>

#include "build_config.hpp"
#include "config/environment.hpp"
#include "core/json_tree.hpp"
#include "core/server_clock.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "http/send_observer.hpp"
#include "http/test_hooks.hpp"

namespace marvolt::http {

namespace {

constexpr std::chrono::milliseconds kRequestTimeout{30'000};
constexpr size_t kMaxRedirectUrls = 5;  // the first URL and four redirects

bool is_blank_body(std::string_view body) {
  return std::all_of(body.begin(), body.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; });
}

// The body as text for an error message, a few KiB of it at most; "Unknown error" when it could
// not be read.
std::string error_body_text(const Response& reply) { return quoted_body_text(reply, "Unknown error"); }

Request api_request(std::string method, std::string_view path, std::string_view token) {
  Request request;
  request.method = std::move(method);
  request.url = config::api_base_url() + std::string(path);
  if (!token.empty()) with_bearer(request, token);
  return request;
}

}  // namespace

// ---- the client --------------------------------------------------------------------------------

namespace {

Result<ClientSettings> api_client_settings() {
  auto settings = program_client_settings(build::API_CA_FILE, kRequestTimeout);
  if (!settings)
    return fail(AppError::network(fmt::format("Failed to build HTTP client: {}", settings.error().message())));
  settings->redirect = redirect_rule;
  settings->body_limit = API_BODY_LIMIT;
  return settings;
}

}  // namespace

Result<Client> build_api_client() { return Client(MV_TRY(api_client_settings())); }

Result<Client> build_sync_cycle_client() {
  ClientSettings settings = MV_TRY(api_client_settings());
  settings.resend_on_lost_connection = true;
  return Client(std::move(settings));
}

std::string base_domain(std::string_view host) {
  // With at least two dots, last is 1 or more, so last - 1 cannot wrap and the second search finds
  // a dot. a.b.c gives b.c, while b.c and a name without dots come back unchanged.
  if (std::count(host.begin(), host.end(), '.') < 2) return std::string(host);
  const size_t last = host.rfind('.');
  const size_t second = host.rfind('.', last - 1);
  return std::string(host.substr(second + 1));
}

RedirectDecision redirect_rule(const std::vector<std::string>& visited, const std::string& next) {
  if (visited.size() >= kMaxRedirectUrls) return RedirectDecision::TooMany;
  const auto to = parse_url(next);
  const auto from = visited.empty() ? std::nullopt : parse_url(visited.back());
  // An address that does not parse, an empty host or an empty visited list stops the redirect.
  // Otherwise a.x.y may lead to b.x.y, as both reduce to x.y, but not to a.x.z.
  if (!to || !from || to->host.empty() || from->host.empty()) return RedirectDecision::Stop;
  return base_domain(to->host) == base_domain(from->host) ? RedirectDecision::Follow : RedirectDecision::Stop;
}

// ---- shared pieces -----------------------------------------------------------------------------

AppError classify_send_error(const TransportError& error) {
  // The order of the tests matters: a timeout is named first, even through a proxy, and a proxy's
  // failure to connect keeps its own text instead of reaching the offline cases below.
  if (error.code == CURLE_OPERATION_TIMEDOUT) return AppError::network_timeout();
  // The transport's own refusals, and the proxy's, say what happened in their text, whatever
  // words it holds.
  if (error.code == CURLE_ABORTED_BY_CALLBACK || error.proxy) return AppError::network(error.text);
  switch (error.code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT: return AppError::network_offline();
    // A certificate that was not accepted is no dead network: an expired certificate or a
    // party in the middle is named.
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS: return AppError::network(error.text);
    default: break;
  }
  static constexpr std::array<std::string_view, 7> kOfflineWords = {
      "dns", "no such host", "name resolution", "failed to lookup", "connection refused", "network is unreachable",
      "no route to host"};
  // For codes the switch leaves open, the message decides. The words are lower case, so the text
  // is lowered first: "No Route To Host" counts as offline.
  const std::string lower = ascii_lower(error.text);
  for (std::string_view word : kOfflineWords)
    if (lower.find(word) != std::string::npos) return AppError::network_offline();
  return AppError::network(error.text);
}

ConflictKind parse_conflict_body(std::string_view text) {
  std::string subject;
  auto doc = parse_json(text);
  // A parse error is carried into the same result as a read error, so both lead to the branch that
  // searches the raw text. When the body does read, only its error field is searched, and a word
  // elsewhere in it does not count.
  auto body = doc ? codec::read<ServerErrorBody>(*doc) : codec::ReadResult<ServerErrorBody>(std::unexpected(doc.error()));
  if (body) {
    if (body->error == "already_imported" && body->existing_id) return ConflictKind::already_imported(*body->existing_id);
    subject = to_lower_unicode(body->error.value_or(""));
  } else {
    subject = to_lower_unicode(text);
  }
  if (subject.find("email") != std::string::npos) return ConflictKind::email_exists();
  // Email is tested before these, so a text naming both an email and a phone is an email conflict.
  // The accented spelling matches capitals only because subject was lowered as Unicode.
  for (std::string_view word : {"phone", "teléfono", "telefono"})
    if (subject.find(word) != std::string::npos) return ConflictKind::phone_exists();
  return ConflictKind::other();
}

void record_send(std::string_view method, std::string_view path, std::chrono::steady_clock::time_point start,
                 const std::expected<Response, TransportError>& sent) {
  // For an answered send the time stops when the head arrived, so reading the body is not counted;
  // a failed send is timed up to now.
  const auto end = sent ? sent->head_at : std::chrono::steady_clock::now();
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count();
  const uint64_t duration_ms = elapsed > 0 ? static_cast<uint64_t>(elapsed) : 0;
  std::optional<uint16_t> status;
  uint64_t size = 0;
  if (sent) {
    status = sent->status;
    size = sent->content_length.value_or(0);
  }
  // The pointer is loaded once into a local, so the one tested is the one called even if another
  // thread changes it in between.
  if (const SendObserver observer = SEND_OBSERVER.load(std::memory_order_acquire))
    observer(method, path, status, duration_ms, size);
}

namespace detail {

AppError parse_failure(std::string_view label, const std::string& error) {
  return AppError::network(fmt::format("Failed to parse {}: {}", label, error));
}

Result<std::optional<json>> reply_json(const Response& reply, std::string_view label) {
  if (reply.body_error) return fail(AppError::network(fmt::format("Failed to read {}: {}", label, reply.body_error->text)));
  if (is_blank_body(reply.body)) return std::optional<json>();
  auto doc = parse_json(reply.body);
  if (!doc) return fail(parse_failure(label, doc.error()));
  return std::optional<json>(std::move(*doc));
}

Result<std::string> compact_json(const json& value) {
  try {
    return value.dump();
  } catch (const json::exception& e) {
    return fail(AppError::network(e.what()));
  }
}

Result<Response> exchange(const Client& client, Call call, std::string_view path, std::string_view token,
                          Result<std::string> body, BodyKind kind, uint64_t body_limit) {
  const bool is_get = call == Call::GetJson || call == Call::GetPublic;
  const char* method = is_get ? "GET" : "POST";
  Request request = api_request(method, path, call == Call::GetPublic ? std::string_view() : token);
  const auto start = std::chrono::steady_clock::now();
  const auto sent_by_device = device_clock_now();

  std::expected<Response, TransportError> sent;
  // A body that could not be serialized sends nothing but takes the form of a failed send, so it
  // is still recorded and classified below.
  if (!body) {
    sent = std::unexpected(TransportError{CURLE_BAD_FUNCTION_ARGUMENT, "builder error: " + body.error().message()});
  } else {
    if (!is_get) {
      request.headers.push_back({"content-type", "application/json"});
      request.body = std::move(*body);
    }
    request.credential_body = kind == BodyKind::Credential;
    request.only_reads = kind == BodyKind::Query;
    request.body_limit = body_limit;
    sent = client.send(std::move(request));
  }
  record_send(method, path, start, sent);
  if (!sent) return fail(classify_send_error(sent.error()));

  const Response& reply = *sent;
  const uint16_t status = reply.status;
  // A public GET carries no token, so its 401 says nothing about a session and falls to the
  // general GET message below.
  if (status == 401 && call != Call::GetPublic) return fail(AppError::unauthorized("Session expired or invalid"));
  // Only PostJson reads a 409 as a conflict; for the other calls it ends in the general messages.
  // A body that failed to arrive is passed on as "Unknown error", which matches no word and yields
  // other().
  if (status == 409 && call == Call::PostJson)
    return fail(AppError::conflict(parse_conflict_body(reply.body_error ? "Unknown error" : body_text(reply))));
  if (status == 429) return fail(AppError::network("Rate limited. Please try again later."));
  if (status >= 200 && status <= 299) {
    // The sync cycle's replies tell the server's time: POSTs that no cache answers, at every
    // cycle. Its arrival on the device's clock is the head's, measured from the departure.
    if (call == Call::PostWithClient)
      server_clock::take_http_date(reply.header("date"), sent_by_device,
                                   sent_by_device + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                                        std::max(reply.head_at, start) - start));
    return std::move(*sent);
  }
  if (is_get)
    return fail(AppError::network(fmt::format("GET {} returned {}: {}", path, status_text(status), error_body_text(reply))));
  return fail(AppError::network(fmt::format("Server error ({}): {}", status_text(status), error_body_text(reply))));
}

}  // namespace detail

// kind is set only for a 401 and for a decoded reply. The other exits leave it as constructed and
// fill either error, for a send or a body read that failed, or text, for a client that was not
// built, an unexpected status or a reply that did not decode.
UsersMeOutcome post_users_me(std::string_view access_token) {
  constexpr std::string_view kPath = "/api/users/me";
  UsersMeOutcome out;
  auto client = build_api_client();
  if (!client) {
    out.text = fmt::format("http client: {}", client.error().display());
    return out;
  }
  Request request = api_request("POST", kPath, access_token);
  const auto start = std::chrono::steady_clock::now();
  request.headers.push_back({"content-type", "application/json"});
  request.body = "{}";
  request.only_reads = true;
  request.body_limit = REPLY_BODY_LIMIT;
  const auto sent = client->send(std::move(request));
  record_send("POST", kPath, start, sent);
  if (!sent) {
    out.error = classify_send_error(sent.error());
    return out;
  }
  if (sent->body_error) {
    out.error = AppError::network(fmt::format("Failed to read /users/me body: {}", sent->body_error->text));
    return out;
  }
  if (sent->status == 401) {
    out.kind = UsersMeOutcome::Kind::Unauthorized;
    return out;
  }
  // Stricter than exchange, which takes the whole 2xx range: here a 204 is reported as text.
  if (sent->status != 200) {
    out.text = fmt::format("/users/me HTTP {}", sent->status);
    return out;
  }
  // The reply's own reader: an empty body is not a reply.
  const std::string text = body_text(*sent);
  auto doc = parse_json(text);
  auto reply = doc ? codec::read<UsersMeResponse>(*doc) : codec::ReadResult<UsersMeResponse>(std::unexpected(doc.error()));
  if (!reply) {
    out.text = fmt::format("decode /users/me: {}", reply.error());
    return out;
  }
  out.kind = UsersMeOutcome::Kind::Reply;
  out.reply = std::move(*reply);
  return out;
}

}  // namespace marvolt::http
