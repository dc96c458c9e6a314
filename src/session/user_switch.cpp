#include "session/user_switch.hpp"

#include <fmt/format.h>

#include "session/orphan_dump_writer.hpp"
#include "config/paths.hpp"
#include "core/time.hpp"
#include "db/queries/configuracion_local.hpp"
#include "db/queries/user_data_wipe.hpp"
#include "log/best_effort.hpp"
#include "log/log.hpp"
#include "security/jwt.hpp"
#include "security/keychain.hpp"

namespace marvolt::session {

namespace {

constexpr const char* kSwitchLogTarget = "marvolt_lib::commands::user_switch";

Result<std::optional<std::string>> read_last_user_id(db::DbPool& pool) {
  auto conn = MV_TRY(pool.get());
  return db::get_config_value(*conn, LAST_USER_ID_KEY);
}

Result<void> hand_over(db::DbPool& pool, const std::string& new_user_id, bool wipe) {
  auto conn = MV_TRY(pool.get());
  db::Transaction tx = MV_TRY(db::Transaction::begin(*conn, db::Transaction::Kind::Immediate));
  MV_TRYV(db::defer_foreign_keys(*conn));
  if (wipe) MV_TRYV(wipe_other_users_data(*conn, new_user_id));
  MV_TRYV(db::set_config_value(*conn, LAST_USER_ID_KEY, new_user_id, utc_now_iso()));
  return tx.commit();
}

}  // namespace

Result<void> wipe_other_users_data(db::Connection& c, const std::string& keep_user_id) {
  return db::wipe_other_users_rows(c, keep_user_id);
}

Result<bool> apply_user_switch(db::DbPool& pool, std::string_view access_token) {
  const security::JwtClaims claims =
      MV_TRY(security::decode_jwt_claims(access_token, security::jwt_lenient_validation()));
  if (!config::APP_DATA_DIR.get())
    return fail(AppError::io("app_data_dir not initialized — login attempted before application setup completed"));
  const std::optional<std::string> previous = MV_TRY(read_last_user_id(pool));
  if (previous && *previous == claims.sub) return false;
  if (previous) {
    auto dumped = dump_unsynced_rows(pool, *previous);
    if (!dumped) {
      // The rows would be lost with the wipe: the sign-in stops here and nothing changes.
      MV_WARN(kSwitchLogTarget, fmt::format("Orphan dump failed (switch stopped): {}", dumped.error().display()));
      return fail(std::move(dumped).error());
    }
    if (*dumped) MV_INFO(kSwitchLogTarget, fmt::format("Orphan dump written: {}", (*dumped)->string()));
  }
  MV_TRYV(hand_over(pool, claims.sub, previous.has_value()));
  return previous.has_value();
}

Result<bool> switch_user_on_sign_in(db::DbPool& pool) {
  const auto token = MV_TRY(security::get_access_token());
  if (!token) return false;
  auto switched = apply_user_switch(pool, token->view());
  if (!switched) log::log_if_failed(kSwitchLogTarget, "session clear after a failed user switch failed", security::clear_session());
  return switched;
}

}  // namespace marvolt::session
