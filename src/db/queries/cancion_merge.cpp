/*
 * Runs the single steps of merging one song into another, as one or two SQL statements each. Where
 * the target may already hold an equal row, OR IGNORE lets a clash pass without failing the merge,
 * and a delete then clears what is left on the donor. The functions that list ids read the current
 * state, so the donor's ids must be asked for before the matching move. The donor's song row goes
 * last, because other steps still read from it.
 */
#include "db/queries/cancion_merge.hpp"

#include "db/queries/archivos_audio.hpp"
#include "db/queries/favoritos.hpp"

namespace marvolt::db {

namespace {

std::string cancion_merge_first_text(const Row& r) { return r.get<std::string>(0); }

// Drops the row count that execute returns and keeps only its success or error, so a statement
// that touches no row still counts as done.
Result<void> cancion_merge_execute_ok(Result<int64_t> done) {
  MV_TRY(std::move(done));
  return {};
}

}  // namespace

// Goes through query_one rather than query_optional, so a missing id is an error here, unlike in
// the pool lookups below.
Result<db::FavoritoRow> get_favorito_row(Connection& c, std::string_view id) {
  return query_one(c, "SELECT id, usuario_id, tipo, referencia_id, created_at, updated_at FROM favorito WHERE id = ?1",
                   read_row<Favorito>, id);
}

// `eliminado` is returned, not filtered on, so the caller can tell a deleted pool row from no row
// at all.
Result<std::optional<UsuarioCancionMergeRow>> find_usuario_cancion_merge_row(Connection& c, std::string_view usuario_id,
                                                                             std::string_view cancion_id) {
  return query_optional(
      c,
      "SELECT added_at, source, path_relative, file_size_bytes, file_managed_by_app, eliminado, created_at, updated_at "
      "FROM usuario_cancion WHERE usuario_id = ?1 AND cancion_id = ?2",
      read_row<UsuarioCancionMergeRow>, usuario_id, cancion_id);
}

Result<std::optional<UsuarioCancionFileState>> find_usuario_cancion_file_state(Connection& c,
                                                                               std::string_view usuario_id,
                                                                               std::string_view cancion_id) {
  return query_optional(
      c,
      "SELECT path_relative, file_size_bytes, file_managed_by_app, source, eliminado FROM usuario_cancion "
      "WHERE usuario_id = ?1 AND cancion_id = ?2",
      read_row<UsuarioCancionFileState>, usuario_id, cancion_id);
}

// ---- files, values, credits, fingerprints ---------------------------------------------------------

Result<void> merge_cancion_files(Connection& c, std::string_view target, std::string_view donor) {
  // The callee takes the donor first and the target second, the reverse of this function's own
  // order.
  MV_TRY(move_song_audio_files(c, donor, target));
  return {};
}

Result<void> merge_cancion_values(Connection& c, std::string_view target, std::string_view donor,
                                  std::string_view now) {
  // COALESCE takes the target's value first: a target bpm of 120 stays against a donor's 128, and
  // only a NULL is filled with 128. Both songs are read as one-row subqueries joined together, so
  // if either id is missing the join is empty and nothing is updated. It has to run while the
  // donor's row still exists.
  return cancion_merge_execute_ok(execute(
      c,
      "UPDATE cancion SET "
      "fingerprint_chromaprint = COALESCE(t.fingerprint_chromaprint, d.fingerprint_chromaprint), "
      "musicbrainz_recording_id = COALESCE(t.musicbrainz_recording_id, d.musicbrainz_recording_id), "
      "isrc = COALESCE(t.isrc, d.isrc), duracion_segundos = COALESCE(t.duracion_segundos, d.duracion_segundos), "
      "duracion_origen = COALESCE(t.duracion_origen, d.duracion_origen), bpm = COALESCE(t.bpm, d.bpm), "
      "bpm_origen = COALESCE(t.bpm_origen, d.bpm_origen), energia = COALESCE(t.energia, d.energia), "
      "energia_origen = COALESCE(t.energia_origen, d.energia_origen), "
      "densidad = COALESCE(t.densidad, d.densidad), densidad_origen = COALESCE(t.densidad_origen, d.densidad_origen), "
      "waveform_data = COALESCE(t.waveform_data, d.waveform_data), "
      "portada_album_id = COALESCE(t.portada_album_id, d.portada_album_id), album = COALESCE(t.album, d.album), "
      "album_anio = COALESCE(t.album_anio, d.album_anio), essentia_data = COALESCE(t.essentia_data, d.essentia_data), "
      "updated_at = ?3 FROM (SELECT * FROM cancion WHERE id = ?1) t, (SELECT * FROM cancion WHERE id = ?2) d "
      "WHERE cancion.id = ?1",
      target, donor, now));
}

Result<void> merge_cancion_credits(Connection& c, std::string_view target, std::string_view donor) {
  // The credits are copied, not moved, and a credit the target already has is skipped; the delete
  // must come second, as it removes the rows the copy reads from.
  MV_TRY(execute(c,
                 "INSERT OR IGNORE INTO cancion_artista (cancion_id, artista_id, rol, orden) "
                 "SELECT ?1, artista_id, rol, orden FROM cancion_artista WHERE cancion_id = ?2",
                 target, donor));
  return cancion_merge_execute_ok(execute(c, "DELETE FROM cancion_artista WHERE cancion_id = ?1", donor));
}

Result<void> merge_cancion_fingerprints(Connection& c, std::string_view target, std::string_view donor) {
  // Rows are repointed in place and keep their ids; a fingerprint that clashes with one of the
  // target's stays on the donor and is removed by the delete below.
  MV_TRY(execute(c, "UPDATE OR IGNORE cancion_fingerprint SET cancion_id = ?1 WHERE cancion_id = ?2", target, donor));
  return cancion_merge_execute_ok(execute(c, "DELETE FROM cancion_fingerprint WHERE cancion_id = ?1", donor));
}

// ---- sets and folders -------------------------------------------------------------------------------

Result<std::vector<CancionElencoMembership>> elenco_memberships_of_cancion(Connection& c, std::string_view cancion_id) {
  return query(
      c, "SELECT ec.elenco_id, e.tipo FROM elenco_cancion ec JOIN elenco e ON e.id = ec.elenco_id WHERE ec.cancion_id = ?1",
      read_row<CancionElencoMembership>, cancion_id);
}

// Same copy-then-delete as for the credits: a set holding both songs ends up with the target once.
Result<void> merge_elenco_memberships(Connection& c, std::string_view target, std::string_view donor) {
  MV_TRY(execute(c,
                 "INSERT OR IGNORE INTO elenco_cancion (elenco_id, cancion_id) SELECT elenco_id, ?1 FROM elenco_cancion "
                 "WHERE cancion_id = ?2",
                 target, donor));
  return cancion_merge_execute_ok(execute(c, "DELETE FROM elenco_cancion WHERE cancion_id = ?1", donor));
}

Result<void> move_elenco_carpeta_canciones(Connection& c, std::string_view target, std::string_view donor) {
  return cancion_merge_execute_ok(
      execute(c, "UPDATE elenco_carpeta_cancion SET cancion_id = ?1 WHERE cancion_id = ?2", target, donor));
}

// ---- session items and associations ---------------------------------------------------------------

Result<std::vector<std::string>> item_sesion_ids_of_cancion(Connection& c, std::string_view cancion_id) {
  return query(c, "SELECT id FROM item_sesion WHERE cancion_id = ?1", cancion_merge_first_text, cancion_id);
}

Result<void> move_item_sesion_canciones(Connection& c, std::string_view target, std::string_view donor,
                                        std::string_view now) {
  return cancion_merge_execute_ok(execute(
      c, "UPDATE item_sesion SET cancion_id = ?1, updated_at = ?3 WHERE cancion_id = ?2", target, donor, now));
}

// Only 'personal' associations are listed, moved and deleted by this group; those of another
// origin stay on their song.
Result<std::vector<std::string>> personal_asociacion_ids_of_cancion(Connection& c, std::string_view cancion_id) {
  return query(c, "SELECT id FROM asociacion_danza_cancion WHERE cancion_id = ?1 AND origen_tipo = 'personal'",
               cancion_merge_first_text, cancion_id);
}

Result<void> move_personal_asociaciones(Connection& c, std::string_view target, std::string_view donor) {
  return cancion_merge_execute_ok(execute(
      c, "UPDATE OR IGNORE asociacion_danza_cancion SET cancion_id = ?1 WHERE cancion_id = ?2 AND origen_tipo = 'personal'",
      target, donor));
}

// Clears what move_personal_asociaciones leaves behind: rows that clashed with the target's still
// point at the donor until this runs.
Result<void> delete_personal_asociaciones_of_cancion(Connection& c, std::string_view cancion_id) {
  return cancion_merge_execute_ok(execute(
      c, "DELETE FROM asociacion_danza_cancion WHERE cancion_id = ?1 AND origen_tipo = 'personal'", cancion_id));
}

// ---- favourites ------------------------------------------------------------------------------------

Result<std::vector<std::string>> live_favorito_ids_of_cancion(Connection& c, std::string_view cancion_id) {
  // Once move_live_favoritos has run, this finds on the donor only the favourites that could not
  // move.
  return query(c, "SELECT id FROM favorito WHERE tipo = 'cancion' AND referencia_id = ?1 AND eliminado = 0",
               cancion_merge_first_text, cancion_id);
}

// Includes deleted favourites, which the move never takes along, so it names the rows
// delete_favoritos_of_cancion would remove.
Result<std::vector<std::string>> favorito_ids_of_cancion(Connection& c, std::string_view cancion_id) {
  return query(c, "SELECT id FROM favorito WHERE tipo = 'cancion' AND referencia_id = ?1", cancion_merge_first_text,
               cancion_id);
}

Result<void> move_live_favoritos(Connection& c, std::string_view target, std::string_view donor,
                                 std::string_view now) {
  // sync_version rises only on rows that really move; an ignored row keeps its old version and
  // date.
  return cancion_merge_execute_ok(
      execute(c,
              "UPDATE OR IGNORE favorito SET referencia_id = ?1, sync_version = sync_version + 1, updated_at = ?3 "
              "WHERE tipo = 'cancion' AND referencia_id = ?2 AND eliminado = 0",
              target, donor, now));
}

Result<void> delete_favoritos_of_cancion(Connection& c, std::string_view cancion_id) {
  return cancion_merge_execute_ok(
      execute(c, "DELETE FROM favorito WHERE tipo = 'cancion' AND referencia_id = ?1", cancion_id));
}

// ---- pool rows -------------------------------------------------------------------------------------

Result<std::vector<std::string>> usuario_ids_of_cancion(Connection& c, std::string_view cancion_id) {
  return query(c, "SELECT usuario_id FROM usuario_cancion WHERE cancion_id = ?1", cancion_merge_first_text,
               cancion_id);
}

// The state in `m` replaces the file part whole, empty optionals as NULL, so both rows must be
// combined before the call. With eliminado false the deletion date is cleared; with true the date
// already stored is kept.
Result<void> update_usuario_cancion_file_state(Connection& c, std::string_view usuario_id, std::string_view cancion_id,
                                               const UsuarioCancionFileState& m, std::string_view now) {
  return cancion_merge_execute_ok(
      execute(c,
              "UPDATE usuario_cancion SET path_relative = ?3, file_size_bytes = ?4, file_managed_by_app = ?5, "
              "source = ?6, eliminado = ?7, eliminado_at = CASE WHEN ?7 = 0 THEN NULL ELSE eliminado_at END, "
              "sync_version = sync_version + 1, updated_at = ?8 WHERE usuario_id = ?1 AND cancion_id = ?2",
              usuario_id, cancion_id, m.path_relative, m.file_size_bytes, m.file_managed_by_app, m.source, m.eliminado,
              now));
}

Result<void> move_usuario_cancion_rows(Connection& c, std::string_view target, std::string_view donor,
                                       std::string_view now) {
  // For a user who has both songs the move clashes and the donor's row stays;
  // update_usuario_cancion_file_state can carry its file over to the target, and
  // delete_usuario_cancion_rows clears the leftover.
  return cancion_merge_execute_ok(execute(c,
                                          "UPDATE OR IGNORE usuario_cancion SET cancion_id = ?1, sync_version = "
                                          "sync_version + 1, updated_at = ?3 WHERE cancion_id = ?2",
                                          target, donor, now));
}

Result<void> delete_usuario_cancion_rows(Connection& c, std::string_view cancion_id) {
  return cancion_merge_execute_ok(execute(c, "DELETE FROM usuario_cancion WHERE cancion_id = ?1", cancion_id));
}

// Rows still pointing at the song are not handled here, so they have to be moved or dropped first.
Result<void> delete_cancion_row(Connection& c, std::string_view cancion_id) {
  return cancion_merge_execute_ok(execute(c, "DELETE FROM cancion WHERE id = ?1", cancion_id));
}

}  // namespace marvolt::db
