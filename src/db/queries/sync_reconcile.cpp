/*
 * Runs the SQLite statements that carry rows from one song id to another, with the lookups that
 * belong around them. Lookups by the orphan's id have to run before the matching move, because a
 * moved row no longer carries that id. Moves written as UPDATE OR IGNORE may leave colliding rows
 * under the old id, and the delete functions clear those afterwards. Plain UPDATE moves have no
 * such leftover: a constraint violation fails the whole statement. Nothing here opens a
 * transaction or keeps state beyond a few SQL texts built once.
 */
#include "db/queries/sync_reconcile.hpp"

#include <fmt/format.h>

namespace marvolt::db {

namespace {

using ReconcileIds = std::vector<std::string>;

// The columns a canonical row copies from the orphan; the reconciliation columns start afresh.
constexpr const char* kReconcileCopyCanonicalSql = R"sql(
INSERT OR IGNORE INTO cancion (
  id, titulo, album, album_anio, code, duracion_segundos, duracion_origen, fingerprint_chromaprint,
  portada_album_id, uri_spotify, uri_apple_music, uri_tidal, isrc, musicbrainz_recording_id, bpm, bpm_origen,
  energia, energia_origen, densidad, densidad_origen, lufs, lufs_origen, waveform_data, essentia_data,
  generos_musicales, artistas_concat, primer_usuario_id, acoustid_attempted_at, acoustid_no_match_at,
  acoustid_pending, acoustid_attempts, media_attempts, media_attempted_at, enrichment_attempted_at, sync_version,
  eliminado, eliminado_at, created_at,
  pending_reconciliation, client_provisional_id, reconciliation_attempts, reconciliation_last_error, updated_at)
SELECT
  ?1, titulo, album, album_anio, code, duracion_segundos, duracion_origen, fingerprint_chromaprint,
  portada_album_id, uri_spotify, uri_apple_music, uri_tidal, isrc, musicbrainz_recording_id, bpm, bpm_origen,
  energia, energia_origen, densidad, densidad_origen, lufs, lufs_origen, waveform_data, essentia_data,
  generos_musicales, artistas_concat, primer_usuario_id, acoustid_attempted_at, acoustid_no_match_at,
  acoustid_pending, acoustid_attempts, media_attempts, media_attempted_at, enrichment_attempted_at, sync_version,
  eliminado, eliminado_at, created_at,
  0, NULL, 0, NULL, ?3
FROM cancion WHERE id = ?2
)sql";

std::string reconcile_read_text(const Row& r) { return r.get<std::string>(0); }

// Runs a query whose first column is a non-null text and collects that column. The ids come back
// in whatever order SQLite visits the rows, unless the SQL has its own ORDER BY.
template <class... Args>
Result<ReconcileIds> reconcile_select_ids(Connection& c, std::string_view sql, const Args&... args) {
  return query(c, sql, reconcile_read_text, args...);
}

// The leading values followed by the ids, for a statement that binds the ids last.
std::vector<Value> reconcile_with_ids(std::vector<Value> before, const ReconcileIds& ids) {
  // The ids keep their order behind the leading values, so a user id followed by ids a and b binds
  // as ?1, ?2 and ?3.
  before.insert(before.end(), ids.begin(), ids.end());
  return before;
}

}  // namespace

// The orphan must still exist, since its row is the source of the copy. The eliminado flag and its
// date are copied too, so the copy of a deleted orphan is itself deleted until revive_cancion runs
// on it.
Result<int64_t> copy_orphan_cancion(Connection& c, std::string_view canonical_id, std::string_view orphan_id,
                                    std::string_view now) {
  // Zero comes back in two cases: the insert was ignored because the canonical id is taken, or no
  // orphan row matched the SELECT.
  return execute(c, kReconcileCopyCanonicalSql, canonical_id, orphan_id, now);
}

// Clears the flag and its date together. The version and updated_at stay as they were, and an id
// that matches no row still counts as success.
Result<void> revive_cancion(Connection& c, std::string_view cancion_id) {
  MV_TRY(execute(c, "UPDATE cancion SET eliminado = 0, eliminado_at = NULL WHERE id = ?1", cancion_id));
  return {};
}

