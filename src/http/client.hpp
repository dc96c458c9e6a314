// The product-server client: the client factory, the request functions every network command
// shares, and how replies and transport failures become results or AppErrors.
//
// Each request function builds its own client (`post_json_with_client` uses its caller's),
// sends once, records the send in the recent-request log and maps the reply; none retries or
// refreshes a token. They block the calling thread until the reply is in: call them from an
// asynchronous command or a task, never from the main thread (they refuse there). On a runtime
// worker the wait is declared to the runtime, so stalled requests never hold up other commands.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "http/transport.hpp"

namespace marvolt::http {

// ---- the client --------------------------------------------------------------------------------

// The most a reply body of the product server may hold: 128 MiB, four times the catalogue of
// 30,000 songs, 10,000 artists and 60,000 associations (about 30 MB). A larger one is refused
// as it arrives ("body larger than 134217728 bytes"), so a portal or a broken proxy streaming
// without end never takes the machine's memory. It bounds the catalogue and the requests that
// name no bound of their own; while a body grows, it and the copy it grows from hold at most
// 1.5 times its bound.
inline constexpr uint64_t API_BODY_LIMIT = 128ull << 20;
// One page of the sync pull: 32 MiB, some three times a first pull of 20,000 rows.
inline constexpr uint64_t SYNC_PULL_BODY_LIMIT = 32ull << 20;
// One type's page of the sync pull, asked alone when the page of every type outgrew its bound:
// 64 MiB, twice what the page of every type may take, since one type's rows that older builds
// pushed with their covers' bytes can be that large; half of API_BODY_LIMIT, since the tree read
// from a page of numbers takes several times the page's own bytes. A larger one is refused as
// it arrives, as a larger pull is.
inline constexpr uint64_t SYNC_PULL_BUCKET_BODY_LIMIT = 64ull << 20;
// The reply of any other request function (a list, a profile, a push's results, a sign-in):
// 16 MiB, far above a feed page or a shared song set.
inline constexpr uint64_t REPLY_BODY_LIMIT = 16ull << 20;

// A new client for the product server: user agent "Marvolt/<version>", HTTPS only, the one
// trust bundle of the build (plus the tests' CA in a test run), 30 s for a whole request,
// `redirect_rule` and API_BODY_LIMIT. Network "Failed to build HTTP client: {}" when the
// bundle cannot be read. A request other than GET that meets a kept connection closing before
// its reply is not sent again, unless it only reads (BodyKind::Query): it fails, since the
// server may have carried it out.
Result<Client> build_api_client();

// The sync cycle's client, the same but for that: what a cycle sends (its song resolutions,
// pushes and pulls) is safe to repeat, so libcurl may send a request again on a fresh
// connection when the kept one closes before the reply, and the cycle keeps its connections.
Result<Client> build_sync_cycle_client();

// The last two dot-separated labels of the host; the whole host when it has fewer than three.
std::string base_domain(std::string_view host);

// At most four redirects, each to a host of the same base domain as the hop before; another
// target stops, and the redirect reply becomes the reply.
RedirectDecision redirect_rule(const std::vector<std::string>& visited, const std::string& next);

// ---- reply types -------------------------------------------------------------------------------

// The reply type of requests whose reply is not looked at: any body, or none, reads as it.
struct NoContent {};

// The error reply of a 409.
struct ServerErrorBody {
  std::optional<std::string> error;
  std::optional<std::string> existing_id;
};

struct PullBucketRequest {
  std::string entity_type;
  int64_t last_sync_version = 0;
};

// The body of POST /api/sync/pull.
struct PullBatchRequest {
  std::vector<PullBucketRequest> buckets;
};

// The reply of POST /api/users/me; keys are the server's own.
struct UsersMeResponse {
  std::optional<std::string> email;
  std::optional<std::string> auth_role;   // "authRole"
  std::optional<std::string> perfil_rol;  // "perfilRol"
  std::vector<std::string> badges;        // missing reads as empty
  std::optional<std::string> welcome_seen_at;
  std::optional<std::string> diagnostic_requested_at;
};

// What `post_users_me` gives: the reply, a 401, or a failure.
struct UsersMeOutcome {
  enum class Kind { Reply, Unauthorized, Failure };
  Kind kind = Kind::Failure;
  UsersMeResponse reply;
  // A failure's error when it has one (the send failed, or the body could not be read) …
  std::optional<AppError> error;
  // … and its text otherwise ("decode /users/me: …", "/users/me HTTP 500").
  std::string text;

