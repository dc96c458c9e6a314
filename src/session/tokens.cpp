#include "session/tokens.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "config/environment.hpp"
#include "core/digest.hpp"
#include "db/queries/configuracion_local.hpp"
#include "db/queries/usuarios.hpp"
#include "log/best_effort.hpp"
#include "log/log.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "security/account_turn.hpp"
#include "security/auth_retry.hpp"
#include "security/keychain.hpp"
#include "session/log_target.hpp"
#include "session/user_switch.hpp"

namespace marvolt::session {

namespace {

// One refresh of the pair, and how it ended.
struct RefreshAttempt {
  bool done = false;
  std::optional<AppError> failure;
};

// Guards what follows; held only briefly, never across the server request.
std::mutex g_refresh_mutex;
std::condition_variable g_refresh_done;
// The refresh at work now. One runs at a time: callers that come meanwhile wait for it and take
// its outcome, failure included, so a silent server costs each of them one time-out rather than
// one each in turn. The first caller after it has ended starts the next.
std::shared_ptr<RefreshAttempt> g_running;
// The time of the last refresh that succeeded at the server (none until then, so the first
// refresh after start always calls it).
std::optional<std::chrono::steady_clock::time_point> g_last_refresh;
// The digest of the last refresh token the server refused, with its refusal: a refused token
// never becomes good again, so a later caller holding the same one is answered without sending
// it (the launch's catalogue pull and a command may both find the session expired).
std::optional<std::pair<std::string, AppError>> g_refused_refresh;

std::optional<AppError> refusal_of(const std::string& digest) {
  std::lock_guard lock(g_refresh_mutex);
  if (g_refused_refresh && g_refused_refresh->first == digest) return g_refused_refresh->second;
  return std::nullopt;
}

bool is_refused_refresh_token(const SecretString& refresh_token) {
  return refusal_of(sha256_hex(refresh_token.view())).has_value();
}

void remember_refusal(const std::string& digest, const AppError& error) {
  std::lock_guard lock(g_refresh_mutex);
  g_refused_refresh.emplace(digest, error);
}

// Forms the status of a session whose access token the server has just issued (or, within the
// reuse window, issued moments ago). Its expiry is not checked: a local clock that runs ahead
// of the server's must not turn a fresh session away; the server's answers decide.
Result<SessionStatus> status_of_issued_token(db::DbPool& pool, std::string_view access_token) {
  const security::JwtClaims claims =
      MV_TRY(security::decode_jwt_claims(access_token, security::jwt_lenient_validation()));
  db::ensure_local_user_from_claims(pool, claims.sub, claims.email, claims.auth_role, claims.perfil_rol);
  return identity_status(claims);
}

// The pair is stored refresh token first: should the second write fail, the stored refresh
// token is the new one, which still renews the session, beside the older access token. It is
// stored only over the session it renews: a sign-out or a sign-in that came while the server
// answered has ended or replaced that session, and the new pair would sign its user back in
// over it. That refresh reached no verdict for the session stored now, so it fails as the
// network does and the stored session stays.
Result<void> store_pair(const RefreshResponse& pair, const SecretString& renewed) {
  const auto writing = security::lock_session_writes();
  const auto stored = MV_TRY(security::keychain_get(security::SESSION_REFRESH));
  if (!stored || stored->view() != renewed.view())
    return fail(AppError::network("the session changed while its refresh was under way; the new tokens were dropped"));
  MV_TRYV(security::keychain_set(security::SESSION_REFRESH, pair.refresh_token));
  return security::keychain_set(security::SESSION_ACCESS, pair.access_token);
}

// The users a renewed pair may belong to: the one of the stored access token (expired or not)
// and the store's owner ("last_user_id"); either may be unknown.
struct RenewedSession {
  std::optional<std::string> token_user;
  std::optional<std::string> store_owner;

