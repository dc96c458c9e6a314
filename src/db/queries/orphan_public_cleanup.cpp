/*
 * Removes other users' synced sessions, collections and personal song sets, then outbox rows left
 * pointing at nothing. The scratch tables are created first; each choose function fills one, and
 * the matching delete function reads it for the dependent rows and then for the parents. A choice
 * spares what an unsent outbox row still refers to, found through its entity id, its JSON or the
 * local row. The purges test the tables as they stand, so they belong after the deletions.
 */
#include "db/queries/orphan_public_cleanup.hpp"

#include <span>

#include <fmt/format.h>

namespace marvolt::db {

namespace {

// The outbox rows not yet accepted by the server, with their stored row when it is JSON.
constexpr const char* kOrphanCleanupUnsent =
    "(SELECT entidad_tipo AS t, entidad_id AS e, CASE WHEN json_valid(datos) THEN datos END AS d "
    "FROM cola_sincronizacion WHERE estado IN ('pendiente', 'error'))";

// They vanish with the transaction, and are dropped before it commits.
constexpr const char* kOrphanCleanupScratch = R"sql(
  CREATE TEMP TABLE cleanup_sesion (id TEXT PRIMARY KEY);
  CREATE TEMP TABLE cleanup_coleccion (id TEXT PRIMARY KEY);
  CREATE TEMP TABLE cleanup_elenco (id TEXT PRIMARY KEY);
)sql";
// The `temp.` prefix keeps the drop to the scratch tables even if the main schema had tables of
// the same names.
constexpr const char* kOrphanCleanupDropScratch =
    "DROP TABLE temp.cleanup_sesion; DROP TABLE temp.cleanup_coleccion; DROP TABLE temp.cleanup_elenco;";

// Order matters for the first two: attendance rows find their session through
// `instancia_uso_sesion`, so they go before it. The other way round, the subquery would come back
// empty and the attendance rows would stay behind.
constexpr const char* kOrphanSesionChildren[] = {
    "DELETE FROM registro_asistencia WHERE instancia_uso_id IN "
    "(SELECT id FROM instancia_uso_sesion WHERE sesion_id IN (SELECT id FROM cleanup_sesion))",
    "DELETE FROM instancia_uso_sesion WHERE sesion_id IN (SELECT id FROM cleanup_sesion)",
    "DELETE FROM historial_cambio_sesion WHERE sesion_id IN (SELECT id FROM cleanup_sesion)",
    "DELETE FROM item_sesion WHERE sesion_id IN (SELECT id FROM cleanup_sesion)",
    "DELETE FROM sesion_autor WHERE sesion_id IN (SELECT id FROM cleanup_sesion)",
    "DELETE FROM sesion_tag WHERE sesion_id IN (SELECT id FROM cleanup_sesion)",
    "DELETE FROM sesion_grupo WHERE sesion_id IN (SELECT id FROM cleanup_sesion)",
    "DELETE FROM sesion_favorita WHERE sesion_id IN (SELECT id FROM cleanup_sesion)",
    "DELETE FROM coleccion_sesion WHERE sesion_id IN (SELECT id FROM cleanup_sesion)",
};

// A collection stays while one that stays hangs from it.
constexpr const char* kOrphanKeepParents = R"sql(
  DELETE FROM cleanup_coleccion WHERE id IN (
    SELECT coleccion_padre_id FROM coleccion
    WHERE coleccion_padre_id IS NOT NULL AND id NOT IN (SELECT id FROM cleanup_coleccion)))sql";

constexpr const char* kOrphanColeccionChildren[] = {
    "DELETE FROM coleccion_sesion WHERE coleccion_id IN (SELECT id FROM cleanup_coleccion)",
    "DELETE FROM coleccion_tag WHERE coleccion_id IN (SELECT id FROM cleanup_coleccion)",
};

// What hangs off a removed song set, except the user's own associations, which are detached.
constexpr const char* kOrphanElencoChildren[] = {
    "DELETE FROM elenco_cancion WHERE elenco_id IN (SELECT id FROM cleanup_elenco)",
    "DELETE FROM elenco_danza WHERE elenco_id IN (SELECT id FROM cleanup_elenco)",
    "DELETE FROM usuario_catalogo_instalado WHERE elenco_id IN (SELECT id FROM cleanup_elenco)",
    "DELETE FROM danza_contenido_fuente WHERE elenco_id IN (SELECT id FROM cleanup_elenco)",
};
// The NULL test is needed because `NULL != ?1` is not true in SQL. Without it, an association with
// no user would survive this delete and be detached by the later update as if it were the user's
// own.
constexpr const char* kOrphanOthersAssociations =
    "DELETE FROM asociacion_danza_cancion WHERE origen_elenco_id IN (SELECT id FROM cleanup_elenco) "
    "AND (origen_usuario_id IS NULL OR origen_usuario_id != ?1)";

