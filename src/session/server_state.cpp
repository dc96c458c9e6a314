#include "session/server_state.hpp"

#include <fmt/format.h>

#include "session/authed_requests.hpp"
#include "core/json_codec.hpp"
#include "core/json_tree.hpp"
#include "core/time.hpp"
#include "db/queries/server_state_cache.hpp"
#include "db/queries/usuarios.hpp"
#include "log/log.hpp"
#include "security/keychain.hpp"
#include "session/log_target.hpp"

namespace marvolt::session {

namespace {

// What one attempt gives the wrapper: a reply with its token, or a failure that is not to be
// refreshed or retried.
struct Attempt {
  std::optional<UsersMeResponse> reply;
  SecretString token;
  std::string failure;
};

// The reply as stored, written straight into its text (the text of its tree, dumped compact).
Result<std::string> reply_text(const UsersMeResponse& reply) {
  try {
    return codec::to_text(reply);
  } catch (const json::exception& e) {
    return fail(AppError::database(e.what()));
  }
}

}  // namespace

Result<AccountCheck> check_account_state(db::DbPool& pool, shell::AppHandle& app) {
  auto got = security::with_auth_retry<Attempt>(app, session_auth_ops(pool), [](std::string_view token) -> Result<Attempt> {
    http::UsersMeOutcome outcome = http::post_users_me(token);
    switch (outcome.kind) {
      case http::UsersMeOutcome::Kind::Unauthorized:
        return fail(AppError::unauthorized("/api/users/me rejected the access token"));
      case http::UsersMeOutcome::Kind::Reply:
        return Attempt{std::move(outcome.reply), SecretString(token), {}};
      case http::UsersMeOutcome::Kind::Failure:
        break;
    }
    return Attempt{std::nullopt, {}, outcome.failure_text()};
  });
  AccountCheck check;
  if (got) {
    if (got->reply) {
      check.kind = AccountCheck::Kind::Fetched;
      check.reply = std::move(*got->reply);
      check.token = std::move(got->token);
    } else {
      check.kind = AccountCheck::Kind::Transient;
      check.failure = std::move(got->failure);
    }
    return check;
  }
  // The request folds its own failures into the attempt: a network failure here is the
  // refresh's, after the token was rejected, which leaves the session without a verdict.
  if (got.error().kind() != AppError::Kind::Unauthorized && !security::is_network_failure(got.error()))
    return fail(std::move(got).error());
  const auto still = MV_TRY(security::get_access_token());
  check.kind = still ? AccountCheck::Kind::NoVerdict : AccountCheck::Kind::RefreshTokenDead;
  return check;
}

void write_server_state(db::DbPool& pool, const std::string& user_id, const UsersMeResponse& reply,
                        const LocalUserRow& row) {
  auto written = [&]() -> Result<void> {
    auto conn = MV_TRY(pool.get());
    auto payload = reply_text(reply);
    // Most checks repeat what is stored: one read finds that without taking the write lock. A
    // failed read leaves it to the writes.
    if (payload) {
      auto held = db::server_state_and_local_user_held(*conn, user_id, *payload, row.email, row.auth_role,
                                                       row.perfil_rol);
      if (held && *held) return {};
    }
    // Each write's failure is its own: the other one is still kept.
    return db::in_transaction(*conn, [&]() -> Result<void> {
      auto cached = payload ? db::upsert_server_state(*conn, user_id, *payload, utc_now_iso())
                            : fail(AppError::database(fmt::format("server_state_cache encode: {}", payload.error().message())));
      if (!cached)
        MV_WARN(kLogTarget, fmt::format("server_state_cache write failed for {}: {}", user_id, cached.error().message()));
      if (auto user = db::upsert_local_user(*conn, user_id, row.email, row.auth_role, row.perfil_rol); !user)
        MV_WARN(kLogTarget, fmt::format("local user row write failed for {}: {}", user_id, user.error().message()));
      return {};
    });
  }();
  if (!written)
    MV_WARN(kLogTarget, fmt::format("server_state_cache write failed for {}: {}", user_id, written.error().message()));
}

Result<std::optional<UsersMeResponse>> read_server_state(db::DbPool& pool, const std::string& user_id) {
  auto conn = MV_TRY(pool.get());
  const auto payload = MV_TRY(db::get_server_state_payload(*conn, user_id));
  if (!payload) return std::optional<UsersMeResponse>();
  auto doc = parse_json(*payload);
  auto reply = doc ? codec::read<UsersMeResponse>(*doc) : codec::ReadResult<UsersMeResponse>(std::unexpected(doc.error()));
  if (!reply) return fail(AppError::database(fmt::format("server_state_cache decode: {}", reply.error())));
  return std::optional<UsersMeResponse>(std::move(*reply));
}

Result<void> clear_server_state_cache(db::DbPool& pool) {
  auto conn = MV_TRY(pool.get());
  return db::clear_server_state_rows(*conn);
}

}  // namespace marvolt::session
