#include "db/queries/elencos.hpp"

#include <unordered_map>

#include <fmt/format.h>

#include "core/digest.hpp"
#include "core/json_tree.hpp"
#include "core/time.hpp"
#include "db/queries/catalogo.hpp"
#include "db/queries/elenco_deletion.hpp"
#include "db/queries/record_owners.hpp"
#include "db/queries/usuario_cancion.hpp"

namespace marvolt::db {
namespace {

// How a set's songs can be played: each a sum over its songs.
struct ElencoAvailabilityCounts {
  std::optional<int32_t> offline;
  std::optional<int32_t> streaming_only;
  std::optional<int32_t> unplayable;
};

// What decides whether the user may publish a set.
struct ElencoPublicationOwner {
  std::string tipo;
  std::optional<std::string> usuario_id;
  bool es_raiz = false;
};

// A song of a set's folder, and which folder.
struct ElencoCarpetaEntry {
  std::string carpeta_id;
  ElencoCarpetaCancionView view;
};

}  // namespace
}  // namespace marvolt::db

MV_ROW(marvolt::db::ElencoAvailabilityCounts, offline, streaming_only, unplayable);
MV_ROW(marvolt::db::ElencoPublicationOwner, tipo, usuario_id, es_raiz);
MV_ROW(marvolt::db::ElencoCarpetaEntry, carpeta_id, view);

namespace marvolt::db {


namespace {

const std::string kSelectElenco = fmt::format("SELECT {} FROM elenco e WHERE e.id = ?1 AND e.eliminado = 0", ELENCO_COLUMNS);

constexpr const char* kSelectRootId =
    "SELECT id FROM elenco WHERE usuario_id = ?1 AND es_raiz = 1 AND eliminado = 0 ORDER BY created_at, id LIMIT 1";

// The index that makes a second live root of one user impossible.
constexpr const char* kRootIndex =
    "CREATE UNIQUE INDEX IF NOT EXISTS idx_elenco_raiz_usuario ON elenco (usuario_id) "
    "WHERE es_raiz = 1 AND eliminado = 0";

std::string first_text(const Row& r) { return r.get<std::string>(0); }

// Runs the body in the caller's transaction, or in one of its own under the write lock.
template <class F>
auto under_write_lock(Connection& c, F&& body) -> decltype(body()) {
  if (c.in_transaction()) return body();
  return in_transaction(c, std::forward<F>(body), Transaction::Kind::Immediate);
}

}  // namespace

// ---- records and the root set -------------------------------------------------------------

Result<ElencoRow> get_elenco_by_id(Connection& c, std::string_view id) {
  auto row = MV_TRY(query_optional(c, kSelectElenco, read_row<ElencoRow>, id));
  if (!row) return fail(AppError::not_found(fmt::format("Elenco not found: {}", id)));
  return std::move(*row);
}

Result<std::string> get_or_create_root_elenco(Connection& c, std::string_view usuario_id, std::string_view now) {
  return under_write_lock(c, [&]() -> Result<std::string> {
    auto existing = MV_TRY(query_optional(c, kSelectRootId, first_text, usuario_id));
    if (existing) return std::move(*existing);

    const std::string id = new_uuid_v4();
    const int64_t inserted =
        MV_TRY(execute(c,
                       "INSERT OR IGNORE INTO elenco (id, nombre, tipo, usuario_id, es_raiz, created_at, updated_at) "
                       "VALUES (?1, 'Mis Elencos', 'personalizado', ?2, 1, ?3, ?3)",
                       id, usuario_id, now));
    if (inserted == 0) {
      // Another writer's root won the unique index in the meantime.
      auto winner = MV_TRY(query_optional(c, kSelectRootId, first_text, usuario_id));
      if (!winner) return fail(AppError::database("root elenco could not be created"));
      return std::move(*winner);
    }
    const ElencoRow row = MV_TRY(get_elenco_by_id(c, id));
    MV_TRYV(enqueue_elenco_upsert(c, row, SyncOperation::Create));
    return id;
  });
}

Result<int64_t> ensure_single_root_elencos(Connection& c, std::string_view now) {
  return under_write_lock(c, [&]() -> Result<int64_t> {
    const auto users = MV_TRY(query(c,
                                    "SELECT usuario_id FROM elenco WHERE es_raiz = 1 AND eliminado = 0 "
                                    "AND usuario_id IS NOT NULL GROUP BY usuario_id HAVING COUNT(*) > 1",
                                    first_text));
    int64_t folded = 0;
    OutboxBatch batch(c);
    for (const auto& user : users) {
      const auto roots = MV_TRY(query(c,
                                      "SELECT id FROM elenco WHERE usuario_id = ?1 AND es_raiz = 1 AND eliminado = 0 "
                                      "ORDER BY created_at, id",
                                      first_text, user));
      const std::string& keep = roots.front();
      for (size_t i = 1; i < roots.size(); ++i) {
        const std::string& extra = roots[i];
        const ElencoContents contents = MV_TRY(read_elenco_contents(c, extra));
        MV_TRYV(file_into_elenco(c, keep, contents));
        MV_TRYV(soft_delete_elenco(c, extra, now));
        ++folded;
      }
    }
    MV_TRYV(c.exec(kRootIndex));
    return folded;
  });
}

}  // namespace marvolt::db

