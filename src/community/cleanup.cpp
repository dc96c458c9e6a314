#include "community/cleanup.hpp"

#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/time.hpp"
#include "log/log.hpp"
#include "song_pool/song_merge.hpp"
#include "db/outbox.hpp"
#include "db/queries/sync_payloads.hpp"

namespace marvolt::community {

namespace {

constexpr const char* kLogTarget = "sync::cleanup_orphan_public";

// The outbox rows not yet accepted by the server, with their stored row when it is JSON.
constexpr const char* kUnsent =
    "(SELECT entidad_tipo AS t, entidad_id AS e, CASE WHEN json_valid(datos) THEN datos END AS d "
    "FROM cola_sincronizacion WHERE estado IN ('pendiente', 'error'))";

// The rows to remove go into temporary tables first, so that every later statement sees the
// same choice; they vanish with the transaction, and are dropped before it commits.
constexpr const char* kScratch = R"sql(
  CREATE TEMP TABLE cleanup_sesion (id TEXT PRIMARY KEY);
  CREATE TEMP TABLE cleanup_coleccion (id TEXT PRIMARY KEY);
  CREATE TEMP TABLE cleanup_elenco (id TEXT PRIMARY KEY);
)sql";
constexpr const char* kDropScratch =
    "DROP TABLE temp.cleanup_sesion; DROP TABLE temp.cleanup_coleccion; DROP TABLE temp.cleanup_elenco;";

// Sessions of someone else: pulled from the server (a row never synced is this device's own
// work), with no owner row of the user, no class the user taught with them, and no unsent
// change to them, their items or their links.
std::string choose_sesiones() {
  return fmt::format(R"sql(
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
                     kUnsent);
}

// Pulled collections of other users with no unsent change to them or their links.
std::string choose_colecciones() {
  return fmt::format(R"sql(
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
                     kUnsent);
}

// A collection stays while one that stays hangs from it.
constexpr const char* kKeepParents = R"sql(
  DELETE FROM cleanup_coleccion WHERE id IN (
    SELECT coleccion_padre_id FROM coleccion
    WHERE coleccion_padre_id IS NOT NULL AND id NOT IN (SELECT id FROM cleanup_coleccion)))sql";

// Pulled personal song sets of other users with no unsent change to them or their contents.
std::string choose_elencos() {
  return fmt::format(R"sql(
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
                     kUnsent);
}

