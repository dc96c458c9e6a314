#include "session/sign_out.hpp"

#include <fmt/format.h>

#include "security/account_turn.hpp"
#include "session/authed_requests.hpp"
#include "session/outbox_flush.hpp"
#include "session/server_state.hpp"
#include "session/tokens.hpp"
#include "session/user_switch.hpp"
#include "core/json_tree.hpp"
#include "db/queries/user_data_wipe.hpp"
#include "log/best_effort.hpp"
#include "log/log.hpp"
#include "security/keychain.hpp"
#include "sync/flush.hpp"
#include "session/log_target.hpp"

namespace marvolt::session {

namespace {

constexpr const char* kLogoutPath = "/api/auth/logout";
constexpr const char* kDeletePath = "/api/users/me/delete";
constexpr const char* kRateLimited = "Rate limited. Please try again later.";
constexpr std::string_view kServerErrorPrefix = "Server error (";

constexpr std::array<std::string_view, 8> kAccountCodes{
    "invalid_current_password", "invalid_email", "same_as_current_email", "no_password_set",
    "email_dispatch_failed",    "too_short",     "same_as_current",       "invalid_confirmation"};

struct LogoutBody {
  std::string refresh_token;
  std::string device_id;
};

struct ErrorBody {
  std::string error;
};

struct DeleteAccountBody {
  std::string confirmation;
};

// Whether the session stored now is another user's than the one an operation was asked under
// (a sign-in ran before the operation had its turn). No session now is no hand-over: what is
// left of the first one is still the operation's to finish.
bool handed_over_since(const std::optional<std::string>& began_with) {
  const std::optional<std::string> now = security::user_id_from_session();
  return now && now != began_with;
}

// Every user's rows go, in one transaction: the statements commit together or not at all.
Result<void> wipe_every_user(db::DbPool& pool) {
  auto conn = MV_TRY(pool.get());
  db::Transaction tx = MV_TRY(db::Transaction::begin(*conn, db::Transaction::Kind::Immediate));
  MV_TRYV(db::defer_foreign_keys(*conn));
  MV_TRYV(wipe_other_users_data(*conn, ""));
  MV_TRYV(db::delete_config_entry(*conn, LAST_USER_ID_KEY));
  return tx.commit();
}

}  // namespace

}  // namespace marvolt::session

MV_RECORD(marvolt::session::LogoutBody, refresh_token, device_id);
MV_RECORD(marvolt::session::ErrorBody, error);
MV_RECORD(marvolt::session::DeleteAccountBody, confirmation);

namespace marvolt::session {

Result<void> logout(db::DbPool& pool) {
  const std::optional<std::string> began_with = security::user_id_from_session();
  const security::AccountTurn turn;
  if (handed_over_since(began_with)) {
    // A sign-in that came first has put another user's session in place, and the store with it,
    // once the switch had saved this user's unpushed rows in a dump that goes back into the
    // outbox at their next sign-in: that session is not this sign-out's to end.
    MV_INFO(kLogTarget, "logout found another user's session signed in since it was asked; left in place");
    return {};
  }
  MV_TRYV(push_pending_before_sign_out(pool));
  security::ensure_legacy_session_migrated();
  const auto refresh_token = MV_TRY(security::keychain_get(security::SESSION_REFRESH));
  auto device_id = security::get_or_create_device_id();
  if (refresh_token && device_id) {
    MV_TRY(http::build_api_client());
    LogoutBody body{std::string(refresh_token->view()), *device_id};
    // The server only hears that this refresh token is no longer used; sign-out goes on
    // whatever it answers.
    log::log_if_failed(kLogTarget, "logout request to the server failed",
                       post_auth_json<http::NoContent>(kLogoutPath, body));
    wipe(body.refresh_token);
  }
  // The administrator's session goes with the user's.
  MV_TRYV(security::clear_stored_session());
  if (auto cleared = clear_server_state_cache(pool); !cleared)
    MV_WARN(kLogTarget, fmt::format("server_state_cache clear during logout failed: {}", cleared.error().display()));
  return {};
}

AppError map_account_error_code(AppError error) {
  if (error.kind() != AppError::Kind::Network) return error;
  const std::string& message = error.message();
  if (message == kRateLimited) return AppError::validation("rate_limited");
  if (!message.starts_with(kServerErrorPrefix)) return error;
  const auto sep = message.find("): ", kServerErrorPrefix.size());
  if (sep == std::string::npos) return error;
  auto doc = parse_json(std::string_view(message).substr(sep + 3));
  if (!doc) return error;
  auto body = codec::read<ErrorBody>(*doc);
  if (!body) return error;
  for (std::string_view code : kAccountCodes)
    if (body->error == code) return AppError::validation(std::string(code));
  return error;
}

Result<DeleteAccountResponse> perform_account_deletion(shell::AppHandle& app, db::DbPool& pool,
                                                       const std::string& confirmation) {
  if (confirmation != "ELIMINAR") return fail(AppError::validation("Must type ELIMINAR to confirm account deletion"));
  const std::optional<std::string> began_with = security::user_id_from_session();
  const security::AccountTurn turn;
  if (handed_over_since(began_with))
    return fail(AppError::unauthorized("Another user signed in before the deletion could run; no account was deleted"));
  MV_TRYV(push_pending_before_sign_out(pool));
  auto accepted = authed_post<DeleteAccountResponse>(app, pool, kDeletePath, DeleteAccountBody{confirmation});
  if (!accepted) return fail(map_account_error_code(std::move(accepted).error()));

  // The account is going: the rest runs to its end, whatever fails on the way. No push or pull
  // runs meanwhile, or a cycle under way would bring the rows back into the wiped store.
  const auto pushing = sync::wait_for_push_turn();
  auto tokens = security::clear_stored_session();
  if (auto cleared = clear_server_state_cache(pool); !cleared)
    MV_WARN(kLogTarget,
            fmt::format("server_state_cache clear after account deletion failed: {}", cleared.error().display()));
  if (auto wiped = wipe_every_user(pool); !wiped)
    MV_ERROR(kLogTarget, fmt::format("local wipe after account deletion failed: {}", wiped.error().display()));
  if (!tokens) return fail(std::move(tokens).error());
  return std::move(*accepted);
}

}  // namespace marvolt::session
