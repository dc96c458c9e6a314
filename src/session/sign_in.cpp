#include "session/sign_in.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "catalog_sync/apply.hpp"
#include "security/account_turn.hpp"
#include "session/tokens.hpp"
#include "config/paths.hpp"
#include "db/queries/configuracion_local.hpp"
#include "db/queries/usuarios.hpp"
#include "log/best_effort.hpp"
#include "log/log.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "security/keychain.hpp"
#include "session/log_target.hpp"

// The catalogue pull (commands/catalog_sync_pull.hpp) starts after a sign-in; only its start is
// needed here, so it is declared rather than included.
namespace marvolt::catalog_sync {
void spawn_catalog_pull(std::shared_ptr<shell::AppHandle> app, std::shared_ptr<db::DbPool> pool,
                        std::filesystem::path data_dir);
}  // namespace marvolt::catalog_sync

namespace marvolt::session {

namespace {

constexpr std::chrono::milliseconds kTransientRetryPause{1500};

// Unset until the first trigger of the process.
constexpr int64_t kNever = INT64_MIN;
std::atomic<int64_t> g_last_catalog_trigger{kNever};
std::atomic<uint64_t> g_catalog_triggers{0};

// Whole seconds on the process clock's monotonic side, which never runs backwards: only the time
// between two triggers counts.
int64_t catalog_trigger_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(runtime::current_clock()->now().time_since_epoch()).count();
}

// The pull outlives the command, so it holds the shared handles rather than the references.
void spawn_catalog_pull(shell::AppHandle& app, db::DbPool&, const std::filesystem::path& data_dir) {
  const auto* shared_app = shell::APP_HANDLE.get();
  catalog_sync::spawn_catalog_pull(shared_app ? *shared_app : nullptr, app.state().get<db::DbPool>(), data_dir);
}

void ensure_user(db::DbPool& pool, const security::JwtClaims& claims) {
  db::ensure_local_user_from_claims(pool, claims.sub, claims.email, claims.auth_role, claims.perfil_rol);
}

// The claims' write on the user's row, left until the check's outcome was known, when no token
// has been stored in their token's place meanwhile (its own write is newer than theirs).
void write_pending_claims(db::DbPool& pool, const security::JwtClaims& claims, const ClaimsSource& source) {
  const auto stored = security::get_access_token();
  if (stored && *stored && (*stored)->view() != source.token) return;
  ensure_user(pool, claims);
}

}  // namespace

SessionStatus merge_server_state(const security::JwtClaims& claims, const UsersMeResponse& reply) {
  SessionStatus s = identity_status(claims);
  if (reply.email) s.email = reply.email;
  s.auth_role = reply.auth_role.value_or("");
  s.perfil_rol = reply.perfil_rol;
  s.badges = reply.badges;
  s.welcome_seen_at = reply.welcome_seen_at;
  s.diagnostic_requested_at = reply.diagnostic_requested_at;
  return s;
}

Result<void> store_session_tokens(std::string_view access_token, std::string_view refresh_token) {
  const auto writing = security::lock_session_writes();
  // The stored pair goes before the new one is written, its refresh token first: whatever stops
  // the writes half-way (a refusing keyring, a kill, a power cut) leaves the old access token
  // alone, nothing, or the new access token alone, and never one user's access token beside
  // another user's refresh token, which the next refresh would turn into that other user's
  // session on this user's store.
  MV_TRYV(security::keychain_delete(security::SESSION_REFRESH));
  MV_TRYV(security::keychain_delete(security::SESSION_ACCESS));
  MV_TRYV(security::keychain_set(security::SESSION_ACCESS, access_token));
  if (auto second = security::keychain_set(security::SESSION_REFRESH, refresh_token); !second) {
    // Neither half of the new pair stays: an old refresh token must not renew a session that
    // the new access token started. Both deletions are attempted; the write's error is the
    // answer.
    log::log_if_failed(kLogTarget, "access token removal after a failed session write failed",
                       security::keychain_delete(security::SESSION_ACCESS));
    log::log_if_failed(kLogTarget, "refresh token removal after a failed session write failed",
                       security::keychain_delete(security::SESSION_REFRESH));
    return second;
  }
  return {};
}

