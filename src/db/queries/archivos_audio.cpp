/*
 * Holds the statements on two tables of audio files, those tied to a song and those without one,
 * and on the fingerprints of songs. The file to play is the row with es_principal set;
 * esta_disponible and elegido_por_usuario decide which file deserves that mark.
 * repair_principal_audio_files moves the mark after availability has changed, so it has to run
 * after the calls that change it. It issues several statements and opens no transaction, so a
 * caller that needs all or nothing must supply one.
 */
#include "db/queries/archivos_audio.hpp"

#include <fmt/format.h>

namespace marvolt::db {
namespace {

// A file the user chose as the song's principal one.
struct PrincipalAudioChoice {
  std::string cancion_id;
  std::string id;
};

// A song without an available principal file, and its oldest available file if any.
struct PrincipalAudioFallback {
  std::string cancion_id;
  std::optional<std::string> id;
};

}  // namespace
}  // namespace marvolt::db

MV_ROW(marvolt::db::PrincipalAudioChoice, cancion_id, id);
MV_ROW(marvolt::db::PrincipalAudioFallback, cancion_id, id);

namespace marvolt::db {

// A path counts as imported whether its file was tied to a song or not; UNION drops a path present
// in both tables.
Result<std::unordered_set<std::string>> get_imported_paths(Connection& c) {
  std::unordered_set<std::string> out;
  MV_TRYV(for_each_row(
      c, "SELECT ruta_local FROM archivo_audio_local UNION SELECT ruta_local FROM archivo_no_asociado",
      [&](const Row& r) { out.insert(r.get<std::string>(0)); }));
  return out;
}

// Songs sharing a fingerprint gather under one key. A song's own fingerprint is added only when
// cancion_fingerprint lacks the same pair; otherwise the entry, and its duration, come from that
// table alone.
Result<std::unordered_map<std::string, std::vector<CatalogEntry>>> load_fingerprint_catalog(Connection& c) {
  std::unordered_map<std::string, std::vector<CatalogEntry>> out;
  // Column 0 is the key and the entry is read from column 1 on, so both halves of the UNION ALL
  // must keep the same column order.
  MV_TRYV(for_each_row(
      c,
      "SELECT cf.fingerprint, cf.cancion_id, cf.duracion_segundos FROM cancion_fingerprint cf JOIN cancion c ON "
      "c.id = cf.cancion_id AND c.eliminado = 0 UNION ALL SELECT c.fingerprint_chromaprint, c.id, "
      "c.duracion_segundos FROM cancion c WHERE c.fingerprint_chromaprint IS NOT NULL AND c.eliminado = 0 AND "
      "NOT EXISTS (SELECT 1 FROM cancion_fingerprint cf2 WHERE cf2.cancion_id = c.id AND cf2.fingerprint = "
      "c.fingerprint_chromaprint)",
      [&](const Row& r) { out[r.get<std::string>(0)].push_back(read_row<CatalogEntry>(r, 1)); }));
  return out;
}

Result<std::optional<bool>> principal_file_available(Connection& c, std::string_view cancion_id) {
  // MAX over no rows is null, which tells "no principal file" (none) from "principal file
  // unavailable" (false).
  const auto best = MV_TRY(query_scalar<std::optional<int64_t>>(
      c, "SELECT MAX(esta_disponible) FROM archivo_audio_local WHERE cancion_id = ?1 AND es_principal = 1",
      cancion_id));
  if (!best) return std::optional<bool>();
  return std::optional<bool>(*best != 0);
}

Result<void> insert_local_audio_file(Connection& c, std::string_view id, std::string_view cancion_id,
                                     std::string_view ruta_local, bool es_principal, std::string_view formato,
                                     std::optional<int64_t> tamano_bytes, std::string_view created_at) {
  // OR IGNORE skips a row that breaks a uniqueness rule and still succeeds, so the answer does not
  // tell whether the file was added.
  MV_TRY(execute(c,
                 "INSERT OR IGNORE INTO archivo_audio_local (id, cancion_id, ruta_local, es_principal, formato, "
                 "tamano_bytes, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                 id, cancion_id, ruta_local, es_principal, formato, tamano_bytes, created_at));
  return {};
}

Result<void> insert_unmatched_audio_file(Connection& c, std::string_view ruta_local, std::string_view fingerprint,
                                         std::optional<double> duracion_segundos, std::string_view scan_at) {
  MV_TRY(execute(c,
                 "INSERT OR IGNORE INTO archivo_no_asociado (ruta_local, fingerprint, duracion_segundos, scan_at) "
                 "VALUES (?1, ?2, ?3, ?4)",
                 ruta_local, fingerprint, duracion_segundos, scan_at));
  return {};
}

Result<int64_t> delete_local_audio_file(Connection& c, std::string_view ruta_local) {
  return execute(c, "DELETE FROM archivo_audio_local WHERE ruta_local = ?1", ruta_local);
}

Result<int64_t> delete_unmatched_audio_file(Connection& c, std::string_view ruta_local) {
  return execute(c, "DELETE FROM archivo_no_asociado WHERE ruta_local = ?1", ruta_local);
}

// The last condition limits the count to rows that really change: a second call in a row answers
// 0.
Result<int64_t> mark_principal_file_unavailable(Connection& c, std::string_view cancion_id) {
  return execute(c,
                 "UPDATE archivo_audio_local SET esta_disponible = 0 WHERE cancion_id = ?1 AND es_principal = 1 "
                 "AND esta_disponible = 1",
                 cancion_id);
}

namespace {
// Clears the song's files first, then sets the one; the other way round the clearing would undo
// it. elegido_por_usuario is left alone, so a choice outlives the loss of the mark. The id must
// belong to the song, which is not tested here.
Result<void> make_principal(Connection& c, const std::string& cancion_id, const std::string& id) {
  MV_TRY(execute(c, "UPDATE archivo_audio_local SET es_principal = 0 WHERE cancion_id = ?1", cancion_id));
  MV_TRY(execute(c, "UPDATE archivo_audio_local SET es_principal = 1 WHERE id = ?1", id));
  return {};
}
}  // namespace

Result<uint32_t> repair_principal_audio_files(Connection& c) {
  // A chosen file is promoted only where the song's choice does not stand already, and only the
  // oldest available chosen file of a song: promoting every chosen file in turn would move the
  // principal at every sweep.
  static const std::string chosen_sql = fmt::format(
      "SELECT {} FROM archivo_audio_local a WHERE a.elegido_por_usuario = 1 AND a.esta_disponible = 1 "
      "AND a.es_principal = 0 AND NOT EXISTS (SELECT 1 FROM archivo_audio_local p WHERE p.cancion_id = a.cancion_id "
      "AND p.es_principal = 1 AND p.elegido_por_usuario = 1 AND p.esta_disponible = 1) "
      "AND a.id = (SELECT b.id FROM archivo_audio_local b WHERE b.cancion_id = a.cancion_id "
      "AND b.elegido_por_usuario = 1 AND b.esta_disponible = 1 ORDER BY b.created_at ASC, b.id ASC LIMIT 1)",
      column_list<PrincipalAudioChoice>());
  const auto chosen = MV_TRY(query(c, chosen_sql, read_row<PrincipalAudioChoice>));
  // Say a chosen file A went unavailable and B, not chosen, took over in the fallback below. Once
  // A is back, B is no standing choice, so this pass returns the mark to A.
  for (const auto& [cancion, id] : chosen) MV_TRYV(make_principal(c, cancion, id));
  // Runs after the promotions above, so a song settled there has an available principal and is not
  // counted twice.
  const auto fallback = MV_TRY(query(
      c,
      "SELECT a.cancion_id, (SELECT b.id FROM archivo_audio_local b WHERE b.cancion_id = a.cancion_id AND "
      "b.esta_disponible = 1 AND b.es_principal = 0 ORDER BY b.created_at ASC, b.id ASC LIMIT 1) FROM "
      "(SELECT DISTINCT cancion_id FROM archivo_audio_local) a WHERE NOT EXISTS (SELECT 1 FROM "
      "archivo_audio_local p WHERE p.cancion_id = a.cancion_id AND p.es_principal = 1 AND p.esta_disponible = 1)",
      read_row<PrincipalAudioFallback>));
  uint32_t set = static_cast<uint32_t>(chosen.size());
  for (const auto& [cancion, id] : fallback) {
    // With no available file to promote, the old mark stays where it is.
    if (!id) continue;
    MV_TRYV(make_principal(c, cancion, *id));
    ++set;
  }
  return set;
}

// The target song's flags win. If it has a principal file, the moved ones lose both flags; if it
// has only a chosen one, they lose elegido_por_usuario alone; if it has neither, they keep both.
// The two ids must differ, or the song's own principal would lose its mark.
Result<MovedAudioFiles> move_song_audio_files(Connection& c, std::string_view from, std::string_view to) {
  MovedAudioFiles moved;
  // Both questions come before the update, after which the moved rows would count as the target's.
  // demoted can be true even when no file moves.
  moved.demoted = MV_TRY(query_scalar<bool>(
      c, "SELECT EXISTS(SELECT 1 FROM archivo_audio_local WHERE cancion_id = ?1 AND es_principal = 1)", to));
  const bool chosen = MV_TRY(query_scalar<bool>(
      c, "SELECT EXISTS(SELECT 1 FROM archivo_audio_local WHERE cancion_id = ?1 AND elegido_por_usuario = 1)", to));
  moved.files = MV_TRY(execute(c,
                               "UPDATE archivo_audio_local SET cancion_id = ?2, "
                               "es_principal = CASE WHEN ?3 THEN 0 ELSE es_principal END, "
                               "elegido_por_usuario = CASE WHEN ?3 OR ?4 THEN 0 ELSE elegido_por_usuario END "
                               "WHERE cancion_id = ?1",
                               from, to, moved.demoted, chosen));
  return moved;
}

Result<std::vector<LocalFileAvailability>> list_local_file_availability(Connection& c) {
  static const std::string sql =
      fmt::format("SELECT {} FROM archivo_audio_local", column_list<LocalFileAvailability>());
  return query(c, sql, read_row<LocalFileAvailability>);
}

Result<void> set_local_file_available(Connection& c, std::string_view id, bool available) {
  MV_TRY(execute(c, "UPDATE archivo_audio_local SET esta_disponible = ?2 WHERE id = ?1", id, available));
  return {};
}

// Returns both lufs values and leaves the choice to the caller. For fp_lufs calidad decides first,
// origen only between equals, then age: 'mp3-320' from 'usuario' (1, 4) goes before 'streaming'
// from 'vur' (3, 0). Values outside the lists rank last.
Result<std::optional<PrincipalFile>> principal_file_for_playback(Connection& c, std::string_view cancion_id) {
  return query_optional(
      c,
      "SELECT aal.ruta_local, (SELECT cf.lufs FROM cancion_fingerprint cf WHERE cf.cancion_id = c.id AND cf.lufs IS "
      "NOT NULL ORDER BY CASE cf.calidad WHEN 'lossless' THEN 0 WHEN 'mp3-320' THEN 1 WHEN 'mp3-low'  THEN 2 WHEN "
      "'streaming' THEN 3 ELSE 4 END, CASE cf.origen  WHEN 'vur' THEN 0 WHEN 'oficial' THEN 1 WHEN 'mb_lookup' THEN "
      "2 WHEN 'chromaprint_local' THEN 3 WHEN 'usuario' THEN 4 ELSE 5 END, cf.created_at ASC LIMIT 1) AS fp_lufs, "
      "c.lufs AS cancion_lufs FROM archivo_audio_local aal JOIN cancion c ON c.id = aal.cancion_id WHERE "
      "aal.cancion_id = ?1 AND aal.es_principal = 1 AND c.eliminado = 0",
      read_row<PrincipalFile>, cancion_id);
}


namespace {

constexpr std::string_view kRoot = "/";

bool is_plain(std::string_view component) { return component != kRoot && component != "." && component != ".."; }

}  // namespace

// "x/./a.mp3" gives the folder "x", as a "." in the middle is dropped; "./a.mp3" gives none, as
// the leading "." is kept and then refused by is_plain. A path ending in ".." has the name "". The
// parts are views into the argument, so the names are copied out before returning.
PathNames path_names(std::string_view ruta_local) {
  std::vector<std::string_view> parts;
  if (ruta_local.starts_with('/')) parts.push_back(kRoot);
  size_t start = 0;
  while (start <= ruta_local.size()) {
    const size_t slash = ruta_local.find('/', start);
    const std::string_view part = ruta_local.substr(start, slash == std::string_view::npos ? slash : slash - start);
    // Repeated and trailing separators give nothing; "." only counts at the very start.
    if (!part.empty() && (part != "." || (start == 0 && parts.empty()))) parts.push_back(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  PathNames out;
  if (!parts.empty() && is_plain(parts.back())) out.nombre = std::string(parts.back());
  if (parts.size() >= 2 && is_plain(parts[parts.size() - 2])) out.carpeta = std::string(parts[parts.size() - 2]);
  return out;
}

std::string path_file_name(const std::string& ruta_local) { return path_names(ruta_local).nombre; }

std::optional<std::string> path_folder_name(const std::string& ruta_local) { return path_names(ruta_local).carpeta; }

Result<std::vector<ArchivoLocalView>> query_archivos_de_cancion(Connection& c, std::string_view cancion_id) {
  // The id settles files with the same created_at, so the order does not vary between calls.
  static const std::string sql = fmt::format(
      "SELECT {} FROM archivo_audio_local WHERE cancion_id = ?1 "
      "ORDER BY es_principal DESC, esta_disponible DESC, created_at ASC, id ASC",
      column_list<ArchivoLocalView>());
  return query(c, sql, read_row<ArchivoLocalView>, std::string(cancion_id));
}

// Setting and clearing in one statement leaves no moment with two principal files or none.
Result<void> set_principal_audio_file(Connection& c, std::string_view cancion_id, std::string_view archivo_id) {
  MV_TRY(execute(c,
                 "UPDATE archivo_audio_local SET es_principal = (id = ?2), elegido_por_usuario = (id = ?2) "
                 "WHERE cancion_id = ?1",
                 std::string(cancion_id), std::string(archivo_id)));
  return {};
}

}  // namespace marvolt::db