// ---- session items ---------------------------------------------------------------------------

Result<void> move_item_sesion_cancion(Connection& c, std::string_view orphan_id, std::string_view canonical_id,
                                      std::string_view now) {
  // Takes deleted items along with live ones. Each moved row gains one version, so an item at
  // version 4 ends at 5.
  MV_TRY(execute(c,
                 "UPDATE item_sesion SET cancion_id = ?2, sync_version = sync_version + 1, updated_at = ?3 "
                 "WHERE cancion_id = ?1",
                 orphan_id, canonical_id, now));
  return {};
}

Result<ReconcileIds> query_owned_item_sesion_ids(Connection& c, const ReconcileIds& item_ids,
                                                 std::string_view user_id) {
  // With no ids to test, the answer is known without a query.
  if (item_ids.empty()) return ReconcileIds{};
  // EXISTS tests ownership without joining, so an item is listed once even if several author rows
  // match. The id placeholders start at 2 because ?1 is the user. Each id takes one bound
  // parameter, which keeps the list within SQLite's limit on parameters.
  const std::string sql = fmt::format(
      "SELECT id FROM item_sesion WHERE eliminado = 0 AND EXISTS ( SELECT 1 FROM sesion s JOIN sesion_autor sa ON "
      "sa.sesion_id = s.id WHERE s.id = item_sesion.sesion_id AND s.eliminado = 0 AND sa.usuario_id = ?1 AND sa.rol = "
      "'propietario') AND id IN ({})",
      placeholders(item_ids.size(), 2));
  return query_values(c, sql, reconcile_read_text, reconcile_with_ids({Value(user_id)}, item_ids));
}

// ---- associations ----------------------------------------------------------------------------

Result<ReconcileIds> live_asociacion_ids_of_cancion(Connection& c, std::string_view cancion_id) {
  return reconcile_select_ids(c, "SELECT id FROM asociacion_danza_cancion WHERE cancion_id = ?1 AND eliminado = 0",
                              cancion_id);
}

// Unlike the live variant, this one also lists associations flagged as deleted, which the move and
// the delete below touch as well.
Result<ReconcileIds> asociacion_ids_of_cancion(Connection& c, std::string_view cancion_id) {
  return reconcile_select_ids(c, "SELECT id FROM asociacion_danza_cancion WHERE cancion_id = ?1", cancion_id);
}

Result<void> move_asociacion_cancion(Connection& c, std::string_view orphan_id, std::string_view canonical_id,
                                     std::string_view now) {
  // A row that would break a uniqueness rule under the canonical id is skipped, not reported. If
  // the orphan has rows A and B and the canonical song already holds A's key, B moves and goes
  // from version 3 to 4, while A stays on the orphan with its version unchanged.
  MV_TRY(execute(c,
                 "UPDATE OR IGNORE asociacion_danza_cancion SET cancion_id = ?2, sync_version = sync_version + 1, "
                 "updated_at = ?3 WHERE cancion_id = ?1",
                 orphan_id, canonical_id, now));
  return {};
}

// Removes the rows outright, live or not. It belongs after move_asociacion_cancion; run earlier,
// it would destroy rows that could still have moved.
Result<void> delete_cancion_asociaciones(Connection& c, std::string_view cancion_id) {
  MV_TRY(execute(c, "DELETE FROM asociacion_danza_cancion WHERE cancion_id = ?1", cancion_id));
  return {};
}

Result<ReconcileIds> live_personal_asociacion_ids(Connection& c, const ReconcileIds& ids) {
  if (ids.empty()) return ReconcileIds{};
  // No value comes before the ids here, so the placeholders use the default start and the leading
  // list is empty.
  const std::string sql = fmt::format(
      "SELECT id FROM asociacion_danza_cancion WHERE origen_tipo = 'personal' AND eliminado = 0 AND id IN ({})",
      placeholders(ids.size()));
  return query_values(c, sql, reconcile_read_text, reconcile_with_ids({}, ids));
}