// The key each outbox entity type is known by in its table: fixed names, never outside input.
struct OrphanOutboxKey {
  std::string_view type, key, table;
};
// `key` is an SQL expression that rebuilds the outbox entity id from the table's columns: for
// `sesion_tag`, session `s1` and tag `t1` give `s1:t1`. The order of its parts must match the
// queued ids, or live entities would look missing. Outbox rows of a type not listed here are left
// alone by this purge.
constexpr OrphanOutboxKey kOrphanOutboxKeys[] = {
    {"sesion", "id", "sesion"},
    {"item_sesion", "id", "item_sesion"},
    {"sesion_autor", "sesion_id || ':' || usuario_id", "sesion_autor"},
    {"sesion_tag", "sesion_id || ':' || tag_id", "sesion_tag"},
    {"sesion_grupo", "sesion_id || ':' || grupo_id", "sesion_grupo"},
    {"sesion_favorita", "id", "sesion_favorita"},
    {"coleccion", "id", "coleccion"},
    {"coleccion_sesion", "coleccion_id || ':' || sesion_id", "coleccion_sesion"},
    {"coleccion_tag", "coleccion_id || ':' || tag_id", "coleccion_tag"},
    {"instancia_uso_sesion", "id", "instancia_uso_sesion"},
    {"elenco_cancion", "elenco_id || ':' || cancion_id", "elenco_cancion"},
};

// Builds one OR branch per entry, such as `entidad_tipo = 'sesion' AND entidad_id NOT IN (SELECT
// id FROM sesion WHERE id IS NOT NULL)`. The NULL filter matters: a single NULL in the list keeps
// NOT IN from ever being true, and that branch would purge nothing.
std::string orphan_purge_missing_entities_sql() {
  std::string cases;
  for (const OrphanOutboxKey& k : kOrphanOutboxKeys) {
    if (!cases.empty()) cases += " OR ";
    cases += fmt::format("(entidad_tipo = '{0}' AND entidad_id NOT IN (SELECT {1} FROM {2} WHERE {1} IS NOT NULL))",
                         k.type, k.key, k.table);
  }
  // The parentheses round the joined cases are needed: AND binds tighter than OR, so without them
  // the operation and state conditions would guard just the first case.
  return fmt::format(
      "DELETE FROM cola_sincronizacion WHERE operacion != 'eliminar' AND estado NOT IN ('pendiente', 'error') AND ({})",
      cases);
}

// One missing target is enough to purge the row. A reference that is absent or null in the JSON
// does not count, since `json_extract` gives NULL for both: an item with a null `cancion_id` is
// judged by its `danza_id` and `sesion_id`. Rows whose `datos` is not valid JSON stay.
constexpr const char* kOrphanPurgeDanglingReferences = R"sql(
  DELETE FROM cola_sincronizacion
  WHERE operacion != 'eliminar' AND estado NOT IN ('pendiente', 'error') AND json_valid(datos) AND (
    (entidad_tipo = 'item_sesion' AND (
       (json_extract(datos, '$.cancion_id') IS NOT NULL
          AND json_extract(datos, '$.cancion_id') NOT IN (SELECT id FROM cancion WHERE id IS NOT NULL))
       OR (json_extract(datos, '$.danza_id') IS NOT NULL
          AND json_extract(datos, '$.danza_id') NOT IN (SELECT id FROM danza WHERE id IS NOT NULL))
       OR (json_extract(datos, '$.sesion_id') IS NOT NULL
          AND json_extract(datos, '$.sesion_id') NOT IN (SELECT id FROM sesion WHERE id IS NOT NULL))))
    OR (entidad_tipo = 'instancia_uso_sesion' AND (
       (json_extract(datos, '$.sesion_id') IS NOT NULL
          AND json_extract(datos, '$.sesion_id') NOT IN (SELECT id FROM sesion WHERE id IS NOT NULL))
       OR (json_extract(datos, '$.grupo_id') IS NOT NULL
          AND json_extract(datos, '$.grupo_id') NOT IN (SELECT id FROM grupo WHERE id IS NOT NULL))))))sql";

