#include "db/queries/elenco_deletion.hpp"

#include <fmt/format.h>

#include "db/outbox.hpp"
#include "db/queries/elencos.hpp"
#include "db/row_reader.hpp"

namespace marvolt::db {
namespace {

// A row a set's deletion removes, and the user who created it (dances only).
struct ElencoDoomedRow {
  std::string id;
  std::optional<std::string> made_by;
};

}  // namespace
}  // namespace marvolt::db

MV_ROW(marvolt::db::ElencoDoomedRow, id, made_by);

namespace marvolt::db {


namespace {

std::string elenco_deletion_first_text(const Row& r) { return r.get<std::string>(0); }
}  // namespace

Result<ElencoRow> check_elenco_deletable(Connection& c, std::string_view elenco_id) {
  ElencoRow row = MV_TRY(get_elenco_by_id(c, elenco_id));
  if (row.tipo == "oficial") return fail(AppError::validation("Cannot delete official elencos"));
  if (row.es_raiz) return fail(AppError::validation("Cannot delete root elenco 'Mis Elencos'"));
  return row;
}

namespace {

constexpr const char* kCancionesInSessions =
    "SELECT COUNT(DISTINCT ec.cancion_id) FROM elenco_cancion ec JOIN cancion c ON c.id = ec.cancion_id "
    "JOIN item_sesion ise ON ise.cancion_id = c.id AND ise.eliminado = 0 WHERE ec.elenco_id = ?1 AND c.eliminado = 0";

constexpr const char* kDanzasInSessions =
    "SELECT COUNT(DISTINCT ed.danza_id) FROM elenco_danza ed JOIN danza d ON d.id = ed.danza_id "
    "JOIN item_sesion ise ON ise.danza_id = d.id AND ise.eliminado = 0 WHERE ed.elenco_id = ?1 AND d.eliminado = 0";

// Held by another live set that is not a root (?2 the set being deleted).
constexpr const char* kDanzaInOtherSet =
    "NOT EXISTS (SELECT 1 FROM elenco_danza other JOIN elenco oe ON oe.id = other.elenco_id "
    "WHERE other.danza_id = danza.id AND other.elenco_id <> ?2 AND oe.es_raiz = 0 AND oe.eliminado = 0)";
constexpr const char* kCancionInOtherSet =
    "NOT EXISTS (SELECT 1 FROM elenco_cancion other JOIN elenco oe ON oe.id = other.elenco_id "
    "WHERE other.cancion_id = cancion.id AND other.elenco_id <> ?2 AND oe.es_raiz = 0 AND oe.eliminado = 0)";

// The personal dances of the set that the policy soft-deletes (?2 the set).
const std::string kMoveToRootDanzas = fmt::format(
    "es_oficial = 0 AND eliminado = 0 AND creado_por_usuario_id IS NOT NULL "
    "AND id IN (SELECT ed.danza_id FROM elenco_danza ed WHERE ed.elenco_id = ?2) AND {} "
    "AND NOT EXISTS (SELECT 1 FROM item_sesion ise WHERE ise.danza_id = danza.id AND ise.eliminado = 0)",
    kDanzaInOtherSet);
const std::string kDeleteAllDanzas = fmt::format(
    "es_oficial = 0 AND eliminado = 0 AND creado_por_usuario_id IS NOT NULL AND {} "
    "AND id IN (SELECT ed.danza_id FROM elenco_danza ed WHERE ed.elenco_id = ?2)",
    kDanzaInOtherSet);

// The songs without a catalogue code that the policy soft-deletes (?2 the set).
const std::string kMoveToRootCanciones = fmt::format(
    "eliminado = 0 AND id IN (SELECT ec.cancion_id FROM elenco_cancion ec WHERE ec.elenco_id = ?2) AND code IS NULL "
    "AND {} AND NOT EXISTS (SELECT 1 FROM item_sesion ise WHERE ise.cancion_id = cancion.id AND ise.eliminado = 0)",
    kCancionInOtherSet);
const std::string kDeleteAllCanciones = fmt::format(
    "eliminado = 0 AND id IN (SELECT ec.cancion_id FROM elenco_cancion ec WHERE ec.elenco_id = ?2) AND code IS NULL "
    "AND {} AND id IN (SELECT ca.cancion_id FROM cancion_artista ca JOIN artista a ON a.id = ca.artista_id "
    "WHERE a.eliminado = 0)",
    kCancionInOtherSet);

// Soft-deletes the rows of `table` ("danza" or "cancion") that `where` selects and answers their
// ids. Each deletion is queued, except that of a dance another user created: that dance is not
// this user's to delete on the server.
Result<std::vector<std::string>> soft_delete_where(Connection& c, std::string_view table, const std::string& where,
                                                   std::string_view elenco_id, std::string_view user,
                                                   std::string_view now) {
  const char* creator = table == "danza" ? "creado_por_usuario_id" : "NULL";
  const auto doomed = MV_TRY(query(c, fmt::format("SELECT id, {} FROM {} WHERE {}", creator, table, where),
                                   read_row<ElencoDoomedRow>, now, elenco_id));
  MV_TRY(execute(c, fmt::format("UPDATE {} SET eliminado = 1, eliminado_at = ?1, updated_at = ?1 WHERE {}", table, where),
                 now, elenco_id));
  std::vector<std::string> ids;
  for (const auto& [id, made_by] : doomed) {
    if (table != "danza" || made_by == user) MV_TRY(enqueue(c, table, id, SyncOperation::Delete, deletion_payload(now)));
    ids.push_back(id);
  }
  return ids;
}

// The links of a set whose items live session items use, and how they are copied into the root.
struct UsedLinks {
  const char* entity_type;
  const char* select_used;   // ?1 the set
  const char* copy_to_root;  // ?1 the root, ?2 the set
  const char* in_root;       // ?1 the root, ?2 the item
};

constexpr UsedLinks kUsedDanzas = {
    "elenco_danza",
    "SELECT ed.danza_id FROM elenco_danza ed JOIN danza d ON d.id = ed.danza_id WHERE ed.elenco_id = ?1 "
    "AND d.es_oficial = 0 AND d.eliminado = 0 AND EXISTS (SELECT 1 FROM item_sesion ise WHERE ise.danza_id = d.id "
    "AND ise.eliminado = 0)",
    "INSERT OR IGNORE INTO elenco_danza (elenco_id, danza_id) SELECT ?1, ed.danza_id FROM elenco_danza ed "
    "JOIN danza d ON d.id = ed.danza_id WHERE ed.elenco_id = ?2 AND d.es_oficial = 0 AND d.eliminado = 0 "
    "AND EXISTS (SELECT 1 FROM item_sesion ise WHERE ise.danza_id = d.id AND ise.eliminado = 0)",
    "SELECT EXISTS(SELECT 1 FROM elenco_danza WHERE elenco_id = ?1 AND danza_id = ?2)",
};

constexpr UsedLinks kUsedCanciones = {
    "elenco_cancion",
    "SELECT ec.cancion_id FROM elenco_cancion ec JOIN cancion c ON c.id = ec.cancion_id WHERE ec.elenco_id = ?1 "
    "AND c.eliminado = 0 AND EXISTS (SELECT 1 FROM item_sesion ise WHERE ise.cancion_id = c.id AND ise.eliminado = 0)",
    "INSERT OR IGNORE INTO elenco_cancion (elenco_id, cancion_id) SELECT ?1, ec.cancion_id FROM elenco_cancion ec "
    "JOIN cancion c ON c.id = ec.cancion_id WHERE ec.elenco_id = ?2 AND c.eliminado = 0 AND EXISTS "
    "(SELECT 1 FROM item_sesion ise WHERE ise.cancion_id = c.id AND ise.eliminado = 0)",
    "SELECT EXISTS(SELECT 1 FROM elenco_cancion WHERE elenco_id = ?1 AND cancion_id = ?2)",
};

// Every used item is queued as a root link, also one the root held already.
Result<void> move_used_to_root(Connection& c, const UsedLinks& q, std::string_view elenco_id, std::string_view root) {
  const auto used = MV_TRY(query(c, q.select_used, elenco_deletion_first_text, elenco_id));
  MV_TRY(execute(c, q.copy_to_root, root, elenco_id));
  for (const auto& item : used) {
    if (MV_TRY(query_scalar<bool>(c, q.in_root, root, item)))
      MV_TRYV(enqueue_elenco_join(c, q.entity_type, root, item, SyncOperation::Create));
  }
  return {};
}

}  // namespace

Result<ElencoDeleteInfo> elenco_delete_info(Connection& c, std::string_view elenco_id) {
  MV_TRY(check_elenco_deletable(c, elenco_id));
  ElencoDeleteInfo info;
  info.elenco_id = std::string(elenco_id);
  info.total_danzas = MV_TRY(count_elenco_danzas(c, elenco_id));
  info.total_canciones = MV_TRY(count_elenco_canciones(c, elenco_id));
  info.danzas_in_sessions = MV_TRY(query_scalar<int32_t>(c, kDanzasInSessions, elenco_id));
  info.canciones_in_sessions = MV_TRY(query_scalar<int32_t>(c, kCancionesInSessions, elenco_id));
  return info;
}

Result<void> delete_elenco_with_mode(Connection& c, std::string_view elenco_id, std::string_view usuario_id,
                                     DeleteElencoMode mode, std::string_view now) {
  const ElencoRow row = MV_TRY(check_elenco_deletable(c, elenco_id));
  if (mode == DeleteElencoMode::MoveToRoot) {
    const std::string root = MV_TRY(get_or_create_root_elenco(c, usuario_id, now));
    MV_TRYV(move_used_to_root(c, kUsedDanzas, elenco_id, root));
    MV_TRY(soft_delete_where(c, "danza", kMoveToRootDanzas, elenco_id, usuario_id, now));
    MV_TRYV(move_used_to_root(c, kUsedCanciones, elenco_id, root));
    const auto songs = MV_TRY(soft_delete_where(c, "cancion", kMoveToRootCanciones, elenco_id, usuario_id, now));
    for (const auto& s : songs) MV_TRY(remove_cancion_from_collection(c, usuario_id, s, now));
  } else {
    MV_TRY(soft_delete_where(c, "danza", kDeleteAllDanzas, elenco_id, usuario_id, now));
    const auto songs = MV_TRY(soft_delete_where(c, "cancion", kDeleteAllCanciones, elenco_id, usuario_id, now));
    if (row.usuario_id)
      for (const auto& s : songs) MV_TRY(remove_cancion_from_collection(c, *row.usuario_id, s, now));
  }
  return soft_delete_elenco(c, elenco_id, now);
}

namespace {

// Deletes every dance and song link of the set, recording each deletion first when `recorded`.
Result<void> unlink_everything_from_elenco(Connection& c, std::string_view elenco_id, bool recorded) {
  if (recorded) {
    const auto dances = MV_TRY(
        query(c, "SELECT danza_id FROM elenco_danza WHERE elenco_id = ?1", elenco_deletion_first_text, elenco_id));
    const auto songs = MV_TRY(
        query(c, "SELECT cancion_id FROM elenco_cancion WHERE elenco_id = ?1", elenco_deletion_first_text, elenco_id));
    for (const auto& d : dances) MV_TRYV(enqueue_elenco_join(c, "elenco_danza", elenco_id, d, SyncOperation::Delete));
    for (const auto& s : songs) MV_TRYV(enqueue_elenco_join(c, "elenco_cancion", elenco_id, s, SyncOperation::Delete));
  }
  MV_TRY(execute(c, "DELETE FROM elenco_danza WHERE elenco_id = ?1", elenco_id));
  MV_TRY(execute(c, "DELETE FROM elenco_cancion WHERE elenco_id = ?1", elenco_id));
  return {};
}

}  // namespace

Result<void> soft_delete_elenco(Connection& c, std::string_view elenco_id, std::string_view now) {
  ElencoRow row = MV_TRY(get_elenco_by_id(c, elenco_id));
  const bool personal = row.tipo == "personalizado";
  MV_TRYV(unlink_everything_from_elenco(c, elenco_id, personal));
  MV_TRY(execute(c, "UPDATE elenco SET eliminado = 1, eliminado_at = ?1, updated_at = ?1 WHERE id = ?2", now, elenco_id));
  if (personal) {
    row.updated_at = std::string(now);
    MV_TRY(enqueue(c, "elenco", elenco_id, SyncOperation::Delete,
                   deleted_row_payload(serialize_elenco_row_value(row), now)));
  }
  return {};
}

Result<void> delete_elenco_children(Connection& c, std::string_view elenco_id) {
  const auto tipo =
      MV_TRY(query_optional(c, "SELECT tipo FROM elenco WHERE id = ?1", elenco_deletion_first_text, elenco_id));
  if (tipo != std::optional<std::string>("personalizado")) return {};
  return unlink_everything_from_elenco(c, elenco_id, true);
}

}  // namespace marvolt::db