// ---- favourites ------------------------------------------------------------------------------

Result<FavoritoRow> load_favorito_row(Connection& c, std::string_view id) {
  // The text depends only on the row type, so it is built on the first call and reused.
  static const std::string sql = fmt::format("SELECT {} FROM favorito WHERE id = ?1", column_list<FavoritoRow>());
  // The result has no empty case, unlike the optional lookups of the pool, so pass an id that is
  // known to exist.
  return query_one(c, sql, read_row<FavoritoRow>, id);
}

Result<std::vector<FavoritoOwner>> live_cancion_favoritos(Connection& c, std::string_view cancion_id) {
  // referencia_id is shared by several kinds of favourite, so the tipo test is what keeps this to
  // songs.
  static const std::string sql = fmt::format(
      "SELECT {} FROM favorito WHERE tipo = 'cancion' AND referencia_id = ?1 AND eliminado = 0",
      column_list<FavoritoOwner>());
  return query(c, sql, read_row<FavoritoOwner>, cancion_id);
}

Result<std::vector<FavoritoOwner>> cancion_favoritos(Connection& c, std::string_view cancion_id) {
  static const std::string sql =
      fmt::format("SELECT {} FROM favorito WHERE tipo = 'cancion' AND referencia_id = ?1", column_list<FavoritoOwner>());
  return query(c, sql, read_row<FavoritoOwner>, cancion_id);
}

Result<void> move_favorito_cancion(Connection& c, std::string_view orphan_id, std::string_view canonical_id,
                                   std::string_view now) {
  // Deleted favourites are not moved, and neither is a live one that collides with a favourite
  // already on the canonical song. Both keep the orphan's id and their old version.
  MV_TRY(execute(c,
                 "UPDATE OR IGNORE favorito SET referencia_id = ?2, sync_version = sync_version + 1, "
                 "updated_at = ?3 WHERE tipo = 'cancion' AND referencia_id = ?1 AND eliminado = 0",
                 orphan_id, canonical_id, now));
  return {};
}

// ---- the user's pool -------------------------------------------------------------------------

Result<std::optional<PoolFields>> find_pool_fields(Connection& c, std::string_view usuario_id,
                                                   std::string_view cancion_id) {
  // Deleted pool rows are returned too, with their eliminado value, so a merge has to look at that
  // field before treating the row as present.
  static const std::string sql = fmt::format(
      "SELECT {} FROM usuario_cancion WHERE usuario_id = ?1 AND cancion_id = ?2", column_list<PoolFields>());
  return query_optional(c, sql, read_row<PoolFields>, usuario_id, cancion_id);
}

Result<std::optional<UsuarioCancionRow>> find_usuario_cancion_row(Connection& c, std::string_view usuario_id,
                                                                  std::string_view cancion_id) {
  static const std::string sql = fmt::format(
      "SELECT {} FROM usuario_cancion WHERE usuario_id = ?1 AND cancion_id = ?2", column_list<UsuarioCancionRow>());
  return query_optional(c, sql, read_row<UsuarioCancionRow>, usuario_id, cancion_id);
}

Result<void> write_pool_fields(Connection& c, std::string_view usuario_id, std::string_view cancion_id,
                               const PoolFields& merged, std::string_view now) {
  // Overwrites all five fields, empty ones included, so `merged` must already be the complete
  // outcome. The date of deletion is cleared when eliminado is 0 and otherwise left as stored.
  // Without an existing row nothing is written, and the call still succeeds.
  MV_TRY(execute(c,
                 "UPDATE usuario_cancion SET path_relative = ?1, file_size_bytes = ?2, file_managed_by_app = ?3, "
                 "source = ?4, eliminado = ?5, eliminado_at = CASE WHEN ?5 = 0 THEN NULL ELSE eliminado_at END, "
                 "sync_version = sync_version + 1, updated_at = ?6 WHERE usuario_id = ?7 AND cancion_id = ?8",
                 merged.path_relative, merged.file_size_bytes, merged.file_managed_by_app, merged.source,
                 merged.eliminado, now, usuario_id, cancion_id));
  return {};
}

