/*
 * Carries out the session commands, leaving the SQL to the db functions and deciding here who may
 * do what. Changes to an existing session go through change_owned_sesion, which proves ownership
 * before the change runs; creating, copying and marking a favourite check the given user id inside
 * their own transaction. Reads that depend on the user go through read_for_user or check the id
 * first, while the usage counts take only a connection and, where needed, the id of the song or
 * dance.
 */
#include "commands/sesiones.hpp"

#include <chrono>

#include <fmt/format.h>

#include "commands/acting_user.hpp"
#include "commands/grupos.hpp"
#include "session/tokens.hpp"
#include "dispatch/command_table.hpp"
#include "security/keychain.hpp"

namespace marvolt::commands {

namespace {

// Runs a change of one session for its owner, the signed-in user.
template <class F>
auto change_owned_sesion(db::DbPool& pool, const std::string& sesion_id, F&& body)
    -> decltype(body(std::declval<db::Connection&>(), std::string())) {
  // The user, the ownership check and the change all run inside one transact call on the same
  // connection, so body is reached only after both checks have passed. The return type is spelled
  // out because the early error returns and the result of body must agree on one Result type.
  return transact(pool, [&](db::Connection& c) -> decltype(body(c, std::string())) {
    const std::string me = MV_TRY(require_signed_in_user());
    MV_TRYV(db::require_sesion_owner(c, sesion_id, me));
    return body(c, me);
  });
}

// A session is planned for the user's own groups: another user's group is as good as missing.
// A group of no row is linked like any other.
Result<void> refuse_other_users_grupo(db::Connection& c, const std::string& grupo_id, const std::string& me) {
  // A failed lookup is passed on as its own error; only a clear "no" turns into not found.
  if (!MV_TRY(grupo_is_users(c, grupo_id, me)))
    return fail(AppError::not_found(fmt::format("Grupo {} not found", grupo_id)));
  return {};
}

}  // namespace

Result<db::Sesion> create_sesion(db::DbPool& pool, db::CreateSesionInput input, std::string usuario_id) {
  // The refresh comes before the claims are read, so that the expiry tested below belongs to the
  // token now in use and not to the one it replaced.
  MV_TRYV(session::ensure_fresh_token(pool));
  const security::JwtClaims claims = MV_TRY(security::require_session());
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  // The sign is tested first because a negative count cast to uint64_t becomes a huge number and
  // would look expired. The comparison is strict: with exp 1000 the token still passes at second
  // 1000 and is refused at 1001.
  if (now.count() >= 0 && static_cast<uint64_t>(now.count()) > claims.exp)
    return fail(AppError::unauthorized("Session expired"));
  return transact(pool, [&](db::Connection& c) -> Result<db::Sesion> {
    // Once this passes, usuario_id is known to be the signed-in user, which is why the insert may
    // take it as the owner.
    MV_TRY(require_acting_user(usuario_id));
    return db::insert_sesion_with_owner(c, input, usuario_id);
  });
}

Result<db::Sesion> update_sesion(db::DbPool& pool, std::string id, db::UpdateSesionInput input) {
  return change_owned_sesion(pool, id,
                             [&](db::Connection& c, const std::string&) { return db::update_sesion_fields(c, id, input); });
}

Result<void> delete_sesion(db::DbPool& pool, std::string id) {
  return change_owned_sesion(pool, id,
                             [&](db::Connection& c, const std::string&) { return db::soft_delete_sesion_cascade(c, id); });
}

Result<db::Sesion> duplicate_sesion(db::DbPool& pool, std::string sesion_id, std::string usuario_id) {
  return transact(pool, [&](db::Connection& c) -> Result<db::Sesion> {
    const std::string me = MV_TRY(require_acting_user(usuario_id));
    // Guards the source of the copy. The copy itself is made for me, so the rows to read and the
    // owner to write are settled separately.
    MV_TRYV(db::refuse_other_users_sesion(c, sesion_id, me));
    return db::duplicate_sesion_rows(c, sesion_id, me);
  });
}

Result<db::SesionSummary> get_sesion(db::DbPool& pool, std::string id) {
  return read_for_user(pool, [&](db::Connection& c, const std::string& me) -> Result<db::SesionSummary> {
    // Loading comes first, so an id that cannot be loaded gives the error of load_sesion and never
    // gets to the ownership check. The loaded row is then moved into the summary.
    db::Sesion s = MV_TRY(db::load_sesion(c, id));
    MV_TRYV(db::refuse_other_users_sesion(c, id, me));
    return db::build_sesion_summary(c, std::move(s));
  });
}

Result<std::vector<db::SesionSummary>> list_sesiones(db::DbPool& pool, std::optional<db::SesionFilter> filter) {
  return read_for_user(pool, [&](db::Connection& c, const std::string& me) {
    // No filter means a default SesionFilter; the user is passed beside it, so a filter cannot
    // choose whose list is read.
    return db::list_sesion_summaries(c, filter.value_or(db::SesionFilter{}), me);
  });
}

Result<std::vector<db::SesionSummary>> list_recent_sesiones(db::DbPool& pool, std::optional<int32_t> limit) {
  db::SesionFilter filter;
  // Only a missing limit becomes 8. A given one is passed on unchanged, zero and negative numbers
  // included.
  filter.limit = limit.value_or(8);
  return read_for_user(pool, [&](db::Connection& c, const std::string& me) {
    return db::list_sesion_summaries(c, filter, me);
  });
}

Result<bool> toggle_sesion_favorita(db::DbPool& pool, std::string usuario_id, std::string sesion_id) {
  return transact(pool, [&](db::Connection& c) -> Result<bool> {
    MV_TRY(require_acting_user(usuario_id));
    return db::toggle_sesion_favorita_row(c, usuario_id, sesion_id);
  });
}

Result<bool> is_sesion_favorita(db::DbPool& pool, std::string usuario_id, std::string sesion_id) {
  // A single read, so it takes a plain connection instead of a transaction; the check runs before
  // one is taken from the pool.
  const std::string me = MV_TRY(require_acting_user(usuario_id));
  auto conn = MV_TRY(pool.get());
  return db::is_sesion_favorita_row(*conn, me, sesion_id);
}

Result<int32_t> count_sessions_for_cancion(db::DbPool& pool, std::string cancion_id) {
  auto conn = MV_TRY(pool.get());
  return db::count_sesiones_with_cancion(*conn, cancion_id);
}

Result<int32_t> count_sessions_for_danza(db::DbPool& pool, std::string danza_id) {
  auto conn = MV_TRY(pool.get());
  return db::count_sesiones_with_danza(*conn, danza_id);
}

Result<std::map<std::string, int32_t>> get_danza_usage_counts(db::DbPool& pool) {
  auto conn = MV_TRY(pool.get());
  return db::danza_usage_counts(*conn);
}

Result<void> add_grupo_to_sesion(db::DbPool& pool, std::string sesion_id, std::string grupo_id) {
  return change_owned_sesion(pool, sesion_id, [&](db::Connection& c, const std::string& me) -> Result<void> {
    // The session is known to be the user's by now, but that says nothing of the group, so it is
    // checked separately before the link is written.
    MV_TRYV(refuse_other_users_grupo(c, grupo_id, me));
    return db::add_sesion_grupo_link(c, sesion_id, grupo_id);
  });
}

Result<void> remove_grupo_from_sesion(db::DbPool& pool, std::string sesion_id, std::string grupo_id) {
  // Unlike adding, removing does not check the group: owning the session is enough to take a link
  // off it.
  return change_owned_sesion(pool, sesion_id, [&](db::Connection& c, const std::string&) {
    return db::remove_sesion_grupo_link(c, sesion_id, grupo_id);
  });
}

Result<void> set_sesion_grupo(db::DbPool& pool, std::string sesion_id, std::optional<std::string> grupo_id) {
  return change_owned_sesion(pool, sesion_id, [&](db::Connection& c, const std::string& me) -> Result<void> {
    // Without a group there is nothing to check, and the empty optional is handed on to
    // set_sesion_grupo_link as it is.
    if (grupo_id) MV_TRYV(refuse_other_users_grupo(c, *grupo_id, me));
    return db::set_sesion_grupo_link(c, sesion_id, grupo_id);
  });
}

Result<db::GroupIntelligence> get_group_intelligence(db::DbPool& pool, std::string grupo_id) {
  return read_for_user(pool, [&](db::Connection& c, const std::string& me) {
    return db::load_group_intelligence(c, grupo_id, me);
  });
}

void register_sesiones(dispatch::CommandTable& t) {
  // Names are matched to parameters by position, after pool. Most ids are plain strings, so a
  // swapped pair would compile: toggle_sesion_favorita takes the user first, duplicate_sesion the
  // session first.
  t.family("marvolt_lib::commands::sesiones")
      .sync("toggle_sesion_favorita", toggle_sesion_favorita, {"usuarioId", "sesionId"})
      .sync("update_sesion", update_sesion, {"id", "input"})
      .sync("delete_sesion", delete_sesion, {"id"})
      .sync("duplicate_sesion", duplicate_sesion, {"sesionId", "usuarioId"})
      .sync("add_grupo_to_sesion", add_grupo_to_sesion, {"sesionId", "grupoId"})
      .sync("remove_grupo_from_sesion", remove_grupo_from_sesion, {"sesionId", "grupoId"})
      .sync("set_sesion_grupo", set_sesion_grupo, {"sesionId", "grupoId"})
      .async("is_sesion_favorita", is_sesion_favorita, {"usuarioId", "sesionId"})
      .async("create_sesion", create_sesion, {"input", "usuarioId"})
      .async("get_sesion", get_sesion, {"id"})
      .async("list_sesiones", list_sesiones, {"filter"})
      .async("list_recent_sesiones", list_recent_sesiones, {"limit"})
      .async("get_danza_usage_counts", get_danza_usage_counts, {})
      .async("count_sessions_for_danza", count_sessions_for_danza, {"danzaId"})
      .async("count_sessions_for_cancion", count_sessions_for_cancion, {"cancionId"})
      .async("get_group_intelligence", get_group_intelligence, {"grupoId"});
}

}  // namespace marvolt::commands
