#include "commands/elencos.hpp"

#include "commands/acting_user.hpp"
#include "commands/cancion_pool.hpp"
#include "core/digest.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "db/queries/usuario_cancion.hpp"
#include "dispatch/command_table.hpp"

namespace marvolt::commands {

using db::ElencoRow;
using sync::SyncOperation;

namespace {

// ---- who acts ------------------------------------------------------------------------------

Result<std::string> acting_user(db::Connection& c) { return require_signed_in_user(c, "login required"); }

// The signed-in user, who must be the one the front end names.
Result<std::string> acting_user_as(db::Connection& c, std::string_view claimed) {
  std::string user = MV_TRY(acting_user(c));
  if (user != claimed) return fail(AppError::unauthorized("usuarioId does not match the signed-in user"));
  return user;
}

// A set that names an owner is changed by that owner only.
Result<void> check_owner(db::Connection& c, const ElencoRow& row) {
  if (!row.usuario_id) return {};
  const std::string user = MV_TRY(acting_user(c));
  if (user != *row.usuario_id) return fail(AppError::unauthorized("no eres el dueño de este elenco"));
  return {};
}

// An editable set that the signed-in user may change.
Result<ElencoRow> load_set_for_edit(db::Connection& c, std::string_view elenco_id) {
  ElencoRow row = MV_TRY(db::load_editable_elenco(c, elenco_id));
  MV_TRYV(check_owner(c, row));
  return row;
}

Result<std::string> trimmed_name(std::string_view nombre) {
  const std::string_view name = trim_unicode(nombre);
  if (name.empty()) return fail(AppError::validation("Elenco name cannot be empty"));
  return std::string(name);
}

// Queues the user's pool row of the song as it now stands.
Result<void> enqueue_usuario_cancion(db::Connection& c, std::string_view user, std::string_view cancion,
                                     SyncOperation op) {
  const json data = MV_TRY(db::query_one(
      c,
      "SELECT usuario_id, cancion_id, added_at, source, path_relative, file_size_bytes, file_managed_by_app, "
      "sync_version, eliminado, eliminado_at, created_at, updated_at FROM usuario_cancion "
      "WHERE usuario_id = ?1 AND cancion_id = ?2",
      [](const db::Row& r) {
        using opt = std::optional<std::string>;
        json row = json::object();
        row["added_at"] = r.get<std::string>(2);
        row["cancion_id"] = r.get<std::string>(1);
        row["created_at"] = r.get<std::string>(10);
        row["eliminado"] = r.get<bool>(8);
        row["eliminado_at"] = codec::write(r.get<opt>(9));
        row["file_managed_by_app"] = r.get<bool>(6);
        row["file_size_bytes"] = codec::write(r.get<std::optional<int64_t>>(5));
        row["path_relative"] = codec::write(r.get<opt>(4));
        row["source"] = r.get<std::string>(3);
        row["sync_version"] = r.get<int64_t>(7);
        row["updated_at"] = r.get<std::string>(11);
        row["usuario_id"] = r.get<std::string>(0);
        return row;
      },
      user, cancion));
  MV_TRY(sync::enqueue(c, "usuario_cancion", sync::link_id(user, cancion), op, data));
  return {};
}

}  // namespace

// ---- the user's own sets ---------------------------------------------------------------------

Result<std::string> ensure_root_elenco(db::DbPool& pool, std::string usuario_id) {
  auto conn = MV_TRY(pool.get());
  const std::string now = utc_now_iso();
  const std::string user = MV_TRY(acting_user_as(*conn, usuario_id));
  return db::in_transaction(*conn, [&] { return db::get_or_create_root_elenco(*conn, user, now); });
}

Result<ElencoRow> create_elenco(db::DbPool& pool, CreateElencoInput input) {
  auto conn = MV_TRY(pool.get());
  const std::string now = utc_now_iso();
  const std::string user = MV_TRY(acting_user_as(*conn, input.usuario_id));
  const std::string name = MV_TRY(trimmed_name(input.nombre));
  return db::in_transaction(*conn, [&]() -> Result<ElencoRow> {
    const std::string id = new_uuid_v4();
    MV_TRY(db::execute(*conn,
                       "INSERT INTO elenco (id, nombre, tipo, descripcion, usuario_id, es_raiz, created_at, updated_at) "
                       "VALUES (?1, ?2, 'personalizado', ?3, ?4, 0, ?5, ?5)",
                       id, name, input.descripcion, user, now));
    ElencoRow row = MV_TRY(db::get_elenco_by_id(*conn, id));
    MV_TRYV(db::enqueue_elenco_upsert(*conn, row, SyncOperation::Create));
    return row;
  });
}

Result<ElencoRow> update_elenco(db::DbPool& pool, UpdateElencoInput input) {
  auto conn = MV_TRY(pool.get());
  const std::string now = utc_now_iso();
  return db::in_transaction(*conn, [&]() -> Result<ElencoRow> {
    const ElencoRow current = MV_TRY(db::get_elenco_by_id(*conn, input.id));
    if (current.tipo == "oficial") return fail(AppError::validation("Cannot modify official elencos"));
    if (current.recibido_de_usuario_id)
      return fail(AppError::validation("A catalog received with an imported session is read-only"));
    MV_TRYV(check_owner(*conn, current));
    if (current.es_raiz) return fail(AppError::validation("Cannot rename root elenco 'Mis Elencos'"));
    const std::string name = MV_TRY(trimmed_name(input.nombre));
    MV_TRY(db::execute(*conn, "UPDATE elenco SET nombre = ?1, descripcion = ?2, updated_at = ?3 WHERE id = ?4 AND eliminado = 0",
                       name, input.descripcion, now, input.id));
    ElencoRow row = MV_TRY(db::get_elenco_by_id(*conn, input.id));
    MV_TRYV(db::enqueue_elenco_upsert(*conn, row, SyncOperation::Update));
    return row;
  });
}

Result<void> update_elenco_publica(db::DbPool& pool, std::string elenco_id, std::string usuario_id, bool es_publica) {
  auto conn = MV_TRY(pool.get());
  const std::string now = utc_now_iso();
  const std::string user = MV_TRY(acting_user_as(*conn, usuario_id));
  return db::in_transaction(*conn, [&] { return db::set_elenco_publica(*conn, elenco_id, user, es_publica, now); });
}

Result<void> delete_elenco(db::DbPool& pool, std::string elenco_id, std::string usuario_id, db::DeleteElencoMode mode) {
  auto conn = MV_TRY(pool.get());
  const std::string now = utc_now_iso();
  const std::string user = MV_TRY(acting_user_as(*conn, usuario_id));
  return db::in_transaction(*conn, [&]() -> Result<void> {
    const ElencoRow row = MV_TRY(db::check_elenco_deletable(*conn, elenco_id));
    MV_TRYV(check_owner(*conn, row));
    return db::delete_elenco_with_mode(*conn, elenco_id, user, mode, now);
  });
}

Result<db::ElencoDeleteInfo> get_elenco_delete_info(db::DbPool& pool, std::string elenco_id) {
  auto conn = MV_TRY(pool.get());
  return db::elenco_delete_info(*conn, elenco_id);
}

// ---- membership ----------------------------------------------------------------------------

namespace {

constexpr const char* kOwnItemStaysInRoot =
    "What is the user's own always stays in the root of their collection; delete it from the collection instead";

}  // namespace

Result<void> add_danza_to_elenco(db::DbPool& pool, std::string elenco_id, std::string danza_id) {
  auto conn = MV_TRY(pool.get());
  return db::in_transaction(*conn, [&]() -> Result<void> {
    const ElencoRow row = MV_TRY(load_set_for_edit(*conn, elenco_id));
    const bool personal = row.tipo == "personalizado";
    const int64_t n = MV_TRY(db::execute(
        *conn, "INSERT OR IGNORE INTO elenco_danza (elenco_id, danza_id) VALUES (?1, ?2)", elenco_id, danza_id));
    if (n == 1 && personal)
      MV_TRYV(db::enqueue_elenco_join(*conn, "elenco_danza", elenco_id, danza_id, SyncOperation::Create));
    // The owner's personal dances always stay in the owner's root, also when the link existed.
    if (personal && row.usuario_id && !row.es_raiz && MV_TRY(db::is_own_personal_danza(*conn, *row.usuario_id, danza_id))) {
      const std::string root = MV_TRY(db::get_or_create_root_elenco(*conn, *row.usuario_id, utc_now_iso()));
      MV_TRYV(db::link_danza_to_elenco(*conn, root, danza_id));
    }
    return {};
  });
}

namespace {

// Takes one link out of an editable set; what is the owner's own stays in the owner's root.
Result<void> remove_link(db::DbPool& pool, std::string_view entity_type, const std::string& elenco_id,
                         const std::string& other_id) {
  const bool song = entity_type == "elenco_cancion";
  auto conn = MV_TRY(pool.get());
  return db::in_transaction(*conn, [&]() -> Result<void> {
    const ElencoRow row = MV_TRY(load_set_for_edit(*conn, elenco_id));
    if (row.usuario_id && row.es_raiz &&
        MV_TRY(song ? db::usuario_has_cancion(*conn, *row.usuario_id, other_id)
                    : db::is_own_personal_danza(*conn, *row.usuario_id, other_id)))
      return fail(AppError::validation(kOwnItemStaysInRoot));
    const int64_t n = MV_TRY(db::execute(*conn,
                                         song ? "DELETE FROM elenco_cancion WHERE elenco_id = ?1 AND cancion_id = ?2"
                                              : "DELETE FROM elenco_danza WHERE elenco_id = ?1 AND danza_id = ?2",
                                         elenco_id, other_id));
    if (n > 0 && row.tipo == "personalizado")
      MV_TRYV(db::enqueue_elenco_join(*conn, entity_type, elenco_id, other_id, SyncOperation::Delete));
    return {};
  });
}

}  // namespace

Result<void> remove_danza_from_elenco(db::DbPool& pool, std::string elenco_id, std::string danza_id) {
  return remove_link(pool, "elenco_danza", elenco_id, danza_id);
}

Result<void> add_cancion_to_elenco(db::DbPool& pool, std::string elenco_id, std::string cancion_id) {
  auto conn = MV_TRY(pool.get());
  return db::in_transaction(*conn, [&]() -> Result<void> {
    MV_TRY(load_set_for_edit(*conn, elenco_id));
    return db::insert_elenco_cancion(*conn, elenco_id, cancion_id);
  });
}

Result<void> remove_cancion_from_elenco(db::DbPool& pool, std::string elenco_id, std::string cancion_id) {
  return remove_link(pool, "elenco_cancion", elenco_id, cancion_id);
}

Result<int64_t> delete_cancion_from_my_collection(db::DbPool& pool, std::string cancion_id) {
  auto conn = MV_TRY(pool.get());
  const std::string user = MV_TRY(acting_user(*conn));
  const std::string now = utc_now_iso();
  return db::in_transaction(*conn, [&] { return db::remove_cancion_from_collection(*conn, user, cancion_id, now); });
}

Result<std::vector<db::ElencoMembership>> list_elencos_with_cancion_for_user(db::DbPool& pool, std::string cancion_id) {
  auto conn = MV_TRY(pool.get());
  const std::string user = MV_TRY(acting_user(*conn));
  return db::list_own_elencos_with_cancion(*conn, user, cancion_id);
}

Result<void> adoptar_cancion_recibida(db::DbPool& pool, std::string cancion_id, std::optional<std::string> elenco_id) {
  auto conn = MV_TRY(pool.get());
  const std::string user = MV_TRY(acting_user(*conn));
  const std::string now = utc_now_iso();
  return db::in_transaction(*conn, [&]() -> Result<void> {
    const bool had_row = MV_TRY(db::query_scalar<bool>(
        *conn, "SELECT EXISTS (SELECT 1 FROM usuario_cancion WHERE usuario_id = ?1 AND cancion_id = ?2)", user,
        cancion_id));
    if (MV_TRY(db::ensure_usuario_cancion(*conn, user, cancion_id, "session_editor_quick_add")))
      MV_TRYV(enqueue_usuario_cancion(*conn, user, cancion_id, had_row ? SyncOperation::Update : SyncOperation::Create));
    return file_cancion_into_elenco(*conn, user, cancion_id, elenco_id, now);
  });
}

// ---- reading -------------------------------------------------------------------------------

Result<std::vector<db::ElencoListItem>> list_elencos(db::DbPool& pool, std::string usuario_id) {
  auto conn = MV_TRY(pool.get());
  return db::list_visible_elencos(*conn, usuario_id);
}

Result<std::vector<db::ElencoListItem>> list_elencos_recibidos(db::DbPool& pool, std::string usuario_id) {
  auto conn = MV_TRY(pool.get());
  return db::list_received_elencos(*conn, usuario_id);
}

Result<ElencoRow> get_elenco(db::DbPool& pool, std::string id) {
  auto conn = MV_TRY(pool.get());
  return db::get_elenco_by_id(*conn, id);
}

Result<std::vector<db::ElencoCarpetaView>> list_elenco_carpetas(db::DbPool& pool, std::string elenco_id) {
  auto conn = MV_TRY(pool.get());
  return db::list_elenco_carpetas(*conn, elenco_id);
}

void register_elencos(dispatch::CommandTable& t) {
  t.family("marvolt_lib::commands::elencos")
      .sync("ensure_root_elenco", ensure_root_elenco, {"usuarioId"})
      .sync("create_elenco", create_elenco, {"input"})
      .sync("update_elenco", update_elenco, {"input"})
      .sync("update_elenco_publica", update_elenco_publica, {"elencoId", "usuarioId", "esPublica"})
      .sync("delete_elenco", delete_elenco, {"elencoId", "usuarioId", "mode"})
      .sync("add_danza_to_elenco", add_danza_to_elenco, {"elencoId", "danzaId"})
      .sync("remove_danza_from_elenco", remove_danza_from_elenco, {"elencoId", "danzaId"})
      .sync("add_cancion_to_elenco", add_cancion_to_elenco, {"elencoId", "cancionId"})
      .sync("remove_cancion_from_elenco", remove_cancion_from_elenco, {"elencoId", "cancionId"})
      .async("get_elenco", get_elenco, {"id"})
      .async("list_elenco_carpetas", list_elenco_carpetas, {"elencoId"})
      .async("list_elencos", list_elencos, {"usuarioId"})
      .async("get_elenco_delete_info", get_elenco_delete_info, {"elencoId"})
      .async("list_elencos_recibidos", list_elencos_recibidos, {"usuarioId"})
      .async("adoptar_cancion_recibida", adoptar_cancion_recibida, {"cancionId", "elencoId"})
      .async("list_elencos_with_cancion_for_user", list_elencos_with_cancion_for_user, {"cancionId"})
      .async("delete_cancion_from_my_collection", delete_cancion_from_my_collection, {"cancionId"});
}

}  // namespace marvolt::commands
