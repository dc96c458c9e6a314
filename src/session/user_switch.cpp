#include "session/user_switch.hpp"

#include <fmt/format.h>

#include "session/orphan_dump_writer.hpp"
#include "session/sign_in.hpp"
#include "config/paths.hpp"
#include "core/time.hpp"
#include "db/queries/configuracion_local.hpp"
#include "db/queries/user_data_wipe.hpp"
#include "db/queries/usuarios.hpp"
#include "log/best_effort.hpp"
#include "log/log.hpp"
#include "security/jwt.hpp"
#include "security/keychain.hpp"
#include "sync/flush.hpp"
#include "sync/orphan_dump.hpp"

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

// Who holds the store now and who is to hold it.
struct Owners {
  std::optional<std::string> previous;
  std::string next;
  security::JwtClaims claims;  // of the new token
  bool changing() const { return !previous || *previous != next; }
};

Result<Owners> read_owners(db::DbPool& pool, std::string_view access_token) {
  security::JwtClaims claims =
      MV_TRY(security::decode_jwt_claims(access_token, security::jwt_lenient_validation()));
  if (!config::APP_DATA_DIR.get())
    return fail(AppError::io("app_data_dir not initialized — login attempted before application setup completed"));
  std::optional<std::string> previous = MV_TRY(read_last_user_id(pool));
  std::string next = claims.sub;
  return Owners{std::move(previous), std::move(next), std::move(claims)};
}

// While the store changes hands no push or pull runs: a cycle under way with the previous
// user's session would otherwise pull that user's rows into the new user's store, and one
// starting before the new pair is stored would send the new user's rows with the old token.
// A cycle at work is waited for.
std::unique_lock<runtime::DeadlineMutex> hold_pushes_while_changing(const Owners& owners) {
  if (!owners.changing()) return {};
  return sync::wait_for_push_turn();
}

Result<bool> switch_owner(db::DbPool& pool, const Owners& owners) {
  if (!owners.changing()) return false;
  const std::optional<std::string>& previous = owners.previous;
  if (previous) {
    auto dumped = dump_unsynced_rows(pool, *previous);
    if (!dumped) {
      // The rows would be lost with the wipe: the sign-in stops here and nothing changes.
      MV_WARN(kSwitchLogTarget, fmt::format("Orphan dump failed (switch stopped): {}", dumped.error().display()));
      return fail(std::move(dumped).error());
    }
    if (*dumped) MV_INFO(kSwitchLogTarget, fmt::format("Orphan dump written: {}", (*dumped)->string()));
  }
  MV_TRYV(hand_over(pool, owners.next, previous.has_value()));
  return previous.has_value();
}

// The rows an earlier switch away from this user saved go back now, not only at the next start:
// into the outbox and into the user's tables, whose rows name the user's own row, written here
// first as the sign-in writes it. A dump that cannot be read back stays for the start-up's replay.
void queue_dumps_again(db::DbPool& pool, const Owners& owners) {
  const security::JwtClaims& claims = owners.claims;
  db::insert_local_user_if_missing(pool, claims.sub, claims.email, claims.auth_role, claims.perfil_rol);
  const std::string& user_id = owners.next;
  auto replayed = sync::orphan_dump::replay_orphan_dumps(pool, *config::APP_DATA_DIR.get(), user_id);
  if (log::log_if_failed(kSwitchLogTarget, "orphan dump replay at sign-in failed; the dumps wait for the next start",
                         replayed) &&
      *replayed > 0)
    MV_INFO(kSwitchLogTarget, "Orphan dump rows queued again at sign-in", log::kv("replayed", *replayed));
}

// The administrator's session belongs to the user signed in when it was made: whoever signs in
// next, unless that same user, does not inherit it. It goes before anything else changes, so a
// keychain that refuses the deletion stops the sign-in with nothing changed.
Result<void> end_admin_session_of_another_user(const std::string& next) {
  const std::optional<std::string> signed_in = MV_TRY(security::session_user_id());
  if (signed_in == next) return {};
  return security::clear_admin_session();
}

// The switch for a pair a sign-in flow has already stored; as at a sign-in that hands a new pair
// over, the user's saved work comes back once the store is theirs.
Result<bool> switch_to_stored_pair(db::DbPool& pool, std::string_view access_token) {
  const Owners owners = MV_TRY(read_owners(pool, access_token));
  bool switched = false;
  {
    const auto pushing = hold_pushes_while_changing(owners);
    switched = MV_TRY(switch_owner(pool, owners));
  }
  queue_dumps_again(pool, owners);
  return switched;
}

}  // namespace

Result<void> wipe_other_users_data(db::Connection& c, const std::string& keep_user_id) {
  return db::wipe_other_users_rows(c, keep_user_id);
}

Result<bool> apply_user_switch(db::DbPool& pool, std::string_view access_token) {
  const Owners owners = MV_TRY(read_owners(pool, access_token));
  const auto pushing = hold_pushes_while_changing(owners);
  return switch_owner(pool, owners);
}

Result<bool> adopt_session_pair(const security::AccountTurn&, db::DbPool& pool, std::string_view access_token,
                                std::string_view refresh_token) {
  const Owners owners = MV_TRY(read_owners(pool, access_token));
  MV_TRYV(end_admin_session_of_another_user(owners.next));
  const auto pushing = hold_pushes_while_changing(owners);
  const bool switched = MV_TRY(switch_owner(pool, owners));
  MV_TRYV(store_session_tokens(access_token, refresh_token));
  queue_dumps_again(pool, owners);
  return switched;
}

Result<bool> switch_user_on_sign_in(db::DbPool& pool) {
  const auto token = MV_TRY(security::get_access_token());
  if (!token) return false;
  auto switched = switch_to_stored_pair(pool, token->view());
  if (!switched) log::log_if_failed(kSwitchLogTarget, "session clear after a failed user switch failed", security::clear_stored_session());
  return switched;
}

}  // namespace marvolt::session