Result<void> run_each_orphan_statement(Connection& c, std::span<const char* const> statements) {
  for (const char* sql : statements) MV_TRY(execute(c, sql));
  return {};
}

}  // namespace

Result<void> create_orphan_cleanup_scratch(Connection& c) { return c.exec(kOrphanCleanupScratch); }

Result<void> drop_orphan_cleanup_scratch(Connection& c) { return c.exec(kOrphanCleanupDropScratch); }

// Collects in `kept` the sessions to spare, then inserts the other synced ones. A
// `coleccion_sesion` key holds the session after the colon: in `c1:s1` the colon is at 3, and
// `substr` from 4 gives `s1`. The other joined keys hold it before the colon. Items, favourites
// and taught classes are also looked up by their own id, which covers a payload that is not JSON.
// An author row spares the session only with the role `propietario`.
Result<void> choose_orphan_sesiones(Connection& c, std::string_view user_id) {
  static const std::string sql = fmt::format(R"sql(
    WITH unsent AS {0},
    kept(id) AS (
      SELECT e FROM unsent WHERE t = 'sesion'
      UNION SELECT json_extract(d, '$.sesion_id') FROM unsent
        WHERE t IN ('item_sesion', 'sesion_autor', 'sesion_tag', 'sesion_grupo', 'sesion_favorita',
                    'coleccion_sesion', 'instancia_uso_sesion')
      UNION SELECT substr(e, 1, instr(e, ':') - 1) FROM unsent
        WHERE t IN ('sesion_autor', 'sesion_tag', 'sesion_grupo') AND instr(e, ':') > 0
      UNION SELECT substr(e, instr(e, ':') + 1) FROM unsent WHERE t = 'coleccion_sesion' AND instr(e, ':') > 0
      UNION SELECT i.sesion_id FROM item_sesion i JOIN unsent ON t = 'item_sesion' AND e = i.id
      UNION SELECT f.sesion_id FROM sesion_favorita f JOIN unsent ON t = 'sesion_favorita' AND e = f.id
      UNION SELECT u.sesion_id FROM instancia_uso_sesion u JOIN unsent ON t = 'instancia_uso_sesion' AND e = u.id
      UNION SELECT sesion_id FROM instancia_uso_sesion WHERE usuario_id = ?1
      UNION SELECT sesion_id FROM sesion_autor WHERE usuario_id = ?1 AND rol = 'propietario'
    )
    INSERT INTO cleanup_sesion (id)
      SELECT id FROM sesion
      WHERE sync_version > 0 AND id IS NOT NULL AND id NOT IN (SELECT id FROM kept WHERE id IS NOT NULL))sql",
                                             kOrphanCleanupUnsent);
  MV_TRY(execute(c, sql, user_id));
  return {};
}

Result<int64_t> delete_chosen_sesiones(Connection& c) {
  MV_TRYV(run_each_orphan_statement(c, kOrphanSesionChildren));
  return execute(c, "DELETE FROM sesion WHERE id IN (SELECT id FROM cleanup_sesion)");
}

// A collection with a NULL `usuario_id` is not chosen, because the comparison with the user's id
// is then not true.
Result<void> choose_orphan_colecciones(Connection& c, std::string_view user_id) {
  static const std::string sql = fmt::format(R"sql(
    WITH unsent AS {0},
    kept(id) AS (
      SELECT e FROM unsent WHERE t = 'coleccion'
      UNION SELECT json_extract(d, '$.coleccion_id') FROM unsent WHERE t IN ('coleccion_sesion', 'coleccion_tag')
      UNION SELECT substr(e, 1, instr(e, ':') - 1) FROM unsent
        WHERE t IN ('coleccion_sesion', 'coleccion_tag') AND instr(e, ':') > 0
    )
    INSERT INTO cleanup_coleccion (id)
      SELECT id FROM coleccion
      WHERE usuario_id != ?1 AND sync_version > 0 AND id IS NOT NULL
        AND id NOT IN (SELECT id FROM kept WHERE id IS NOT NULL))sql",
                                             kOrphanCleanupUnsent);
  MV_TRY(execute(c, sql, user_id));
  // Each pass can spare the parent of what the last one spared. With A over B over C, and only C
  // staying, the first pass takes B off the list, the second takes A, and the third changes
  // nothing and ends the loop.
  while (MV_TRY(execute(c, kOrphanKeepParents)) > 0) {
  }
  return {};
}