  bool belongs_to(std::string_view user) const {
    return (!token_user || *token_user == user) && (!store_owner || *store_owner == user);
  }
};

// Read before the request, so that no connection is held while the server answers.
Result<RenewedSession> renewed_session(db::DbPool& pool) {
  RenewedSession s;
  if (const auto access = MV_TRY(security::get_access_token()))
    if (auto claims = security::decode_jwt_claims(access->view(), security::jwt_lenient_validation()))
      s.token_user = std::move(claims->sub);
  auto conn = MV_TRY(pool.get());
  s.store_owner = MV_TRY(db::get_config_value(*conn, LAST_USER_ID_KEY));
  if (s.store_owner && s.store_owner->empty()) s.store_owner.reset();
  return s;
}

// A refresh answered with another user's pair: the stored refresh token was not the session's
// own (an access token written beside an older user's refresh token) or the server mixed them
// up. Taking it would hand this user's store, and everything pushed from it, to that other
// account, so the session ends instead, as a refused refresh ends it: the tokens go, the store
// and its unsent rows stay for its owner's next sign-in. A sign-in stored since the request went
// out is not this session and stays.
Result<SessionStatus> end_session_renewed_for_another_user(const SecretString& renewed, const std::string& digest,
                                                           const std::string& user) {
  const AppError refusal = AppError::unauthorized("the session's refresh answered another user's session; signed out");
  remember_refusal(digest, refusal);
  MV_WARN(kLogTarget, "refresh answered another user's session; signed out instead of storing it",
          log::text("user_id", user));
  log::log_if_failed(kLogTarget, "session clear after a refresh for another user failed",
                     security::end_stored_session_if(
                         [&renewed](const std::optional<SecretString>&, const std::optional<SecretString>& refresh) {
                           return !refresh || refresh->view() == renewed.view();
                         }));
  return fail(refusal);
}

Result<SessionStatus> refresh_from_server(db::DbPool& pool) {
  security::ensure_legacy_session_migrated();
  const auto refresh_token = MV_TRY(security::keychain_get(security::SESSION_REFRESH));
  if (!refresh_token) return fail(AppError::unauthorized("No refresh token available"));
  const std::string device_id = MV_TRY(security::get_or_create_device_id());

  const std::string digest = sha256_hex(refresh_token->view());
  if (auto refused = refusal_of(digest)) return fail(std::move(*refused));
  const RenewedSession renewing = MV_TRY(renewed_session(pool));

  RefreshRequest request{std::string(refresh_token->view()), device_id};
  auto pair = post_auth_json<RefreshResponse>(REFRESH_PATH, request);
  wipe(request.refresh_token);
  if (!pair) {
    if (pair.error().kind() == AppError::Kind::Unauthorized) remember_refusal(digest, pair.error());
    return fail(std::move(pair).error());
  }
  // A token that does not decode is stored as before and fails as the status reads it below.
  if (auto claims = security::decode_jwt_claims(pair->access_token, security::jwt_lenient_validation());
      claims && !renewing.belongs_to(claims->sub)) {
    wipe(pair->access_token);
    wipe(pair->refresh_token);
    return end_session_renewed_for_another_user(*refresh_token, digest, claims->sub);
  }
  auto stored = store_pair(*pair, *refresh_token);
  wipe(pair->refresh_token);
  if (!stored) {
    wipe(pair->access_token);
    return fail(std::move(stored).error());
  }
  auto status = status_of_issued_token(pool, pair->access_token);
  wipe(pair->access_token);
  return status;
}

}  // namespace

void reset_refresh_state() {
  std::lock_guard lock(g_refresh_mutex);
  g_last_refresh.reset();
  g_refused_refresh.reset();
}

security::JwtValidation strict_validation() {
  security::JwtValidation v = security::jwt_validation();
  v.now = runtime::unix_seconds(*runtime::current_clock());
  return v;
}

Result<void> ensure_fresh_token(db::DbPool& pool) {
  const auto token = MV_TRY(security::get_access_token());
  if (!token) return {};
  if (security::decode_jwt_claims(token->view(), strict_validation())) return {};
  if (auto refreshed = refresh_session_tokens(pool); !refreshed)
    MV_WARN(kLogTarget, fmt::format("ensure_fresh_token: refresh failed ({}) — letting downstream check surface",
                                    refreshed.error().display()));
  return {};
}

Result<SessionStatus> refresh_session_tokens(db::DbPool& pool) {
  // The status of the pair a refresh has just stored.
  auto stored_status = [&pool]() -> Result<SessionStatus> {
    const auto token = MV_TRY(security::get_access_token());
    if (!token) return fail(AppError::unauthorized("no access token after recent refresh"));
    return status_of_issued_token(pool, token->view());
  };
  const auto clock = runtime::current_clock();
  std::unique_lock lock(g_refresh_mutex);
  if (const std::shared_ptr<RefreshAttempt> running = g_running) {
    {
      const runtime::BlockingScope waiting;  // on the server, like the refresh itself
      g_refresh_done.wait(lock, [&] { return running->done; });
    }
    if (running->failure) return fail(*running->failure);
    lock.unlock();
    return stored_status();
  }
  if (g_last_refresh && clock->now() - *g_last_refresh < REFRESH_REUSE_WINDOW) {
    lock.unlock();
    return stored_status();
  }
  const auto attempt = std::make_shared<RefreshAttempt>();
  g_running = attempt;
  lock.unlock();

  Result<SessionStatus> status = refresh_from_server(pool);

  lock.lock();
  if (status)
    g_last_refresh = clock->now();
  else
    attempt->failure = status.error();
  attempt->done = true;
  g_running.reset();
  lock.unlock();
  g_refresh_done.notify_all();
  return status;
}

Result<bool> end_refused_session() {
  return security::end_stored_session_if(
      [](const std::optional<SecretString>&, const std::optional<SecretString>& refresh) {
        return !refresh || is_refused_refresh_token(*refresh);
      });
}

Result<std::string> post_body_bytes(const json& body) {
  auto bytes = http::detail::compact_json(body);
  if (!bytes) return fail(AppError::network(fmt::format("Failed to serialise POST body: {}", bytes.error().message())));
  return std::move(*bytes);
}

namespace detail {

namespace {

// The body as text; `unreadable` when it could not be read whole.
std::string error_body(const http::Response& reply, std::string_view unreadable) {
  if (reply.body_error) return std::string(unreadable);
  return http::body_text(reply);
}

}  // namespace

Result<http::Response> auth_exchange(std::string_view path, std::string body) {
  const http::Client client = MV_TRY(http::build_api_client());
  http::Request request;
  request.method = "POST";
  request.url = config::api_base_url() + std::string(path);
  request.headers.push_back({"content-type", "application/json"});
  request.body = std::move(body);
  // Passwords, refresh tokens and OAuth codes: never to another origin.
  request.credential_body = true;
  request.body_limit = http::REPLY_BODY_LIMIT;
  const auto start = std::chrono::steady_clock::now();
  auto sent = client.send(std::move(request));
  http::record_send("POST", path, start, sent);
  if (!sent) return fail(http::classify_send_error(sent.error()));

  const uint16_t status = sent->status;
  if (status == 401) return fail(AppError::unauthorized("Invalid credentials"));
  if (status == 403) {
    if (error_body(*sent, "").find("account_suspended") != std::string::npos)
      return fail(AppError::unauthorized("account_suspended"));
    // A few KiB of the reply at most: an error page is not copied whole into the message.
    return fail(AppError::unauthorized(fmt::format("Forbidden: {}", http::quoted_body_text(*sent, ""))));
  }
  if (status == 409) return fail(AppError::conflict(http::parse_conflict_body(error_body(*sent, "Unknown error"))));
  if (status == 429) return fail(AppError::network("Rate limited. Please try again later."));
  if (status >= 200 && status <= 299) return std::move(*sent);
  return fail(AppError::network(
      fmt::format("Server error ({}): {}", http::status_text(status), http::quoted_body_text(*sent, "Unknown error"))));
}

}  // namespace detail

}  // namespace marvolt::session