Result<SessionStatus> complete_sign_in(std::string_view access_token, db::DbPool& pool, shell::AppHandle& app) {
  const security::JwtClaims claims =
      MV_TRY(security::decode_jwt_claims(access_token, security::jwt_lenient_validation()));
  ensure_user(pool, claims);
  AccountCheck check = MV_TRY(check_account_state(pool, app));
  if (check.kind == AccountCheck::Kind::Transient) {
    {
      runtime::BlockingScope waiting;
      std::this_thread::sleep_for(kTransientRetryPause);
    }
    check = MV_TRY(check_account_state(pool, app));
  }
  SessionStatus status = status_from_account_check(check, claims, pool);
  catalog_pull_after_sign_in(app, pool, status);
  return status;
}

SessionStatus status_from_account_check(const AccountCheck& check, const security::JwtClaims& claims,
                                        db::DbPool& pool, const ClaimsSource& source) {
  if (check.kind != AccountCheck::Kind::Fetched && source.row_pending) write_pending_claims(pool, claims, source);
  switch (check.kind) {
    case AccountCheck::Kind::Fetched: {
      security::JwtClaims used = claims;
      if (source.token.empty() || check.token.view() != source.token)
        if (auto fresher = security::decode_jwt_claims(check.token.view(), strict_validation()))
          used = std::move(*fresher);
      LocalUserRow row{check.reply.email.value_or(used.email), check.reply.auth_role.value_or(""),
                       check.reply.perfil_rol};
      if (source.row_pending) {
        // The claims' write (and a newer token's, when the check used one) would have come
        // first: what the reply leaves as stored is theirs.
        if (row.auth_role.empty()) row.auth_role = used.auth_role.empty() ? claims.auth_role : used.auth_role;
        if (!row.perfil_rol) row.perfil_rol = used.perfil_rol ? used.perfil_rol : claims.perfil_rol;
      }
      write_server_state(pool, used.sub, check.reply, row);
      return merge_server_state(used, check.reply);
    }
    case AccountCheck::Kind::Transient:
      MV_WARN(kLogTarget,
              fmt::format("/api/users/me unreachable for user {} ({}) — using the offline session", claims.sub,
                          check.failure));
      return offline_status(claims, pool);
    case AccountCheck::Kind::RefreshTokenDead:
      MV_WARN(kLogTarget, "/api/users/me rejected the session and the refresh token is dead — signed out");
      log::log_if_failed(kLogTarget, "server_state_cache clear after a dead refresh token failed",
                         clear_server_state_cache(pool));
      return signed_out_status();
    case AccountCheck::Kind::NoVerdict:
      MV_WARN(kLogTarget, fmt::format("/api/users/me rejected the token and the refresh got no verdict — keeping the "
                                      "session offline for user {}",
                                      claims.sub));
      return offline_status(claims, pool);
  }
  return offline_status(claims, pool);
}

SessionStatus offline_status(const security::JwtClaims& claims, db::DbPool& pool) {
  SessionStatus s;
  auto cached = read_server_state(pool, claims.sub);
  if (cached && *cached) {
    s = merge_server_state(claims, **cached);
  } else if (cached) {
    MV_WARN(kLogTarget, fmt::format("no cached server state for {} — using JWT identity baseline", claims.sub));
    s = identity_status(claims);
  } else {
    MV_ERROR(kLogTarget, fmt::format("server_state_cache read failed for {}: {}", claims.sub, cached.error().message()));
    s = identity_status(claims);
  }
  s.server_reachable = false;
  return s;
}

void catalog_pull_after_sign_in(shell::AppHandle& app, db::DbPool& pool, const SessionStatus& status) {
  if (!status.server_reachable) return;
  const int64_t now = catalog_trigger_seconds();
  const int64_t last = g_last_catalog_trigger.load();
  if (last != kNever && now - last < CATALOG_PULL_MIN_INTERVAL_SECS) return;
  if (auto conn = pool.get()) {
    auto installed = catalog_sync::read_catalog_publication_version(**conn);
    if (installed && *installed > 0) return;
  }
  const auto* data_dir = config::APP_DATA_DIR.get();
  if (!data_dir) return;
  g_last_catalog_trigger.store(now);
  ++g_catalog_triggers;
  spawn_catalog_pull(app, pool, *data_dir);
}

void reset_catalog_pull_trigger() { g_last_catalog_trigger.store(kNever); }
uint64_t catalog_pull_trigger_count() { return g_catalog_triggers.load(); }

}  // namespace marvolt::session
