#include "db/queries/sync_songs.hpp"

namespace marvolt::db {

namespace {

constexpr const char* kSyncSongsPendingSql = R"sql(
SELECT c.id, c.client_provisional_id, c.titulo, a.nombre, c.duracion_segundos, c.isrc, c.musicbrainz_recording_id,
       c.fingerprint_chromaprint, c.uri_spotify, c.uri_apple_music, uc.path_relative, uc.file_size_bytes,
       COALESCE(uc.file_managed_by_app, 0), c.reconciliation_attempts
FROM cancion c
LEFT JOIN cancion_artista ca ON ca.cancion_id = c.id AND ca.rol = 'principal' AND ca.orden = 0
LEFT JOIN artista a ON a.id = ca.artista_id
LEFT JOIN usuario_cancion uc ON uc.cancion_id = c.id AND uc.eliminado = 0
WHERE c.pending_reconciliation = 1 AND c.eliminado = 0
)sql";

constexpr const char* kSyncSongsMarkOrphansSql = R"sql(
UPDATE cancion SET pending_reconciliation = 1, client_provisional_id = COALESCE(client_provisional_id, id), updated_at = ?2
WHERE code IS NULL AND pending_reconciliation = 0 AND eliminado = 0
  AND id NOT IN ( SELECT cancion_id FROM usuario_cancion WHERE usuario_id = ?1 AND eliminado = 0 )
  AND ( id IN (SELECT cancion_id FROM item_sesion WHERE cancion_id IS NOT NULL)
     OR id IN (SELECT cancion_id FROM elenco_cancion)
     OR id IN (SELECT cancion_id FROM asociacion_danza_cancion WHERE cancion_id IS NOT NULL AND eliminado = 0)
     OR id IN (SELECT referencia_id FROM favorito WHERE tipo = 'cancion' AND eliminado = 0) )
)sql";

constexpr const char* kSyncSongsMissingCancionesSql = R"sql(
SELECT uc.cancion_id FROM usuario_cancion uc JOIN cancion c ON c.id = uc.cancion_id AND c.eliminado = 0
WHERE uc.usuario_id = ?1 AND uc.eliminado = 0 AND NOT EXISTS (
  SELECT 1 FROM elenco_cancion ec JOIN elenco e ON e.id = ec.elenco_id
  WHERE ec.cancion_id = uc.cancion_id AND e.usuario_id = ?1 AND e.es_raiz = 1 AND e.eliminado = 0)
)sql";

constexpr const char* kSyncSongsMissingDanzasSql = R"sql(
SELECT d.id FROM danza d
WHERE d.creado_por_usuario_id = ?1 AND d.es_oficial = 0 AND d.eliminado = 0 AND NOT EXISTS (
  SELECT 1 FROM elenco_danza ed JOIN elenco e ON e.id = ed.elenco_id
  WHERE ed.danza_id = d.id AND e.usuario_id = ?1 AND e.es_raiz = 1 AND e.eliminado = 0)
)sql";

std::string sync_songs_read_text(const Row& r) { return r.get<std::string>(0); }

}  // namespace

Result<std::vector<PendingSongRow>> query_pending_songs(Connection& c) {
  return query(c, kSyncSongsPendingSql, read_row<PendingSongRow>);
}

Result<void> record_reconciliation_failure(Connection& c, std::string_view cancion_id, std::string_view error) {
  MV_TRY(execute(c,
                 "UPDATE cancion SET reconciliation_attempts = reconciliation_attempts + 1, "
                 "reconciliation_last_error = ?2 WHERE id = ?1",
                 cancion_id, error));
  return {};
}

Result<int64_t> reconciliation_attempts(Connection& c, std::string_view cancion_id) {
  return query_scalar<int64_t>(c, "SELECT reconciliation_attempts FROM cancion WHERE id = ?1", cancion_id);
}

Result<void> advance_reconciliation_backoff(Connection& c, std::string_view cancion_id) {
  MV_TRY(execute(c, "UPDATE cancion SET reconciliation_attempts = reconciliation_attempts + 1 WHERE id = ?1",
                 cancion_id));
  return {};
}

Result<void> promote_provisional_cancion(Connection& c, std::string_view cancion_id) {
  MV_TRY(execute(c,
                 "UPDATE cancion SET pending_reconciliation = 0, client_provisional_id = NULL, "
                 "reconciliation_attempts = 0, reconciliation_last_error = NULL WHERE id = ?1",
                 cancion_id));
  return {};
}

Result<int64_t> reset_reconciliation_attempts(Connection& c) {
  return execute(c,
                 "UPDATE cancion SET reconciliation_attempts = 0, reconciliation_last_error = "
                 "NULL WHERE pending_reconciliation = 1 AND reconciliation_attempts > 0");
}

Result<int64_t> flag_cancion_for_reconciliation(Connection& c, std::string_view cancion_id, std::string_view now) {
  return execute(c,
                 "UPDATE cancion SET pending_reconciliation = 1, client_provisional_id = COALESCE(client_provisional_id, "
                 "id), updated_at = ?2 WHERE id = ?1 AND code IS NULL AND pending_reconciliation = 0 AND eliminado = 0",
                 cancion_id, now);
}

Result<int64_t> flag_orphan_canciones(Connection& c, std::string_view user_id, std::string_view now) {
  return execute(c, kSyncSongsMarkOrphansSql, user_id, now);
}

Result<std::optional<int64_t>> cancion_pending_reconciliation(Connection& c, std::string_view cancion_id) {
  return query_optional(c, "SELECT pending_reconciliation FROM cancion WHERE id = ?1 LIMIT 1",
                        [](const Row& row) { return row.get<int64_t>(0); }, cancion_id);
}

Result<std::optional<std::optional<std::string>>> cancion_code(Connection& c, std::string_view cancion_id) {
  return query_optional(c, "SELECT code FROM cancion WHERE id = ?1",
                        [](const Row& r) { return r.get<std::optional<std::string>>(0); }, cancion_id);
}

Result<std::vector<std::string>> canciones_missing_from_root(Connection& c, std::string_view user_id) {
  return query(c, kSyncSongsMissingCancionesSql, sync_songs_read_text, user_id);
}

Result<std::vector<std::string>> danzas_missing_from_root(Connection& c, std::string_view user_id) {
  return query(c, kSyncSongsMissingDanzasSql, sync_songs_read_text, user_id);
}

Result<void> store_config_value_now(Connection& c, std::string_view key, std::string_view value) {
  MV_TRY(execute(c,
                 "INSERT INTO configuracion_local (clave, valor) VALUES (?1, ?2) ON CONFLICT(clave) DO UPDATE "
                 "SET valor = excluded.valor, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')",
                 key, value));
  return {};
}

}  // namespace marvolt::db