  // The error's display text, or the text.
  std::string failure_text() const { return error ? error->display() : text; }
};

// What a request body holds and asks for. A credential (a password, a refresh token, an OAuth
// code) follows no redirect to another origin: the request fails instead, with a Network error
// naming it. A query only reads (a list, a profile, the devices): the server changes nothing for
// it, so it is sent again once on a fresh connection when a kept one closes before the reply,
// where a plain request, which may have changed something, fails.
enum class BodyKind { Plain, Credential, Query };

// ---- shared pieces -----------------------------------------------------------------------------

// NetworkTimeout for a time-out; NetworkOffline when no connection could be made (a failed
// name lookup, a refused or unroutable connection) or the text names such a condition; Network
// with the text otherwise: among others a proxy that refused the tunnel or did not answer, and a
// server certificate that was not accepted, each saying so.
AppError classify_send_error(const TransportError& error);

// Why a 409 was refused, from its body text; never fails.
ConflictKind parse_conflict_body(std::string_view text);

// Records one send in the recent-request log: method, the caller's path, the status when a
// reply arrived, the milliseconds from `start` to the reply head (or the failure), and the
// declared body length.
void record_send(std::string_view method, std::string_view path, std::chrono::steady_clock::time_point start,
                 const std::expected<Response, TransportError>& sent);

namespace detail {
// The reply's JSON; none for a blank body (nothing but spaces, tabs, line feeds, form feeds and
// carriage returns). Network "Failed to read/parse {label}: {}" on failure.
Result<std::optional<json>> reply_json(const Response& reply, std::string_view label);

AppError parse_failure(std::string_view label, const std::string& error);

enum class Call { PostJson, GetJson, PostWithClient, GetPublic };

// Sends one request of the kind, records it, and maps every status but a success; a 2xx reply
// is given back for decoding. The reply's body may hold `body_limit` bytes.
// A body that could not be built fails as a send would, "builder error: {its message}".
Result<Response> exchange(const Client& client, Call call, std::string_view path, std::string_view token,
                          Result<std::string> body, BodyKind kind = BodyKind::Plain,
                          uint64_t body_limit = REPLY_BODY_LIMIT);

// Compact JSON; fails when the value cannot be written (text that is not UTF-8), the writer's
// complaint as the message.
Result<std::string> compact_json(const json& value);
}  // namespace detail

// Reads the reply type from a whole reply body. A blank body reads as null, or else as {}; so
// an empty reply gives null for a JSON value, none for an optional, and a record whose fields
// may all be absent with every field absent.
template <class T>
Result<T> decode_json_body(const Response& reply, std::string_view label) {
  std::optional<json> value = MV_TRY(detail::reply_json(reply, label));
  if (!value) {
    if (auto r = codec::read<T>(json(nullptr))) return std::move(*r);
    auto r = codec::read<T>(json::object());
    if (!r) return fail(detail::parse_failure(label, r.error()));
    return std::move(*r);
  }
  auto r = codec::read<T>(*value);
  if (!r) return fail(detail::parse_failure(label, r.error()));
  return std::move(*r);
}

// ---- request functions -------------------------------------------------------------------------

// POST of ready JSON bytes with the bearer token; 401 Unauthorized, 409 Conflict, 429 rate
// limited, another non-success "Server error ({status}): {body}".
template <class T>
Result<T> post_json(std::string_view path, std::string_view access_token, std::string_view body,
                    BodyKind kind = BodyKind::Plain) {
  const Client client = MV_TRY(build_api_client());
  const Response reply =
      MV_TRY(detail::exchange(client, detail::Call::PostJson, path, access_token, std::string(body), kind));
  return decode_json_body<T>(reply, "response");
}

// GET with the bearer token; another non-success "GET {path} returned {status}: {body}".
template <class T>
Result<T> get_json(std::string_view path, std::string_view access_token) {
  const Client client = MV_TRY(build_api_client());
  const Response reply = MV_TRY(detail::exchange(client, detail::Call::GetJson, path, access_token, std::string()));
  return decode_json_body<T>(reply, fmt::format("GET {} response", path));
}

// What a request answered, and whether its failure is the reply outgrowing its bound, which a
// caller may answer by asking for less.
template <class T>
struct BoundedReply {
  Result<T> reply;
  bool over_body_limit = false;
};

// POST of a record on the caller's client (the sync cycle keeps one per cycle); a 409 is one
// more non-success status. The reply may hold `body_limit` bytes (a pull page, SYNC_PULL_BODY_LIMIT);
// a larger one fails with Network "Failed to read response: body larger than {} bytes", told apart.
// A success's Date header is a reading of the server's clock (core/server_clock): these are the
// sync cycle's push and pull, which no cache answers.
template <class T, class B>
BoundedReply<T> post_json_bounded(const Client& client, std::string_view path, std::string_view access_token,
                                  const B& body, uint64_t body_limit) {
  auto reply = detail::exchange(client, detail::Call::PostWithClient, path, access_token,
                                detail::compact_json(codec::write(body)), BodyKind::Plain, body_limit);
  if (!reply) return {fail(std::move(reply).error()), false};
  return {decode_json_body<T>(*reply, "response"), reply->over_body_limit};
}

template <class T, class B>
Result<T> post_json_with_client(const Client& client, std::string_view path, std::string_view access_token,
                                const B& body, uint64_t body_limit = REPLY_BODY_LIMIT) {
  return post_json_bounded<T>(client, path, access_token, body, body_limit).reply;
}

// GET without a token; a 401 is one more non-success status.
template <class T>
Result<T> get_json_public(std::string_view path) {
  const Client client = MV_TRY(build_api_client());
  const Response reply = MV_TRY(detail::exchange(client, detail::Call::GetPublic, path, {}, std::string()));
  return decode_json_body<T>(reply, fmt::format("GET {} response", path));
}

// POST /api/users/me with the body {}.
UsersMeOutcome post_users_me(std::string_view access_token);

}  // namespace marvolt::http

template <>
struct marvolt::codec::Codec<marvolt::http::NoContent> {
  static ReadResult<marvolt::http::NoContent> read(const json&) { return marvolt::http::NoContent{}; }
  static json write(const marvolt::http::NoContent&) { return nullptr; }
};

MV_RECORD(marvolt::http::ServerErrorBody, error, existing_id);
MV_RECORD(marvolt::http::PullBucketRequest, entity_type, last_sync_version);
MV_RECORD(marvolt::http::PullBatchRequest, buckets);

MV_RECORD_CAMEL(marvolt::http::UsersMeResponse, email, auth_role, perfil_rol, (badges, kDefault),
                (welcome_seen_at, "welcome_seen_at"), (diagnostic_requested_at, "diagnostic_requested_at"));
