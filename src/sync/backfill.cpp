/*
 * Copies the user's never-queued rows into the outbox, table by table, inside one immediate
 * transaction. `run` returns early if the marker exists; otherwise it opens the transaction and an
 * outbox batch, and `all_passes` sends each table through the helper that fits its shape. Tables
 * with their own loader and serializer take their payload from those, while the rest have whole
 * rows converted by `enqueue_selected_rows`. Each helper answers how many records it queued, and
 * the counts are summed into the result of `run`. The first failure returns through every level
 * before the marker is written.
 */
#include "sync/backfill.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/time.hpp"
#include "db/outbox.hpp"
#include "db/queries/alumnos.hpp"
#include "db/queries/coleccion_row.hpp"
#include "db/queries/colecciones.hpp"
#include "db/queries/configuracion_local.hpp"
#include "db/queries/elenco_row.hpp"
#include "db/queries/elencos.hpp"
#include "db/queries/grupos.hpp"
#include "db/queries/items_sesion.hpp"
#include "db/queries/sesiones.hpp"
#include "db/queries/sync_backfill.hpp"
#include "sync/backfill_rows.hpp"

namespace marvolt::sync::backfill {

namespace {

using Filter = std::optional<std::string_view>;
// Reads a live entity by id and makes its outbox payload.
using EntityPayload = std::function<Result<json>(db::Connection&, const std::string& id)>;

// Gives each entity type's load and serialize pair the one signature `backfill_entities` takes.
// `Entity` must be named by the caller, as nothing in the arguments lets the compiler deduce it.
template <class Entity, class Load, class Serialize>
EntityPayload payload_of(Load load, Serialize serialize) {
  // Captured by value because the returned function outlives this call. A failed load is returned
  // as it is and `serialize` is not reached.
  return [load, serialize](db::Connection& c, const std::string& id) -> Result<json> {
    const Entity e = MV_TRY(load(c, id));
    return serialize(e);
  };
}

// The never-synced deleted rows, each recorded as the row as it stands (deleted), so that every
// device that learns of the deletion holds the row's values.
Result<uint64_t> backfill_deleted_rows(db::Connection& c, std::string_view table, Filter filter,
                                       const EntityIdOf& id_of) {
  // Capturing by reference is enough here: `enqueue_selected_rows` finishes with the selector
  // before this function returns.
  const RowSelect deleted_rows = [&](const db::BackfillRowVisitor& visit) {
    return db::visit_unsynced_deleted_rows(c, table, filter, visit);
  };
  return enqueue_selected_rows(c, deleted_rows, table, db::SyncOperation::Delete, id_of);
}

// For tables whose rows carry their own text `id`; link tables pass their own `id_of` to the
// overload above.
Result<uint64_t> backfill_deleted_rows(db::Connection& c, std::string_view table, Filter filter) {
  return backfill_deleted_rows(c, table, filter, id_column_of(table));
}

// Live rows go through the entity's own loader and serializer, deleted rows through the generic
// whole-row conversion. The same filter narrows both, so a row outside it gets neither a creation
// nor a deletion.
Result<uint64_t> backfill_entities(db::Connection& c, std::string_view table, Filter filter,
                                   const EntityPayload& payload) {
  // Every id is read before any entity is loaded.
  const auto ids = MV_TRY(db::unsynced_live_ids(c, table, filter));
  // The first id whose load, serialization or enqueue fails ends the function, so reaching the
  // return below means each id was queued.
  for (const auto& id : ids) {
    const json data = MV_TRY(payload(c, id));
    MV_TRY(db::enqueue(c, table, id, db::SyncOperation::Create, data));
  }
  // With 3 live ids and 2 deleted rows the answer is 5.
  return ids.size() + MV_TRY(backfill_deleted_rows(c, table, filter));
}

// `backfill_table` covers live rows only, so the deletions need this second pass under the same
// filter.
Result<uint64_t> backfill_table_with_deletions(db::Connection& c, std::string_view table, Filter filter) {
  return MV_TRY(backfill_table(c, table, filter)) + MV_TRY(backfill_deleted_rows(c, table, filter));
}

// `[=]` copies the views, not their characters, so the table and key names must outlive the
// returned function. The callers pass string literals down from `all_passes`.
EntityIdOf link_id_of(std::string_view table, std::string_view k1, std::string_view k2) {
  return [=](const json& row) -> Result<std::string> { return link_row_id(row, k1, k2, table); };
}

// For link tables that also have deleted rows to report. Creation and deletion build the id from
// the same two keys, so both records name the same entity: usuario_id "u1" and clave "tema" give
// "u1:tema" either way.
Result<uint64_t> backfill_link_table(db::Connection& c, std::string_view table, std::string_view k1,
                                     std::string_view k2) {
  const RowSelect live_rows = [&](const db::BackfillRowVisitor& visit) {
    return db::visit_unsynced_live_rows(c, table, std::nullopt, visit);
  };
  const uint64_t live =
      MV_TRY(enqueue_selected_rows(c, live_rows, table, db::SyncOperation::Create, link_id_of(table, k1, k2)));
  return live + MV_TRY(backfill_deleted_rows(c, table, std::nullopt, link_id_of(table, k1, k2)));
}

// Visits all rows without asking whether they were synced or deleted, and queues each as a
// creation. Only the marker checked in `run` keeps a later start from visiting them again.
Result<uint64_t> backfill_plain_link_table(db::Connection& c, std::string_view table, std::string_view k1,
                                           std::string_view k2) {
  const RowSelect all_rows = [&](const db::BackfillRowVisitor& visit) { return db::visit_all_rows(c, table, visit); };
  return enqueue_selected_rows(c, all_rows, table, db::SyncOperation::Create, link_id_of(table, k1, k2));
}

// Differs from the plain link tables in its selector: the rows come from a reader made for the
// elenco links, not from the whole table. There is no deletion pass.
Result<uint64_t> backfill_elenco_link_table(db::Connection& c, std::string_view table, std::string_view k1,
                                            std::string_view k2) {
  const RowSelect personal_rows = [&](const db::BackfillRowVisitor& visit) {
    return db::visit_personal_elenco_link_rows(c, table, visit);
  };
  return enqueue_selected_rows(c, personal_rows, table, db::SyncOperation::Create, link_id_of(table, k1, k2));
}

// The 23 tables in push order.
Result<uint64_t> all_passes(db::Connection& c) {
  // Keep a new table after those it refers to: sesion_tag, for example, runs after both sesion and
  // tag, and item_sesion after sesion.
  uint64_t total = 0;
  total += MV_TRY(backfill_entities(c, "sesion", std::nullopt, payload_of<db::Sesion>(db::load_sesion, db::sesion_to_json)));
  total += MV_TRY(backfill_entities(c, "coleccion", std::nullopt,
                                    payload_of<db::Coleccion>(db::load_coleccion, db::coleccion_to_json)));
  total += MV_TRY(backfill_entities(c, "elenco", db::kPersonalElencoRows,
                                    payload_of<db::ElencoRow>(db::get_elenco_by_id, db::serialize_elenco_row_value)));
  total += MV_TRY(backfill_entities(c, "grupo", std::nullopt, payload_of<db::Grupo>(db::load_grupo, db::serialize_grupo)));
  total += MV_TRY(
      backfill_entities(c, "alumno", std::nullopt, payload_of<db::Alumno>(db::load_alumno, db::serialize_alumno)));
  total += MV_TRY(backfill_entities(c, "item_sesion", std::nullopt,
                                    payload_of<db::ItemSesion>(db::load_item_sesion, db::item_sesion_to_json)));
  total += MV_TRY(backfill_table_with_deletions(c, "plantilla_sesion", db::kUserPlantillaRows));
  total += MV_TRY(backfill_table_with_deletions(c, "nota_personal_danza", std::nullopt));
  total += MV_TRY(backfill_table_with_deletions(c, "asociacion_danza_cancion", db::kPersonalAsociacionRows));
  for (std::string_view table : {"favorito", "sesion_favorita", "instancia_uso_sesion", "registro_pago", "tag"})
    total += MV_TRY(backfill_table_with_deletions(c, table, std::nullopt));
  total += MV_TRY(backfill_link_table(c, "preferencia_usuario", "usuario_id", "clave"));
  total += MV_TRY(backfill_link_table(c, "coleccion_sesion", "coleccion_id", "sesion_id"));
  total += MV_TRY(backfill_link_table(c, "grupo_alumno", "grupo_id", "alumno_id"));
  total += MV_TRY(backfill_plain_link_table(c, "sesion_autor", "sesion_id", "usuario_id"));
  total += MV_TRY(backfill_plain_link_table(c, "sesion_tag", "sesion_id", "tag_id"));
  total += MV_TRY(backfill_plain_link_table(c, "sesion_grupo", "sesion_id", "grupo_id"));
  total += MV_TRY(backfill_plain_link_table(c, "coleccion_tag", "coleccion_id", "tag_id"));
  total += MV_TRY(backfill_elenco_link_table(c, "elenco_danza", "elenco_id", "danza_id"));
  total += MV_TRY(backfill_elenco_link_table(c, "elenco_cancion", "elenco_id", "cancion_id"));
  return total;
}

}  // namespace

Result<uint64_t> run(db::Connection& conn) {
  // The marker's presence decides, whatever its text.
  auto marker = MV_TRY(db::get_config_value(conn, kMarker));
  if (marker) return 0;
  // One transaction: every record and the marker, or none of them. A failed commit is rolled
  // back before the connection is used again.
  db::Transaction tx = MV_TRY(db::Transaction::begin(conn, db::Transaction::Kind::Immediate));
  // Declared outside the block below so that the count outlives the batch, which is destroyed
  // before the marker is written and the transaction commits.
  uint64_t total = 0;
  {
    // Every row missing from the outbox is recorded through one batch.
    db::OutboxBatch outbox(conn);
    total = MV_TRY(all_passes(conn));
  }
  // Reached only when all passes succeeded, even if they found nothing: a database with no rows to
  // queue gets the marker too, and later starts then answer 0 at the first check.
  MV_TRYV(db::replace_config_value(conn, kMarker, "true", utc_now_iso()));
  MV_TRYV(tx.commit());
  return total;
}

}  // namespace marvolt::sync::backfill
