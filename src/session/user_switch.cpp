#include "session/user_switch.hpp"

#include <memory>

#include <fmt/format.h>

#include "session/orphan_dump_writer.hpp"
#include "session/sign_in.hpp"
#include "config/paths.hpp"
#include "core/time.hpp"
#include "db/outbox_hold.hpp"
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

// The previous user's unsent changes read and dumped, the store wiped and the new owner recorded,
// all in one write transaction held across the dump's durable write: a change committed before
// it is in the dump, and none can commit between the dump and the wipe. The transaction waits on
// nothing outside the program (the dump goes into the data directory). A dump written before a
// later step fails stays on disk, as it always has, beside the rows the outbox still holds.
Result<std::optional<std::filesystem::path>> hand_over(db::DbPool& pool, const std::optional<std::string>& previous,
                                                       const std::string& new_user_id) {
  auto conn = MV_TRY(pool.get());
  db::Transaction tx = MV_TRY(db::Transaction::begin(*conn, db::Transaction::Kind::Immediate));
  MV_TRYV(db::defer_foreign_keys(*conn));
  std::optional<std::filesystem::path> dumped;
  if (previous) {
    auto written = dump_unsynced_rows(*conn, *previous);
    if (!written) {
      // The rows would be lost with the wipe: the switch stops here and nothing changes.
      MV_WARN(kSwitchLogTarget, fmt::format("Orphan dump failed (switch stopped): {}", written.error().display()));
      return fail(std::move(written).error());
    }
    dumped = std::move(*written);
    MV_TRYV(wipe_other_users_data(*conn, new_user_id));
  }
  MV_TRYV(db::set_config_value(*conn, LAST_USER_ID_KEY, new_user_id, utc_now_iso()));
  MV_TRYV(tx.commit());
  return dumped;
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

// While the store changes hands its outbox takes no change (db::OutboxHold): from before the new
// pair is stored until the store is the new user's, a write for either user is refused rather
// than dumped as the other's or wiped.
std::unique_ptr<db::OutboxHold> hold_writes_while_changing(db::DbPool& pool, const Owners& owners) {
  if (!owners.changing()) return nullptr;
  return std::make_unique<db::OutboxHold>(pool.path());
}

Result<bool> switch_owner(db::DbPool& pool, const Owners& owners) {
  if (!owners.changing()) return false;
  const auto dumped = MV_TRY(hand_over(pool, owners.previous, owners.next));
  if (dumped) MV_INFO(kSwitchLogTarget, fmt::format("Orphan dump written: {}", dumped->string()));
  return owners.previous.has_value();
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

// Nobody stays signed in on a store that could not be made theirs.
void sign_out_after_failed_switch() {
  log::log_if_failed(kSwitchLogTarget, "session clear after a failed user switch failed",
                     security::clear_stored_session());
}

// The session stored before a sign-in stores its own: put back when the store cannot be handed
// over to the new pair's user, so that the previous state stands; without a whole pair to put
// back (or a keychain that refuses it) nobody stays signed in.
struct StoredPair {
  std::optional<SecretString> access, refresh;
};

StoredPair read_stored_pair() {
  StoredPair pair;
  if (auto access = security::get_access_token()) pair.access = std::move(*access);
  if (auto refresh = security::keychain_get(security::SESSION_REFRESH)) pair.refresh = std::move(*refresh);
  return pair;
}

void put_back(const StoredPair& previous) {
  if (previous.access && previous.refresh &&
      log::log_if_failed(kSwitchLogTarget, "the previous session could not be put back after a failed user switch",
                         store_session_tokens(previous.access->view(), previous.refresh->view())))
    return;
  sign_out_after_failed_switch();
}

// The switch for a pair a sign-in flow has already stored; as at a sign-in that hands a new pair
// over, the user's saved work comes back once the store is theirs.
Result<bool> switch_to_stored_pair(db::DbPool& pool, const Owners& owners) {
  bool switched = false;
  {
    const auto pushing = hold_pushes_while_changing(owners);
    const auto writing = hold_writes_while_changing(pool, owners);
    switched = MV_TRY(switch_owner(pool, owners));
  }
  queue_dumps_again(pool, owners);
  return switched;
}

// A stored session whose hand-over did not complete: the pair stays only once the store is its
// user's; otherwise nobody stays signed in on a store that is not theirs.
Result<bool> switch_or_sign_out(db::DbPool& pool, const Owners& owners) {
  auto switched = switch_to_stored_pair(pool, owners);
  if (!switched) sign_out_after_failed_switch();
  return switched;
}

}  // namespace

Result<void> wipe_other_users_data(db::Connection& c, const std::string& keep_user_id) {
  return db::wipe_other_users_rows(c, keep_user_id);
}

Result<bool> apply_user_switch(db::DbPool& pool, std::string_view access_token) {
  const Owners owners = MV_TRY(read_owners(pool, access_token));
  const auto pushing = hold_pushes_while_changing(owners);
  const auto writing = hold_writes_while_changing(pool, owners);
  return switch_owner(pool, owners);
}

Result<bool> adopt_session_pair(const security::AccountTurn&, db::DbPool& pool, std::string_view access_token,
                                std::string_view refresh_token) {
  const Owners owners = MV_TRY(read_owners(pool, access_token));
  MV_TRYV(end_admin_session_of_another_user(owners.next));
  bool switched = false;
  {
    const auto pushing = hold_pushes_while_changing(owners);
    const auto writing = hold_writes_while_changing(pool, owners);
    // The pair first, the store after: a keychain that refuses the pair leaves the store and the
    // session as they were (or nobody signed in), and a stop between the two leaves a session
    // whose user is not the store's recorded owner, which the next start hands the store to
    // (take_store_for_stored_session). The keychain's wait holds no connection and no database
    // lock; a locked keyring's password window may keep it as long as the user leaves it open,
    // writes being refused and pushes waiting meanwhile, and a window dismissed is the
    // keychain's error, which the sign-in answers with the store as it was.
    const StoredPair previous = owners.changing() ? read_stored_pair() : StoredPair{};
    MV_TRYV(store_session_tokens(access_token, refresh_token));
    auto handed = switch_owner(pool, owners);
    if (!handed) {
      // The new pair is not the store's owner's: the previous session comes back (a stop before
      // it does is settled at the next start), and the next sign-in tries the switch again.
      put_back(previous);
      return fail(std::move(handed).error());
    }
    switched = *handed;
  }
  queue_dumps_again(pool, owners);
  return switched;
}

Result<bool> switch_user_on_sign_in(db::DbPool& pool) {
  const auto token = MV_TRY(security::get_access_token());
  if (!token) return false;
  auto owners = read_owners(pool, token->view());
  if (!owners) {
    sign_out_after_failed_switch();
    return fail(std::move(owners).error());
  }
  return switch_or_sign_out(pool, *owners);
}

Result<std::optional<std::string>> take_store_for_stored_session(db::DbPool& pool) {
  const auto token = MV_TRY(security::get_access_token());
  if (!token) return std::optional<std::string>();
  // A token that does not decode names nobody: the restore of the session decides about it.
  auto claims = security::decode_access_claims(token->view());
  if (!claims) return std::optional<std::string>();
  const Owners owners = MV_TRY(read_owners(pool, token->view()));
  if (!owners.previous) {
    // A session stored on a store with no owner recorded: a first sign-in stopped between its
    // keychain write and the hand-over, or a store an earlier build kept. The store becomes the
    // session's user's, as that sign-in would have made it; nothing is dumped or wiped.
    MV_TRY(hand_over(pool, std::nullopt, owners.next));
  } else if (*owners.previous != owners.next) {
    MV_WARN(kSwitchLogTarget,
            "the stored session's user is not the store's recorded owner: the store is handed over first",
            log::text("owner", owners.previous.value_or("")), log::text("user_id", owners.next));
    if (auto switched = switch_or_sign_out(pool, owners); !switched) {
      MV_WARN(kSwitchLogTarget, "the store could not be handed over at start-up: the session was signed out",
              log::text("error", switched.error().display()));
      return std::optional<std::string>();
    }
  }
  return std::optional<std::string>(owners.next);
}

}  // namespace marvolt::session