Result<int64_t> delete_chosen_colecciones(Connection& c) {
  MV_TRYV(run_each_orphan_statement(c, kOrphanColeccionChildren));
  return execute(c, "DELETE FROM coleccion WHERE id IN (SELECT id FROM cleanup_coleccion)");
}

Result<int64_t> delete_orphan_elenco_cancion(Connection& c) {
  return execute(c, "DELETE FROM elenco_cancion WHERE cancion_id NOT IN (SELECT id FROM cancion)");
}

Result<int64_t> delete_items_sesion_by_id(Connection& c, std::string_view a, std::string_view b, std::string_view d) {
  return execute(c, "DELETE FROM item_sesion WHERE id IN (?1, ?2, ?3)", a, b, d);
}

// `usuario_catalogo_instalado` and `danza_contenido_fuente` rows spare a set through their JSON
// alone; for the two link types the set id is also read from the key, before the colon.
Result<void> choose_orphan_elencos(Connection& c, std::string_view user_id) {
  static const std::string sql = fmt::format(R"sql(
    WITH unsent AS {0},
    kept(id) AS (
      SELECT e FROM unsent WHERE t = 'elenco'
      UNION SELECT json_extract(d, '$.elenco_id') FROM unsent
        WHERE t IN ('elenco_cancion', 'elenco_danza', 'usuario_catalogo_instalado', 'danza_contenido_fuente')
      UNION SELECT substr(e, 1, instr(e, ':') - 1) FROM unsent
        WHERE t IN ('elenco_cancion', 'elenco_danza') AND instr(e, ':') > 0
    )
    INSERT INTO cleanup_elenco (id)
      SELECT id FROM elenco
      WHERE tipo = 'personalizado' AND usuario_id IS NOT NULL AND usuario_id != ?1 AND sync_version > 0 AND id IS NOT NULL
        AND id NOT IN (SELECT id FROM kept WHERE id IS NOT NULL))sql",
                                             kOrphanCleanupUnsent);
  MV_TRY(execute(c, sql, user_id));
  return {};
}

// Call it before `delete_chosen_elencos`, which sets `origen_elenco_id` to NULL on these rows;
// afterwards the query finds none of them.
Result<std::vector<std::string>> list_user_associations_of_chosen_elencos(Connection& c, std::string_view user_id) {
  return query(
      c,
      "SELECT id FROM asociacion_danza_cancion WHERE origen_elenco_id IN (SELECT id FROM cleanup_elenco) "
      "AND origen_usuario_id = ?1",
      [](const Row& r) { return r.get<std::string>(0); }, user_id);
}

Result<int64_t> delete_chosen_elencos(Connection& c, std::string_view user_id, std::string_view now) {
  MV_TRYV(run_each_orphan_statement(c, kOrphanElencoChildren));
  MV_TRY(execute(c, kOrphanOthersAssociations, user_id));
  // There is no user condition here: the delete just above has removed everyone else's
  // associations, so those left are the user's. Swapping the two would detach the others' rows
  // instead of deleting them.
  MV_TRY(execute(c,
                 "UPDATE asociacion_danza_cancion SET origen_elenco_id = NULL, sync_version = sync_version + 1, "
                 "updated_at = ?1 WHERE origen_elenco_id IN (SELECT id FROM cleanup_elenco)",
                 now));
  // Fingerprints outlive the song set and lose just the reference to it.
  MV_TRY(execute(c,
                 "UPDATE cancion_fingerprint SET fuente_elenco_id = NULL "
                 "WHERE fuente_elenco_id IN (SELECT id FROM cleanup_elenco)"));
  return execute(c, "DELETE FROM elenco WHERE id IN (SELECT id FROM cleanup_elenco)");
}

Result<int64_t> purge_outbox_rows_of_missing_entities(Connection& c) {
  static const std::string sql = orphan_purge_missing_entities_sql();
  return execute(c, sql);
}

Result<int64_t> purge_outbox_rows_with_dangling_references(Connection& c) {
  return execute(c, kOrphanPurgeDanglingReferences);
}

}  // namespace marvolt::db
