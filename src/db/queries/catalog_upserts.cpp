/*
 * Writes the published catalogue's rows with one bound statement per row, and reads back the few
 * facts those writes depend on. Most functions go straight through upsert_write; dances,
 * associations and song credits add a check or a second attempt around their statements. Rows with
 * a stable id are updated in place, a few kinds are replaced, and dependent rows such as links,
 * blocks and fingerprints are cleared and then inserted plainly, so the clear has to come first.
 * No function here opens a transaction: a write made of several statements is undone as a whole
 * only by a transaction of the caller.
 */
#include "db/queries/catalog_upserts.hpp"

#include <algorithm>
#include <tuple>

#include <fmt/format.h>

namespace marvolt::db {

namespace {

// The engine's extended result codes of a duplicate key.
constexpr int kPrimaryKeyViolation = 1555;
constexpr int kUniqueViolation = 2067;

// clear_danza_link_rows formats this name into its SQL text, because a table name cannot be a
// bound parameter. The names are therefore literals picked by the enum, and no caller's text
// reaches the statement.
const char* danza_link_table_name(DanzaLinkTable t) {
  switch (t) {
    case DanzaLinkTable::Categoria: return "danza_categoria";
    case DanzaLinkTable::LineaVivencia: return "danza_linea_vivencia";
    case DanzaLinkTable::Nivel: return "danza_nivel";
    case DanzaLinkTable::FaseCurva: return "danza_fase_curva";
    case DanzaLinkTable::Agrupacion: return "danza_agrupacion";
  }
  return "danza_categoria";
}

// Each statement takes the dance as ?1 and the enumeration value as ?2, so insert_danza_link binds
// the same two arguments whatever the table. LineaVivencia also stores es_principal, which two
// arguments cannot fill, so it yields nullptr instead of a statement.
const char* danza_link_insert(DanzaLinkTable t) {
  switch (t) {
    case DanzaLinkTable::Categoria: return "INSERT INTO danza_categoria (danza_id, categoria_id) VALUES (?1, ?2)";
    case DanzaLinkTable::Nivel: return "INSERT INTO danza_nivel (danza_id, nivel_id) VALUES (?1, ?2)";
    case DanzaLinkTable::FaseCurva: return "INSERT INTO danza_fase_curva (danza_id, fase_curva_id) VALUES (?1, ?2)";
    case DanzaLinkTable::Agrupacion: return "INSERT INTO danza_agrupacion (danza_id, agrupacion_id) VALUES (?1, ?2)";
    case DanzaLinkTable::LineaVivencia: break;
  }
  return nullptr;
}

// Runs a write whose change count the caller does not need.
template <class... A>
Result<void> upsert_write(Connection& c, std::string_view sql, const A&... args) {
  // A failed write leaves here with its error. A write that touches no row, such as a delete with
  // nothing to delete, is a success like any other.
  MV_TRY(execute(c, sql, args...));
  return {};
}

}  // namespace

// ---- artists, covers, song sets -------------------------------------------------------------

Result<void> upsert_catalog_artista(Connection& c, const CatalogArtistaValues& v) {
  // Only a clash on the id turns into an update; a clash on another unique key would still fail
  // the write. The update sets every other listed column, so an absent foto_url clears a stored
  // one, and eliminado can either retire a stored artist or bring it back.
  constexpr const char* sql =
      "INSERT INTO artista (id, nombre, nombre_normalizado, code, foto_url, fuente, musicbrainz_id, es_desconocido,"
      " created_at, updated_at, sync_version, eliminado, eliminado_at)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)"
      " ON CONFLICT(id) DO UPDATE SET nombre = excluded.nombre, nombre_normalizado = excluded.nombre_normalizado,"
      " code = excluded.code, foto_url = excluded.foto_url, fuente = excluded.fuente,"
      " musicbrainz_id = excluded.musicbrainz_id, es_desconocido = excluded.es_desconocido,"
      " created_at = excluded.created_at, updated_at = excluded.updated_at, sync_version = excluded.sync_version,"
      " eliminado = excluded.eliminado, eliminado_at = excluded.eliminado_at";
  // Values are bound by position: the first after `sql` is ?1, the last ?13. A new column has to
  // take the same place in the column list and here, since two neighbouring texts swapped would
  // compile and be stored in each other's column.
  return upsert_write(c, sql, v.id, v.nombre, v.nombre_normalizado, v.code, v.foto_url, v.fuente, v.musicbrainz_id,
                      v.es_desconocido, v.created_at, v.updated_at, v.sync_version, v.eliminado, v.eliminado_at);
}

Result<void> upsert_catalog_portada(Connection& c, const CatalogPortadaValues& v) {
  // As with artists, the row is overwritten whole, so a cover that arrives without album, artist
  // or image address loses the stored ones.
  constexpr const char* sql =
      "INSERT INTO portada_album (id, album, artista_id, imagen_url, fuente, created_at, updated_at, sync_version,"
      " eliminado, eliminado_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"
      " ON CONFLICT(id) DO UPDATE SET album = excluded.album, artista_id = excluded.artista_id,"
      " imagen_url = excluded.imagen_url, fuente = excluded.fuente, created_at = excluded.created_at,"
      " updated_at = excluded.updated_at, sync_version = excluded.sync_version, eliminado = excluded.eliminado,"
      " eliminado_at = excluded.eliminado_at";
  return upsert_write(c, sql, v.id, v.album, v.artista_id, v.imagen_url, v.fuente, v.created_at, v.updated_at,
                      v.sync_version, v.eliminado, v.eliminado_at);
}

Result<void> upsert_catalog_bundle_elenco(Connection& c, const CatalogElencoValues& v) {
  // `v.is_installed` is not read: a new row gets the literal 0, and the update leaves the column
  // out. A set stored with is_installed 1 therefore still has 1 after a later bundle renames it.
  // created_at is also kept from the first insert.
  constexpr const char* sql =
      "INSERT INTO elenco (id, nombre, tipo, etiqueta, is_installed, created_at, updated_at)"
      " VALUES (?1, ?2, ?3, ?4, 0, ?5, ?6) ON CONFLICT(id) DO UPDATE SET nombre = excluded.nombre,"
      " tipo = excluded.tipo, etiqueta = excluded.etiqueta, updated_at = excluded.updated_at";
  return upsert_write(c, sql, v.id, v.nombre, v.tipo, v.etiqueta, v.created_at, v.updated_at);
}

Result<void> upsert_catalog_official_elenco(Connection& c, const CatalogElencoValues& v) {
  // Here is_installed is part of the update, so the caller has to fill it: left at its default of
  // false, it writes 0 over a stored 1. created_at is still written on insert only.
  constexpr const char* sql =
      "INSERT INTO elenco (id, nombre, tipo, etiqueta, is_installed, created_at, updated_at)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(id) DO UPDATE SET nombre = excluded.nombre,"
      " tipo = excluded.tipo, etiqueta = excluded.etiqueta, is_installed = excluded.is_installed,"
      " updated_at = excluded.updated_at";
  return upsert_write(c, sql, v.id, v.nombre, v.tipo, v.etiqueta, v.is_installed, v.created_at, v.updated_at);
}

Result<bool> catalog_elenco_installed_by(Connection& c, std::string_view usuario_id, std::string_view elenco_id) {
  // The count is read as text and compared with "0": no live row gives "0" and false, one gives
  // "1" and true. Rows marked eliminado do not count. An aggregate without GROUP BY returns one
  // row even when nothing matches, so the empty test below only guards front().
  const auto counts = MV_TRY(query(
      c,
      "SELECT CAST(COUNT(*) AS TEXT) FROM usuario_catalogo_instalado WHERE usuario_id = ?1 AND elenco_id = ?2"
      " AND eliminado = 0",
      [](const Row& r) { return r.get<std::string>(0); }, usuario_id, elenco_id));
  return !counts.empty() && counts.front() != "0";
}

Result<void> upsert_fuente_elenco(Connection& c, std::string_view id, std::string_view nombre, OptionalText etiqueta,
                                  std::string_view updated_at) {
  // The update leaves tipo alone, so a set already stored under another tipo keeps it, and
  // is_installed is named in neither part. ?4 is bound once and used for both stamps on insert; on
  // a later call only updated_at moves.
  constexpr const char* sql =
      "INSERT INTO elenco (id, nombre, tipo, etiqueta, created_at, updated_at) VALUES (?1, ?2, 'oficial', ?3, ?4, ?4)"
      " ON CONFLICT(id) DO UPDATE SET nombre = excluded.nombre, etiqueta = excluded.etiqueta,"
      " updated_at = excluded.updated_at";
  return upsert_write(c, sql, id, nombre, etiqueta, updated_at);
}

// ---- dances ---------------------------------------------------------------------------------

Result<void> upsert_catalog_danza(Connection& c, const CatalogDanzaValues& v) {
  // The whole row is written over the stored one in place: it keeps its row number, and the
  // update trigger rewrites its full-text entry. A replace would delete the stored row without
  // its delete trigger, leaving the old text indexed under a row number a later row may take.
  constexpr const char* sql =
      "INSERT INTO danza (id, nombre, alias, resumen, code, extension_aplicacion, es_oficial,"
      " creado_por_usuario_id, is_canonical, primera_fuente_elenco_id, created_at, updated_at, sync_version,"
      " eliminado, eliminado_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)"
      " ON CONFLICT(id) DO UPDATE SET nombre = excluded.nombre, alias = excluded.alias, resumen = excluded.resumen,"
      " code = excluded.code, extension_aplicacion = excluded.extension_aplicacion, es_oficial = excluded.es_oficial,"
      " creado_por_usuario_id = excluded.creado_por_usuario_id, is_canonical = excluded.is_canonical,"
      " primera_fuente_elenco_id = excluded.primera_fuente_elenco_id, created_at = excluded.created_at,"
      " updated_at = excluded.updated_at, sync_version = excluded.sync_version, eliminado = excluded.eliminado,"
      " eliminado_at = excluded.eliminado_at";
  // The statement and its bindings sit in a lambda because the same row may have to be written
  // twice, before and after a clash is cleared.
  auto write = [&] {
    return execute(c, sql, v.id, v.nombre, v.alias, v.resumen, v.code, v.extension_aplicacion, v.es_oficial,
                   v.creado_por_usuario_id, v.is_canonical, v.primera_fuente_elenco_id, v.created_at, v.updated_at,
                   v.sync_version, v.eliminado, v.eliminado_at);
  };
  auto written = write();
  // The check below asks the connection why this write failed, so no other statement may run on
  // `c` in between. A dance that arrives already deleted does not displace a live one: its failure
  // is returned as it is.
  if (written) return {};
  // The code is live on another dance (two dances exchanging their codes, or a document naming
  // one code twice): that dance gives way, as the replace took it, but through its delete
  // trigger, and the row is written again.
  if (c.extended_errcode() != kUniqueViolation || v.eliminado) return fail(written.error());
  // Say dance A holds code X, dance B holds Y, and the catalogue swaps them. Writing A with Y
  // clashes with B, so B is deleted and A written; when B's turn comes it is inserted anew with X,
  // which A no longer holds. The id condition spares the dance being written, whose own stored row
  // is to be updated in place.
  MV_TRY(execute(c, "DELETE FROM danza WHERE code = ?1 AND eliminado = 0 AND id <> ?2", v.code, v.id));
  // There is no third attempt: a second failure is returned, and by then the other dance is
  // already deleted within the caller's transaction, if there is one.
  MV_TRY(write());
  return {};
}

Result<void> clear_danza_link_rows(Connection& c, DanzaLinkTable table, std::string_view danza_id) {
  // Removes the dance's links in this one table only. The inserts that follow are plain, so links
  // the catalogue has dropped would stay if this were not run before them.
  return upsert_write(c, fmt::format("DELETE FROM {} WHERE danza_id = ?1", danza_link_table_name(table)), danza_id);
}

Result<void> insert_danza_link(Connection& c, DanzaLinkTable table, std::string_view danza_id, int32_t value_id) {
  const char* sql = danza_link_insert(table);
  // The null statement is caught before the database is touched, so asking for LineaVivencia here
  // gives a validation error and writes nothing.
  if (sql == nullptr) return fail(AppError::validation("this link table has its own insert"));
  return upsert_write(c, sql, danza_id, value_id);
}

Result<void> insert_danza_linea_vivencia(Connection& c, std::string_view danza_id, int32_t linea_vivencia_id,
                                         bool es_principal) {
  // The caller decides which line is the principal one; this insert does not look at the dance's
  // other lines.
  return upsert_write(c,
                      "INSERT INTO danza_linea_vivencia (danza_id, linea_vivencia_id, es_principal) VALUES (?1, ?2, ?3)",
                      danza_id, linea_vivencia_id, es_principal);
}

Result<void> replace_danza_contenido_fuente(Connection& c, std::string_view id, std::string_view danza_id,
                                            std::string_view elenco_id, std::string_view created_at,
                                            std::string_view updated_at, int32_t sync_version) {
  // OR REPLACE deletes the rows this one collides with and inserts a new one, so a column not
  // listed takes its default rather than its old value. The literal 0 makes a source live again if
  // it was stored as deleted.
  constexpr const char* sql =
      "INSERT OR REPLACE INTO danza_contenido_fuente (id, danza_id, elenco_id, created_at, updated_at, sync_version,"
      " eliminado) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 0)";
  return upsert_write(c, sql, id, danza_id, elenco_id, created_at, updated_at, sync_version);
}

Result<void> clear_contenido_bloques(Connection& c, std::string_view contenido_fuente_id) {
  // Blocks written again come under new ids, so no insert would overwrite the old ones; they have
  // to be removed by their source first.
  return upsert_write(c, "DELETE FROM danza_contenido_bloque WHERE contenido_fuente_id = ?1", contenido_fuente_id);
}

Result<void> insert_contenido_bloque(Connection& c, std::string_view id, std::string_view contenido_fuente_id,
                                     std::string_view clave, std::string_view contenido, int32_t orden,
                                     std::string_view stamp) {
  constexpr const char* sql =
      "INSERT INTO danza_contenido_bloque (id, contenido_fuente_id, clave, contenido, orden, created_at, updated_at)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6)";
  return upsert_write(c, sql, id, contenido_fuente_id, clave, contenido, orden, stamp);
}

// ---- songs ----------------------------------------------------------------------------------

Result<void> upsert_catalog_cancion(Connection& c, const CatalogCancionValues& v) {
  // All columns but one take the incoming value, even when it is absent: a stored bpm of 120
  // becomes NULL if the catalogue now gives none. In the COALESCE, `cancion.` is the stored row
  // and `excluded.` the incoming one, so a published waveform fills an empty column but does not
  // replace a stored one, even if it differs.
  constexpr const char* sql =
      "INSERT INTO cancion (id, titulo, code, album, album_anio, essentia_data, waveform_data, duracion_segundos,"
      " duracion_origen, fingerprint_chromaprint, portada_album_id, uri_spotify, uri_apple_music, uri_tidal, isrc,"
      " musicbrainz_recording_id, bpm, bpm_origen, energia, energia_origen, densidad, densidad_origen, lufs,"
      " lufs_origen, created_at, updated_at, sync_version, eliminado, eliminado_at)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22,"
      " ?23, ?24, ?25, ?26, ?27, ?28, ?29)"
      " ON CONFLICT(id) DO UPDATE SET titulo = excluded.titulo, code = excluded.code, album = excluded.album,"
      " album_anio = excluded.album_anio, essentia_data = excluded.essentia_data,"
      " waveform_data = COALESCE(cancion.waveform_data, excluded.waveform_data),"
      " duracion_segundos = excluded.duracion_segundos, duracion_origen = excluded.duracion_origen,"
      " fingerprint_chromaprint = excluded.fingerprint_chromaprint, portada_album_id = excluded.portada_album_id,"
      " uri_spotify = excluded.uri_spotify, uri_apple_music = excluded.uri_apple_music, uri_tidal = excluded.uri_tidal,"
      " isrc = excluded.isrc, musicbrainz_recording_id = excluded.musicbrainz_recording_id, bpm = excluded.bpm,"
      " bpm_origen = excluded.bpm_origen, energia = excluded.energia, energia_origen = excluded.energia_origen,"
      " densidad = excluded.densidad, densidad_origen = excluded.densidad_origen, lufs = excluded.lufs,"
      " lufs_origen = excluded.lufs_origen, created_at = excluded.created_at, updated_at = excluded.updated_at,"
      " sync_version = excluded.sync_version, eliminado = excluded.eliminado, eliminado_at = excluded.eliminado_at";
  // The 29 values follow the column list, and many neighbours share a type, so the compiler would
  // not notice two of them swapped. `v` holds views and references, so the caller's texts,
  // essentia data and waveform have to stay alive until this returns.
  return upsert_write(c, sql, v.id, v.titulo, v.code, v.album, v.album_anio, v.essentia_data, v.waveform_data,
                      v.duracion_segundos, v.duracion_origen, v.fingerprint_chromaprint, v.portada_album_id,
                      v.uri_spotify, v.uri_apple_music, v.uri_tidal, v.isrc, v.musicbrainz_recording_id, v.bpm,
                      v.bpm_origen, v.energia, v.energia_origen, v.densidad, v.densidad_origen, v.lufs, v.lufs_origen,
                      v.created_at, v.updated_at, v.sync_version, v.eliminado, v.eliminado_at);
}

namespace {

// The order is read whole: a credit pulled from another device may carry a 64-bit one.
using StoredCredit = std::tuple<std::string, std::string, int64_t>;

// The rows come in no promised order, which is enough because cancion_artistas_stored_as sorts
// them before comparing. The texts are taken as owned strings, so they outlive the row they were
// read from.
Result<std::vector<StoredCredit>> stored_cancion_artistas(Connection& c, std::string_view cancion_id) {
  return query(
      c, "SELECT artista_id, rol, orden FROM cancion_artista WHERE cancion_id = ?1",
      [](const Row& r) { return StoredCredit{r.get<std::string>(0), r.get<std::string>(1), r.get<int64_t>(2)}; },
      cancion_id);
}

// Whether the song's stored credits are exactly `credits` and its joined artist names are what
// the credit triggers would make of them.
Result<bool> cancion_artistas_stored_as(Connection& c, std::string_view cancion_id, std::vector<StoredCredit> stored,
                                        const std::vector<CatalogCreditValues>& credits) {
  // Different counts settle the answer without sorting, and equal ones let the loop below index
  // both lists with the same `i`.
  if (stored.size() != credits.size()) return false;
  // With no credit on either side, the writes would touch no row at all.
  if (stored.empty()) return true;
  // The given credits are only viewed, and their order is widened to 64 bits. Narrowing the stored
  // one instead would cut 4294967297 to 1 and could report a match that is not there.
  std::vector<std::tuple<std::string_view, std::string_view, int64_t>> given;
  given.reserve(credits.size());
  for (const auto& k : credits) given.emplace_back(k.artista_id, k.rol, k.orden);
  // Both lists are sorted by artist, role and order, so the same credits line up whatever order
  // they came in: stored (b, a) and given (a, b) both become (a, b). The comparison can then go
  // pair by pair.
  std::sort(stored.begin(), stored.end());
  std::sort(given.begin(), given.end());
  for (size_t i = 0; i < given.size(); ++i)
    if (std::get<0>(stored[i]) != std::get<0>(given[i]) || std::get<1>(stored[i]) != std::get<1>(given[i]) ||
        std::get<2>(stored[i]) != std::get<2>(given[i]))
      return false;
  // The credit triggers' own expression (migration 045).
  const auto names = MV_TRY(query_optional(
      c,
      "SELECT artistas_concat IS coalesce((SELECT group_concat(a.nombre, ' ' ORDER BY ca.orden, ca.rol) "
      "FROM cancion_artista ca JOIN artista a ON a.id = ca.artista_id WHERE ca.cancion_id = ?1), '') "
      "FROM cancion WHERE id = ?1",
      [](const Row& r) { return r.get<bool>(0); }, cancion_id));
  // IS yields 0 or 1 even when the stored names are NULL, where = would yield NULL. If an artist
  // was renamed and the song still holds the old name, the credits match but this is false, so the
  // caller rewrites them and the triggers rebuild the names. A song with no row also counts as not
  // matching.
  return names.value_or(false);
}

}  // namespace

Result<void> replace_cancion_artistas(Connection& c, std::string_view cancion_id,
                                      const std::vector<CatalogCreditValues>& credits) {
  auto stored = MV_TRY(stored_cancion_artistas(c, cancion_id));
  // A song without stored credits (every song of a first install) has nothing to delete.
  const bool none_stored = stored.empty();
  // The comparison takes `stored` by move, so the vector must not be used after this call; that is
  // why none_stored is worked out above it.
  if (MV_TRY(cancion_artistas_stored_as(c, cancion_id, std::move(stored), credits))) return {};
  // The delete comes before the inserts so that a credit which stays the same does not meet its
  // own old row.
  if (!none_stored) MV_TRYV(upsert_write(c, "DELETE FROM cancion_artista WHERE cancion_id = ?1", cancion_id));
  // With no credits given the loop does nothing, and the song ends with none. If an insert fails,
  // the delete and the credits inserted so far stand unless the caller rolls back.
  for (const auto& k : credits)
    MV_TRYV(upsert_write(c,
                         "INSERT INTO cancion_artista (cancion_id, artista_id, rol, orden) VALUES (?1, ?2, ?3, ?4)",
                         cancion_id, k.artista_id, k.rol, k.orden));
  return {};
}

Result<void> clear_cancion_fingerprints(Connection& c, std::string_view cancion_id) {
  // Runs before insert_cancion_fingerprint when a song's fingerprints are written again, as
  // fingerprints missing from the new list would otherwise stay.
  return upsert_write(c, "DELETE FROM cancion_fingerprint WHERE cancion_id = ?1", cancion_id);
}

Result<void> insert_cancion_fingerprint(Connection& c, const CatalogFingerprintValues& v) {
  // A plain insert: a fingerprint whose id is already stored fails instead of being updated.
  // Absent length, loudness or source set are stored as NULL.
  constexpr const char* sql =
      "INSERT INTO cancion_fingerprint (id, cancion_id, fingerprint, duracion_segundos, fuente_elenco_id, lufs,"
      " lufs_origen, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
  return upsert_write(c, sql, v.id, v.cancion_id, v.fingerprint, v.duracion_segundos, v.fuente_elenco_id, v.lufs,
                      v.lufs_origen, v.created_at);
}

// ---- song-set links, folders, bundles -------------------------------------------------------

Result<std::vector<std::string>> installed_elenco_ids(Connection& c) {
  // Both conditions are needed: a set still flagged as installed but stamped with an uninstall
  // time is left out. With no such set the result is an empty list, not an error.
  return query(c, "SELECT id FROM elenco WHERE is_installed = 1 AND uninstalled_at IS NULL",
               [](const Row& r) { return r.get<std::string>(0); });
}

Result<void> insert_elenco_cancion_row(Connection& c, std::string_view elenco_id, std::string_view cancion_id) {
  // A pair already linked is skipped without an error, and the caller is not told whether a row
  // was added. IGNORE does not cover foreign keys: with them enforced, a missing set or song still
  // fails.
  return upsert_write(c, "INSERT OR IGNORE INTO elenco_cancion (elenco_id, cancion_id) VALUES (?1, ?2)", elenco_id,
                      cancion_id);
}

Result<void> insert_elenco_carpeta(Connection& c, std::string_view id, std::string_view elenco_id, int64_t orden,
                                   std::optional<int64_t> numero, std::string_view nombre, OptionalText nombre_original) {
  // The folder's position, orden, is required, while numero and nombre_original may be absent and
  // are then NULL. Songs are attached through this id, so the folder is written before them.
  return upsert_write(c,
                      "INSERT INTO elenco_carpeta (id, elenco_id, orden, numero, nombre, nombre_original)"
                      " VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                      id, elenco_id, orden, numero, nombre, nombre_original);
}

Result<void> insert_elenco_carpeta_cancion(Connection& c, std::string_view carpeta_id, int64_t orden,
                                           std::string_view cancion_id, std::optional<int64_t> numero,
                                           OptionalText nota) {
  // carpeta_id is the id given to insert_elenco_carpeta. Here too orden is required, and an absent
  // numero or nota becomes NULL.
  return upsert_write(c,
                      "INSERT INTO elenco_carpeta_cancion (carpeta_id, orden, cancion_id, numero, nota)"
                      " VALUES (?1, ?2, ?3, ?4, ?5)",
                      carpeta_id, orden, cancion_id, numero, nota);
}

Result<void> upsert_catalog_bundle(Connection& c, std::string_view elenco_id, int64_t catalog_version,
                                   std::string_view tipo, std::string_view bundle_json, std::string_view downloaded_at) {
  // The conflict target keeps one bundle per set, the last one written. Versions are not compared:
  // writing version 3 over a stored 5 leaves 3, so a caller that wants only newer bundles has to
  // check beforehand.
  constexpr const char* sql =
      "INSERT INTO catalog_bundle (elenco_id, catalog_version, tipo, bundle_json, downloaded_at)"
      " VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(elenco_id) DO UPDATE SET catalog_version = excluded.catalog_version,"
      " tipo = excluded.tipo, bundle_json = excluded.bundle_json, downloaded_at = excluded.downloaded_at";
  return upsert_write(c, sql, elenco_id, catalog_version, tipo, bundle_json, downloaded_at);
}

// ---- associations, translations -------------------------------------------------------------

Result<bool> asociaciones_table_empty(Connection& c) {
  // EXISTS stops at the first row, so a full table costs no more than a small one. Ask before the
  // first association is written, since the answer changes with that write, and pass it on as
  // `into_empty_table`.
  return query_scalar<bool>(c, "SELECT NOT EXISTS (SELECT 1 FROM asociacion_danza_cancion)");
}

Result<void> replace_catalog_asociacion(Connection& c, const CatalogAsociacionValues& v, bool into_empty_table) {
  // Both statements share this tail, so they cannot drift apart in columns or bindings. The final
  // 0 is eliminado, which writes the association live.
  constexpr std::string_view row =
      " INTO asociacion_danza_cancion (id, danza_id, cancion_id, origen_tipo, origen_elenco_id,"
      " origen_usuario_id, contador_social, coleccion_referencia, notas_asociacion, musica_propuesta_por, created_at,"
      " updated_at, sync_version, eliminado) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, 0)";
  // Static, so the two texts are built on the first call and reused for every later association.
  static const std::string insert = "INSERT" + std::string(row);
  static const std::string replace = "INSERT OR REPLACE" + std::string(row);
  auto write = [&](const std::string& sql) {
    return execute(c, sql, v.id, v.danza_id, v.cancion_id, v.origen_tipo, v.origen_elenco_id, v.origen_usuario_id,
                   v.contador_social, v.coleccion_referencia, v.notas_asociacion, v.musica_propuesta_por,
                   v.created_at, v.updated_at, v.sync_version);
  };
  // With foreign keys on, a replace may delete rows before a later check fails it, so the
  // engine keeps a statement journal for every one (about a third of its cost here); a plain
  // insert of one row into this table, which has no triggers, keeps none. Where no row collides
  // the two write the same row; a collision (with a row written earlier in this apply) fails the
  // plain insert before it has written anything, and the replace then does what it always did.
  // Every column a replace would fill with its default when given NULL is bound a value, so no
  // other failure of the insert is one the replace would have avoided.
  if (into_empty_table) {
    // Take two associations of one apply with the same unique pair, written into a table that was
    // empty. The first goes in here; the second fails here with kUniqueViolation and falls through
    // to the replace, which removes the first and stores the second.
    auto inserted = write(insert);
    if (inserted) return {};
    // Read at once, before the replace runs on the same connection and sets a new code.
    const int code = c.extended_errcode();
    if (code != kPrimaryKeyViolation && code != kUniqueViolation) return fail(inserted.error());
  }
  // Reached directly when the table already held rows, or after a duplicate key above. One replace
  // can delete more than one row, for instance one that shares the id and another that shares a
  // pair.
  MV_TRY(write(replace));
  return {};
}

// The translations are written over the stored rows in place, so that their full-text entries
// follow (see upsert_catalog_danza).
Result<void> upsert_danza_traduccion(Connection& c, std::string_view danza_id, std::string_view idioma,
                                     std::string_view nombre, OptionalText alias, OptionalText resumen) {
  // Only the row of this dance and language is touched. An absent alias or resumen clears the
  // stored one.
  return upsert_write(c,
                      "INSERT INTO danza_traduccion (danza_id, idioma, nombre, alias, resumen)"
                      " VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(danza_id, idioma) DO UPDATE"
                      " SET nombre = excluded.nombre, alias = excluded.alias, resumen = excluded.resumen",
                      danza_id, idioma, nombre, alias, resumen);
}

Result<std::optional<std::string>> find_contenido_bloque(Connection& c, std::string_view contenido_fuente_id,
                                                         std::string_view clave) {
  // Blocks get new ids when they are written again, so a translation finds its block by source and
  // key. Look it up after the blocks are inserted, as an id kept from before a clear no longer
  // exists; an unknown key gives an empty optional, not an error.
  return query_optional(c, "SELECT id FROM danza_contenido_bloque WHERE contenido_fuente_id = ?1 AND clave = ?2",
                        [](const Row& r) { return r.get<std::string>(0); }, contenido_fuente_id, clave);
}

Result<void> upsert_bloque_traduccion(Connection& c, std::string_view contenido_bloque_id, std::string_view idioma,
                                      std::string_view contenido) {
  // The block id is the one find_contenido_bloque returned. A second text for the same block and
  // language overwrites the first.
  return upsert_write(c,
                      "INSERT INTO danza_contenido_bloque_traduccion (contenido_bloque_id, idioma, contenido)"
                      " VALUES (?1, ?2, ?3) ON CONFLICT(contenido_bloque_id, idioma) DO UPDATE"
                      " SET contenido = excluded.contenido",
                      contenido_bloque_id, idioma, contenido);
}

Result<void> replace_enum_traduccion(Connection& c, std::string_view tabla, int32_t id_enum, std::string_view idioma,
                                     std::string_view nombre) {
  // `tabla` is a stored value that tells enumerations apart, not the table written to: id 3 can
  // exist in two enumerations, each with its own translation. The replace deletes a colliding row
  // and inserts this one.
  return upsert_write(c, "INSERT OR REPLACE INTO enum_traduccion (tabla, id_enum, idioma, nombre) VALUES (?1, ?2, ?3, ?4)",
                      tabla, id_enum, idioma, nombre);
}

}  // namespace marvolt::db