constexpr const char* kSesionChildren[] = {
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

constexpr const char* kColeccionChildren[] = {
    "DELETE FROM coleccion_sesion WHERE coleccion_id IN (SELECT id FROM cleanup_coleccion)",
    "DELETE FROM coleccion_tag WHERE coleccion_id IN (SELECT id FROM cleanup_coleccion)",
};

// What hangs off a removed song set, except the user's own associations, which are detached.
constexpr const char* kElencoChildren[] = {
    "DELETE FROM elenco_cancion WHERE elenco_id IN (SELECT id FROM cleanup_elenco)",
    "DELETE FROM elenco_danza WHERE elenco_id IN (SELECT id FROM cleanup_elenco)",
    "DELETE FROM usuario_catalogo_instalado WHERE elenco_id IN (SELECT id FROM cleanup_elenco)",
    "DELETE FROM danza_contenido_fuente WHERE elenco_id IN (SELECT id FROM cleanup_elenco)",
};
constexpr const char* kOthersAssociations =
    "DELETE FROM asociacion_danza_cancion WHERE origen_elenco_id IN (SELECT id FROM cleanup_elenco) "
    "AND (origen_usuario_id IS NULL OR origen_usuario_id != ?1)";

// The key each outbox entity type is known by in its table.
struct OutboxKey {
  std::string_view type, key, table;
};
constexpr OutboxKey kOutboxKeys[] = {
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

// Outbox rows whose entity is gone. A removal is never purged: its row is gone by design, and
// the server must still hear of it.
std::string purge_missing_entities() {
  std::string cases;
  for (const OutboxKey& k : kOutboxKeys) {
    if (!cases.empty()) cases += " OR ";
    cases += fmt::format("(entidad_tipo = '{0}' AND entidad_id NOT IN (SELECT {1} FROM {2} WHERE {1} IS NOT NULL))",
                         k.type, k.key, k.table);
  }
  return fmt::format("DELETE FROM cola_sincronizacion WHERE operacion != 'eliminar' AND ({})", cases);
}

// Outbox rows whose stored row points at a missing row.
constexpr const char* kPurgeDanglingReferences = R"sql(
  DELETE FROM cola_sincronizacion
  WHERE operacion != 'eliminar' AND json_valid(datos) AND (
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

constexpr const char* kWriteMarker =
    "INSERT INTO configuracion_local (clave, valor, updated_at) VALUES (?1, ?2, ?3) "
    "ON CONFLICT(clave) DO UPDATE SET valor = excluded.valor, updated_at = excluded.updated_at";

uint64_t count(int64_t changes) { return static_cast<uint64_t>(changes); }

// Holds the connection's events while the run is open; they are announced only after commit.
class HeldEvents {
 public:
  explicit HeldEvents(db::Connection& conn) : conn_(conn), sink_(conn.event_sink()) {
    conn_.set_event_sink([this](std::string_view e) { held_.emplace_back(e); });
  }
  ~HeldEvents() { conn_.set_event_sink(sink_); }
  HeldEvents(const HeldEvents&) = delete;
  HeldEvents& operator=(const HeldEvents&) = delete;

  void announce() {
    conn_.set_event_sink(sink_);
    for (const std::string& e : held_) conn_.emit_event(e);
    held_.clear();
  }

 private:
  db::Connection& conn_;
  EventSink sink_;
  std::vector<std::string> held_;
};

Result<OrphanPublicCleanupReport> run(db::Connection& conn, const std::string& user_id) {
  OrphanPublicCleanupReport report;
  MV_TRYV(conn.exec(kScratch));

  MV_TRY(db::execute(conn, choose_sesiones(), user_id));
  for (const char* sql : kSesionChildren) MV_TRY(db::execute(conn, sql));
  report.sesiones = count(MV_TRY(db::execute(conn, "DELETE FROM sesion WHERE id IN (SELECT id FROM cleanup_sesion)")));

  MV_TRY(db::execute(conn, choose_colecciones(), user_id));
  while (MV_TRY(db::execute(conn, kKeepParents)) > 0) {
  }
  for (const char* sql : kColeccionChildren) MV_TRY(db::execute(conn, sql));
  report.colecciones =
      count(MV_TRY(db::execute(conn, "DELETE FROM coleccion WHERE id IN (SELECT id FROM cleanup_coleccion)")));

  report.orphan_elenco_cancion =
      count(MV_TRY(db::execute(conn, "DELETE FROM elenco_cancion WHERE cancion_id NOT IN (SELECT id FROM cancion)")));
  report.stuck_items = count(MV_TRY(
      db::execute(conn, "DELETE FROM item_sesion WHERE id IN (?1, ?2, ?3)", STUCK_ITEM_IDS[0], STUCK_ITEM_IDS[1],
                  STUCK_ITEM_IDS[2])));

  MV_TRY(db::execute(conn, choose_elencos(), user_id));
  const std::vector<std::string> detached = MV_TRY(db::query(
      conn,
      "SELECT id FROM asociacion_danza_cancion WHERE origen_elenco_id IN (SELECT id FROM cleanup_elenco) "
      "AND origen_usuario_id = ?1",
      [](const db::Row& r) { return r.get<std::string>(0); }, user_id));
  const std::string now = utc_now_iso();
  for (const char* sql : kElencoChildren) MV_TRY(db::execute(conn, sql));
  MV_TRY(db::execute(conn, kOthersAssociations, user_id));
  MV_TRY(db::execute(conn,
                     "UPDATE asociacion_danza_cancion SET origen_elenco_id = NULL, sync_version = sync_version + 1, "
                     "updated_at = ?1 WHERE origen_elenco_id IN (SELECT id FROM cleanup_elenco)",
                     now));
  MV_TRY(db::execute(conn,
                     "UPDATE cancion_fingerprint SET fuente_elenco_id = NULL "
                     "WHERE fuente_elenco_id IN (SELECT id FROM cleanup_elenco)"));
  report.foreign_elencos =
      count(MV_TRY(db::execute(conn, "DELETE FROM elenco WHERE id IN (SELECT id FROM cleanup_elenco)")));

  for (const std::string& id : detached) {
    const db::AsociacionRow row = MV_TRY(song_pool::get_asociacion_row(conn, id));
    auto payload = db::asociacion_sync_payload(row);
    if (!payload) return fail(AppError::sync(fmt::format("serialize asociacion: {}", payload.error().message())));
    MV_TRY(db::enqueue(conn, "asociacion_danza_cancion", id, db::SyncOperation::Update, *payload));
  }
  report.elenco_refs_repaired = detached.size();

  report.cola_entries_purged = count(MV_TRY(db::execute(conn, purge_missing_entities())));
  report.cola_entries_purged += count(MV_TRY(db::execute(conn, kPurgeDanglingReferences)));

  const std::string marked_at = utc_now_iso();
  MV_TRY(db::execute(conn, kWriteMarker, kOrphanPublicCleanupMarker, marked_at, marked_at));
  MV_TRYV(conn.exec(kDropScratch));
  return report;
}

}  // namespace

Result<OrphanPublicCleanupReport> cleanup_orphan_public_content(db::Connection& conn, const std::string& user_id) {
  const auto marker = MV_TRY(db::query(conn, "SELECT valor FROM configuracion_local WHERE clave = ?1",
                                       [](const db::Row& r) { return r.get<std::string>(0); },
                                       kOrphanPublicCleanupMarker));
  if (!marker.empty()) return OrphanPublicCleanupReport{};

  HeldEvents events(conn);
  db::Transaction tx = MV_TRY(db::Transaction::begin(conn, db::Transaction::Kind::Deferred));
  if (user_id.empty())
    return fail(AppError::validation("cleanup_orphan_public_content: refusing to run with an empty user id"));
  const OrphanPublicCleanupReport report = MV_TRY(run(conn, user_id));
  MV_TRYV(tx.commit());
  events.announce();
  return report;
}

void cleanup_orphan_public_at_startup(db::DbPool& pool, const std::string& user_id) {
  auto report = [&]() -> Result<OrphanPublicCleanupReport> {
    auto conn = MV_TRY(pool.get());
    return cleanup_orphan_public_content(*conn, user_id);
  }();
  if (!report) {
    MV_ERROR(kLogTarget, "orphan public cleanup failed at startup; continuing",
             log::text("error", report.error().display()));
  } else if (report->total() > 0) {
    MV_INFO(kLogTarget, "removed orphan public content from local SQLite", log::kv("user_id", user_id),
            log::kv("sesiones", report->sesiones), log::kv("colecciones", report->colecciones),
            log::kv("orphan_elenco_cancion", report->orphan_elenco_cancion),
            log::kv("stuck_items", report->stuck_items), log::kv("foreign_elencos", report->foreign_elencos),
            log::kv("elenco_refs_repaired", report->elenco_refs_repaired),
            log::kv("cola_entries_purged", report->cola_entries_purged));
  }
}

}  // namespace marvolt::community