// ---- fingerprints, artists, song sets, files ------------------------------------------------

Result<int64_t> next_cancion_artista_orden(Connection& c, std::string_view cancion_id) {
  // MAX over no rows is NULL, which becomes -1, so the first artist gets 0. With positions 0, 1
  // and 4 the answer is 5; gaps are not filled. Insert before asking again, or the same number
  // comes back.
  return query_scalar<int64_t>(c, "SELECT COALESCE(MAX(orden), -1) + 1 FROM cancion_artista WHERE cancion_id = ?1",
                               cancion_id);
}

// Gives one id per link row, in no set order, which suits a membership test. Use the ordered
// variant where the position of the artists counts.
Result<ReconcileIds> artista_ids_of_cancion(Connection& c, std::string_view cancion_id) {
  return reconcile_select_ids(c, "SELECT artista_id FROM cancion_artista WHERE cancion_id = ?1", cancion_id);
}

Result<ReconcileIds> ordered_artista_ids_of_cancion(Connection& c, std::string_view cancion_id) {
  return reconcile_select_ids(c, "SELECT artista_id FROM cancion_artista WHERE cancion_id = ?1 ORDER BY orden",
                              cancion_id);
}

Result<void> insert_principal_cancion_artista(Connection& c, std::string_view cancion_id, std::string_view artista_id,
                                              int64_t orden) {
  // A plain INSERT: a link that violates a key fails instead of being skipped, so check the
  // artists already linked first.
  MV_TRY(execute(c,
                 "INSERT INTO cancion_artista (cancion_id, artista_id, rol, orden) VALUES (?1, ?2, 'principal', ?3)",
                 cancion_id, artista_id, orden));
  return {};
}

Result<ReconcileIds> elenco_ids_of_cancion(Connection& c, std::string_view cancion_id) {
  return reconcile_select_ids(c, "SELECT elenco_id FROM elenco_cancion WHERE cancion_id = ?1", cancion_id);
}

Result<void> move_elenco_cancion_links(Connection& c, std::string_view orphan_id, std::string_view canonical_id) {
  // A set that already holds the canonical song keeps its orphan link, which
  // delete_cancion_elenco_links then removes. These links have no version or date to update here.
  MV_TRY(execute(c, "UPDATE OR IGNORE elenco_cancion SET cancion_id = ?2 WHERE cancion_id = ?1", orphan_id,
                 canonical_id));
  return {};
}

Result<void> delete_cancion_elenco_links(Connection& c, std::string_view cancion_id) {
  MV_TRY(execute(c, "DELETE FROM elenco_cancion WHERE cancion_id = ?1", cancion_id));
  return {};
}

Result<bool> is_live_personal_elenco(Connection& c, std::string_view elenco_id) {
  // EXISTS gives exactly one row, 0 or 1, so an unknown id answers false instead of leaving the
  // scalar query without a row.
  return query_scalar<bool>(
      c, "SELECT EXISTS(SELECT 1 FROM elenco WHERE id = ?1 AND eliminado = 0 AND tipo = 'personalizado')", elenco_id);
}

Result<void> move_elenco_carpeta_cancion(Connection& c, std::string_view orphan_id, std::string_view canonical_id) {
  // No OR IGNORE here, so a collision would surface as an error and no orphan row would be left
  // behind unnoticed.
  MV_TRY(execute(c, "UPDATE elenco_carpeta_cancion SET cancion_id = ?2 WHERE cancion_id = ?1", orphan_id,
                 canonical_id));
  return {};
}

Result<void> move_music_app_pista_cancion(Connection& c, std::string_view orphan_id, std::string_view canonical_id) {
  MV_TRY(execute(c, "UPDATE music_app_pista_cancion SET cancion_id = ?2 WHERE cancion_id = ?1", orphan_id,
                 canonical_id));
  return {};
}

}  // namespace marvolt::db