MV_ROW(marvolt::db::RootElencoMark, id, created_at);

namespace marvolt::db {

Result<std::optional<RootElencoMark>> find_live_root_elenco(Connection& c, std::string_view usuario_id) {
  return query_optional(c,
                        "SELECT id, created_at FROM elenco WHERE usuario_id = ?1 AND es_raiz = 1 AND eliminado = 0 "
                        "ORDER BY created_at, id LIMIT 1",
                        read_row<RootElencoMark>, usuario_id);
}

bool root_elenco_is_kept_over(const RootElencoMark& one, const RootElencoMark& other) {
  return one.created_at != other.created_at ? one.created_at < other.created_at : one.id < other.id;
}

Result<ElencoContents> read_elenco_contents(Connection& c, std::string_view elenco_id) {
  ElencoContents contents;
  contents.canciones =
      MV_TRY(query(c, "SELECT cancion_id FROM elenco_cancion WHERE elenco_id = ?1 ORDER BY cancion_id", first_text, elenco_id));
  contents.danzas =
      MV_TRY(query(c, "SELECT danza_id FROM elenco_danza WHERE elenco_id = ?1 ORDER BY danza_id", first_text, elenco_id));
  return contents;
}

Result<void> file_into_elenco(Connection& c, std::string_view elenco_id, const ElencoContents& contents) {
  OutboxBatch batch(c);
  for (const auto& s : contents.canciones) MV_TRYV(link_cancion_to_elenco(c, elenco_id, s));
  for (const auto& d : contents.danzas) MV_TRYV(link_danza_to_elenco(c, elenco_id, d));
  return {};
}

Result<std::optional<std::string>> live_root_in_place_of(Connection& c, std::string_view elenco_id) {
  return query_optional(c,
                        "SELECT r.id FROM elenco d JOIN elenco r ON r.usuario_id = d.usuario_id AND r.es_raiz = 1 "
                        "AND r.eliminado = 0 AND r.id <> d.id WHERE d.id = ?1 AND d.es_raiz = 1 AND d.eliminado = 1 "
                        "ORDER BY r.created_at, r.id LIMIT 1",
                        first_text, elenco_id);
}

Result<ElencoRow> create_personal_elenco(Connection& c, std::string_view nombre,
                                         const std::optional<std::string>& descripcion, std::string_view usuario_id,
                                         std::string_view now) {
  const std::string id = new_uuid_v4();
  MV_TRY(execute(c,
                 "INSERT INTO elenco (id, nombre, tipo, descripcion, usuario_id, es_raiz, created_at, updated_at) "
                 "VALUES (?1, ?2, 'personalizado', ?3, ?4, 0, ?5, ?5)",
                 id, nombre, descripcion, usuario_id, now));
  ElencoRow row = MV_TRY(get_elenco_by_id(c, id));
  MV_TRYV(enqueue_elenco_upsert(c, row, SyncOperation::Create));
  return row;
}

Result<ElencoRow> update_elenco_texts(Connection& c, std::string_view elenco_id, std::string_view nombre,
                                      const std::optional<std::string>& descripcion, std::string_view now) {
  MV_TRY(execute(c, "UPDATE elenco SET nombre = ?1, descripcion = ?2, updated_at = ?3 WHERE id = ?4 AND eliminado = 0",
                 nombre, descripcion, now, elenco_id));
  ElencoRow row = MV_TRY(get_elenco_by_id(c, elenco_id));
  MV_TRYV(enqueue_elenco_upsert(c, row, SyncOperation::Update));
  return row;
}

// ---- links --------------------------------------------------------------------------------

Result<bool> insert_elenco_danza(Connection& c, std::string_view elenco_id, std::string_view danza_id) {
  const int64_t n = MV_TRY(
      execute(c, "INSERT OR IGNORE INTO elenco_danza (elenco_id, danza_id) VALUES (?1, ?2)", elenco_id, danza_id));
  return n == 1;
}

Result<bool> delete_elenco_link(Connection& c, std::string_view entity_type, std::string_view elenco_id,
                                std::string_view other_id) {
  const int64_t n = MV_TRY(execute(c,
                                   entity_type == "elenco_cancion"
                                       ? "DELETE FROM elenco_cancion WHERE elenco_id = ?1 AND cancion_id = ?2"
                                       : "DELETE FROM elenco_danza WHERE elenco_id = ?1 AND danza_id = ?2",
                                   elenco_id, other_id));
  return n > 0;
}

Result<void> link_cancion_to_elenco(Connection& c, std::string_view elenco_id, std::string_view cancion_id) {
  const int64_t n = MV_TRY(
      execute(c, "INSERT OR IGNORE INTO elenco_cancion (elenco_id, cancion_id) VALUES (?1, ?2)", elenco_id, cancion_id));
  if (n == 1) MV_TRYV(enqueue_elenco_join(c, "elenco_cancion", elenco_id, cancion_id, SyncOperation::Create));
  return {};
}

Result<void> link_danza_to_elenco(Connection& c, std::string_view elenco_id, std::string_view danza_id) {
  if (MV_TRY(insert_elenco_danza(c, elenco_id, danza_id)))
    MV_TRYV(enqueue_elenco_join(c, "elenco_danza", elenco_id, danza_id, SyncOperation::Create));
  return {};
}

Result<void> enqueue_elenco_join(Connection& c, std::string_view entity_type, std::string_view elenco_id,
                                 std::string_view other_id, SyncOperation op) {
  std::string other_key;
  if (entity_type == "elenco_cancion") {
    other_key = "cancion_id";
  } else if (entity_type == "elenco_danza") {
    other_key = "danza_id";
  } else {
    return fail(AppError::sync(fmt::format("enqueue_elenco_join: unsupported entity_type '{}'", entity_type)));
  }
  json data = json::object();
  data[other_key] = std::string(other_id);
  data["elenco_id"] = std::string(elenco_id);
  if (op == SyncOperation::Create) data["eliminado"] = false;
  MV_TRY(enqueue(c, entity_type, link_id(elenco_id, other_id), op, sorted_keys(data)));
  return {};
}

Result<void> enqueue_elenco_upsert(Connection& c, const ElencoRow& row, SyncOperation op) {
  if (row.tipo != "personalizado") return {};
  MV_TRY(enqueue(c, "elenco", row.id, op, serialize_elenco_row_value(row)));
  return {};
}

Result<bool> is_own_personal_danza(Connection& c, std::string_view usuario_id, std::string_view danza_id) {
  return query_scalar<bool>(c,
                            "SELECT EXISTS (SELECT 1 FROM danza WHERE id = ?2 AND creado_por_usuario_id = ?1 "
                            "AND es_oficial = 0 AND eliminado = 0)",
                            usuario_id, danza_id);
}

Result<bool> usuario_has_cancion(Connection& c, std::string_view usuario_id, std::string_view cancion_id) {
  return query_scalar<bool>(c,
                            "SELECT EXISTS (SELECT 1 FROM usuario_cancion WHERE usuario_id = ?1 AND cancion_id = ?2 "
                            "AND eliminado = 0)",
                            usuario_id, cancion_id);
}

Result<int64_t> remove_cancion_from_collection(Connection& c, std::string_view usuario_id,
                                               std::string_view cancion_id, std::string_view now) {
  const auto sets = MV_TRY(query(c,
                                 "SELECT ec.elenco_id FROM elenco_cancion ec JOIN elenco e ON e.id = ec.elenco_id "
                                 "WHERE ec.cancion_id = ?1 AND e.tipo = 'personalizado' AND e.usuario_id = ?2 "
                                 "AND e.eliminado = 0 AND e.recibido_de_usuario_id IS NULL",
                                 first_text, cancion_id, usuario_id));
  for (const auto& set : sets) {
    MV_TRY(delete_elenco_link(c, "elenco_cancion", set, cancion_id));
    MV_TRYV(enqueue_elenco_join(c, "elenco_cancion", set, cancion_id, SyncOperation::Delete));
  }
  const int64_t pooled = MV_TRY(execute(c,
                                        "UPDATE usuario_cancion SET eliminado = 1, eliminado_at = ?1, "
                                        "sync_version = sync_version + 1, updated_at = ?1 "
                                        "WHERE usuario_id = ?2 AND cancion_id = ?3 AND eliminado = 0",
                                        now, usuario_id, cancion_id));
  // The deletion carries the pool row as it now stands, deleted.
  if (pooled > 0) MV_TRYV(enqueue_usuario_cancion(c, usuario_id, cancion_id, SyncOperation::Delete));
  return static_cast<int64_t>(sets.size());
}

Result<ElencoRow> load_editable_elenco(Connection& c, std::string_view elenco_id) {
  ElencoRow row = MV_TRY(get_elenco_by_id(c, elenco_id));
  if (row.tipo == "oficial") return fail(AppError::validation("Cannot modify official elencos"));
  if (row.recibido_de_usuario_id)
    return fail(AppError::validation("A catalog received with an imported session is read-only"));
  return row;
}

Result<void> refuse_foreign_personal_elenco(const ElencoRow& row, std::string_view usuario_id) {
  if (row.tipo == "personalizado" && row.usuario_id != usuario_id)
    return fail(AppError::not_found(fmt::format("Elenco not found: {}", row.id)));
  return {};
}

bool is_other_users_elenco(std::string_view tipo, const std::optional<std::string>& owner, std::string_view usuario_id) {
  return tipo == "personalizado" && owner && *owner != usuario_id;
}

Result<bool> elenco_is_other_users(Connection& c, std::string_view elenco_id, std::string_view usuario_id) {
  const auto set = MV_TRY(live_elenco_owner(c, elenco_id));
  return set && is_other_users_elenco(set->tipo, set->usuario_id, usuario_id);
}

Result<void> refuse_other_users_elenco(const ElencoRow& row, std::string_view usuario_id) {
  if (is_other_users_elenco(row.tipo, row.usuario_id, usuario_id))
    return fail(AppError::not_found(fmt::format("Elenco not found: {}", row.id)));
  return {};
}

Result<void> insert_elenco_cancion(Connection& c, std::string_view elenco_id, std::string_view cancion_id) {
  const ElencoRow row = MV_TRY(load_editable_elenco(c, elenco_id));
  const bool personal = row.tipo == "personalizado";
  const int64_t n = MV_TRY(
      execute(c, "INSERT OR IGNORE INTO elenco_cancion (elenco_id, cancion_id) VALUES (?1, ?2)", elenco_id, cancion_id));
  if (n == 1 && personal)
    MV_TRYV(enqueue_elenco_join(c, "elenco_cancion", elenco_id, cancion_id, SyncOperation::Create));
  // What the owner has in the pool always stays in the owner's root, also when the link existed.
  if (personal && row.usuario_id && !row.es_raiz && MV_TRY(usuario_has_cancion(c, *row.usuario_id, cancion_id))) {
    const std::string root = MV_TRY(get_or_create_root_elenco(c, *row.usuario_id, utc_now_iso()));
    MV_TRYV(link_cancion_to_elenco(c, root, cancion_id));
  }
  return {};
}

// ---- counts and lists ---------------------------------------------------------------------

Result<int32_t> count_elenco_danzas(Connection& c, std::string_view elenco_id) {
  return query_scalar<int32_t>(c,
                               "SELECT COUNT(*) FROM elenco_danza ed JOIN danza d ON d.id = ed.danza_id "
                               "WHERE ed.elenco_id = ?1 AND d.eliminado = 0",
                               elenco_id);
}

Result<int32_t> count_elenco_canciones(Connection& c, std::string_view elenco_id) {
  return query_scalar<int32_t>(c,
                               "SELECT COUNT(*) FROM elenco_cancion ec JOIN cancion c ON c.id = ec.cancion_id "
                               "WHERE ec.elenco_id = ?1 AND c.eliminado = 0",
                               elenco_id);
}

namespace {

// Each count below is grouped by set over the JSON list of the sets (?1), so the list costs four
// statements however many sets it holds; a set that a count gives no row for counts none.
Result<void> load_elenco_counts(Connection& c, std::vector<ElencoListItem>& items) {
  std::unordered_map<std::string, ElencoListItem*> at;
  std::vector<std::string> ids;
  for (ElencoListItem& item : items) {
    at.emplace(item.elenco.id, &item);
    ids.push_back(item.elenco.id);
  }
  const std::string list = id_list_param(ids);
  const auto each = [&](const char* sql, auto&& add) {
    return for_each_row(
        c, sql,
        [&](const Row& r) {
          if (const auto it = at.find(r.get<std::string>(0)); it != at.end()) add(*it->second, r);
        },
        list);
  };
  MV_TRYV(each("SELECT ed.elenco_id, COUNT(*) FROM elenco_danza ed JOIN danza d ON d.id = ed.danza_id "
               "WHERE ed.elenco_id IN (SELECT value FROM json_each(?1)) AND d.eliminado = 0 GROUP BY ed.elenco_id",
               [](ElencoListItem& item, const Row& r) { item.danza_count = r.get<int32_t>(1); }));
  MV_TRYV(each(
      "SELECT ec.elenco_id, COUNT(*), "
      "SUM(CASE WHEN EXISTS (SELECT 1 FROM archivo_audio_local a WHERE a.cancion_id = c.id AND a.esta_disponible = 1) "
      "THEN 1 ELSE 0 END), "
      "SUM(CASE WHEN NOT EXISTS (SELECT 1 FROM archivo_audio_local a WHERE a.cancion_id = c.id AND a.esta_disponible = 1) "
      "AND (c.uri_spotify IS NOT NULL OR c.uri_apple_music IS NOT NULL OR c.uri_tidal IS NOT NULL) THEN 1 ELSE 0 END), "
      "SUM(CASE WHEN NOT EXISTS (SELECT 1 FROM archivo_audio_local a WHERE a.cancion_id = c.id AND a.esta_disponible = 1) "
      "AND c.uri_spotify IS NULL AND c.uri_apple_music IS NULL AND c.uri_tidal IS NULL THEN 1 ELSE 0 END) "
      "FROM elenco_cancion ec JOIN cancion c ON c.id = ec.cancion_id WHERE ec.elenco_id IN (SELECT value FROM "
      "json_each(?1)) AND c.eliminado = 0 GROUP BY ec.elenco_id",
      [](ElencoListItem& item, const Row& r) {
        item.cancion_count = r.get<int32_t>(1);
        const auto a = read_row<ElencoAvailabilityCounts>(r, 2);
        item.offline_count = a.offline.value_or(0);
        item.streaming_only_count = a.streaming_only.value_or(0);
        item.unplayable_count = a.unplayable.value_or(0);
      }));
  MV_TRYV(each("SELECT origen_elenco_id, COUNT(*) FROM asociacion_danza_cancion WHERE origen_elenco_id IN (SELECT "
               "value FROM json_each(?1)) AND eliminado = 0 GROUP BY origen_elenco_id",
               [](ElencoListItem& item, const Row& r) { item.asociacion_count = r.get<int32_t>(1); }));
  return {};
}

// The whole list is read before the counts run on the same connection.
Result<std::vector<ElencoListItem>> query_elenco_list(Connection& c, const std::string& sql, std::string_view usuario_id) {
  const ReadSnapshot snapshot(c);  // one read of the database for every statement below
  auto rows = MV_TRY(query(c, sql, read_row<ElencoRow>, usuario_id));
  std::vector<ElencoListItem> items(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) items[i].elenco = std::move(rows[i]);
  MV_TRYV(load_elenco_counts(c, items));
  return items;
}

}  // namespace

Result<std::vector<ElencoListItem>> list_visible_elencos(Connection& c, std::string_view usuario_id) {
  static const std::string sql = fmt::format(
      "SELECT {} FROM elenco e WHERE e.eliminado = 0 AND e.recibido_de_usuario_id IS NULL AND (e.tipo = 'oficial' "
      "OR e.usuario_id = ?1 OR (e.tipo IN ('escuela', 'comunidad') AND e.is_installed = 1)) "
      "ORDER BY e.tipo DESC, e.etiqueta NULLS LAST, e.nombre",
      ELENCO_COLUMNS);
  return query_elenco_list(c, sql, usuario_id);
}

Result<std::vector<ElencoListItem>> list_received_elencos(Connection& c, std::string_view usuario_id) {
  static const std::string sql = fmt::format(
      "SELECT {} FROM elenco e WHERE e.eliminado = 0 AND e.usuario_id = ?1 AND e.recibido_de_usuario_id IS NOT NULL "
      "ORDER BY e.updated_at DESC, e.nombre",
      ELENCO_COLUMNS);
  return query_elenco_list(c, sql, usuario_id);
}

Result<std::vector<ElencoMembership>> list_own_elencos_with_cancion(Connection& c, std::string_view usuario_id,
                                                                     std::string_view cancion_id) {
  return query(
      c,
      "SELECT e.id, e.nombre, e.es_raiz FROM elenco_cancion ec JOIN elenco e ON e.id = ec.elenco_id "
      "WHERE ec.cancion_id = ?1 AND e.tipo = 'personalizado' AND e.usuario_id = ?2 AND e.eliminado = 0 "
      "AND e.recibido_de_usuario_id IS NULL ORDER BY e.es_raiz DESC, e.nombre ASC",
      read_row<ElencoMembership>, cancion_id, usuario_id);
}

// ---- folders ------------------------------------------------------------------------------

Result<std::vector<ElencoCarpetaView>> list_elenco_carpetas(Connection& c, std::string_view elenco_id) {
  static const std::string folders_sql = fmt::format(
      "SELECT {} FROM elenco_carpeta WHERE elenco_id = ?1 ORDER BY orden", column_list<ElencoCarpetaView>());
  auto folders = MV_TRY(query(c, folders_sql, read_row<ElencoCarpetaView>, elenco_id));
  std::unordered_map<std::string, size_t> by_id;
  for (size_t i = 0; i < folders.size(); ++i) by_id.emplace(folders[i].id, i);

  static const std::string entries_sql = fmt::format(
      "SELECT {} FROM elenco_carpeta_cancion ecc "
      "JOIN elenco_carpeta ec ON ec.id = ecc.carpeta_id JOIN cancion c ON c.id = ecc.cancion_id AND c.eliminado = 0 "
      "WHERE ec.elenco_id = ?1 ORDER BY ec.orden, ecc.orden",
      column_list<ElencoCarpetaEntry, "ecc">());
  auto entries = MV_TRY(query(c, entries_sql, read_row<ElencoCarpetaEntry>, elenco_id));
  for (auto& e : entries) {
    const auto it = by_id.find(e.carpeta_id);
    if (it != by_id.end()) folders[it->second].canciones.push_back(std::move(e.view));
  }
  return folders;
}

// ---- publication --------------------------------------------------------------------------

Result<void> set_elenco_publica(Connection& c, std::string_view elenco_id, std::string_view usuario_id,
                                bool es_publica, std::string_view now) {
  static const std::string owner_sql =
      fmt::format("SELECT {} FROM elenco WHERE id = ?1 AND eliminado = 0", column_list<ElencoPublicationOwner>());
  const auto owner = MV_TRY(query_optional(c, owner_sql, read_row<ElencoPublicationOwner>, elenco_id));
  if (!owner) return fail(AppError::not_found(fmt::format("Elenco not found: {}", elenco_id)));
  if (owner->tipo != "personalizado")
    return fail(AppError::validation("solo los elencos personalizados pueden hacerse públicos"));
  if (owner->es_raiz) return fail(AppError::validation("el elenco raíz 'Mis Elencos' no puede hacerse público"));
  if (!owner->usuario_id || *owner->usuario_id != usuario_id)
    return fail(AppError::unauthorized("no eres el dueño de este elenco"));
  MV_TRY(execute(c, "UPDATE elenco SET es_publica = ?1, updated_at = ?2 WHERE id = ?3 AND eliminado = 0",
                 es_publica ? 1 : 0, now, elenco_id));
  const ElencoRow row = MV_TRY(get_elenco_by_id(c, elenco_id));
  return enqueue_elenco_upsert(c, row, SyncOperation::Update);
}

}  // namespace marvolt::db
