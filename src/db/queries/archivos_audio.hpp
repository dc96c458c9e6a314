// The device's local audio files (archivo_audio_local), which play catalogue songs, and the
// files that matched no catalogue song (archivo_no_asociado). Both tables belong to this
// device: nothing here is recorded in the change outbox.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/connection.hpp"
#include "db/row_reader.hpp"

namespace marvolt::db {

// Every ruta_local of both tables.
Result<std::unordered_set<std::string>> get_imported_paths(Connection& c);

struct CatalogEntry {
  std::string cancion_id;
  std::optional<double> duracion_segundos;
};
// The catalogue's fingerprints (of live songs), by fingerprint text, in the order of the rows.
Result<std::unordered_map<std::string, std::vector<CatalogEntry>>> load_fingerprint_catalog(Connection& c);

// Whether one of the song's principal files is available; none when it has no principal file.
Result<std::optional<bool>> principal_file_available(Connection& c, std::string_view cancion_id);

// INSERT OR IGNORE: a row with the same ruta_local stays as it is.
Result<void> insert_local_audio_file(Connection& c, std::string_view id, std::string_view cancion_id,
                                     std::string_view ruta_local, bool es_principal, std::string_view formato,
                                     std::optional<int64_t> tamano_bytes, std::string_view created_at);
Result<void> insert_unmatched_audio_file(Connection& c, std::string_view ruta_local, std::string_view fingerprint,
                                         std::optional<double> duracion_segundos, std::string_view scan_at);

// Deletes the rows of the path; returns how many.
Result<int64_t> delete_local_audio_file(Connection& c, std::string_view ruta_local);
Result<int64_t> delete_unmatched_audio_file(Connection& c, std::string_view ruta_local);

// Marks the song's principal file unavailable; returns how many rows changed.
Result<int64_t> mark_principal_file_unavailable(Connection& c, std::string_view cancion_id);

// Re-elects principal files: a file the user chose and that is available first, else the
// oldest available file of a song without an available principal. A choice that stands (the
// principal file is chosen and available) is left alone, and of several chosen files of a song
// the oldest available one is taken, so that sweeps after sweeps leave the same file playing.
// Answers how many principal files it set (chosen files plus songs given their oldest file).
Result<uint32_t> repair_principal_audio_files(Connection& c);

// Moves every audio file of the song `from` onto the song `to`, keeping one chosen file per
// song: when `to` has a principal file, the files that come lose both the principal mark and
// the user's choice; when `to` has a file the user chose, they lose the choice. What moved.
struct MovedAudioFiles {
  int64_t files = 0;
  bool demoted = false;  // `to` had a principal file
};
Result<MovedAudioFiles> move_song_audio_files(Connection& c, std::string_view from, std::string_view to);

struct LocalFileAvailability {
  std::string id;
  std::string ruta_local;
  bool esta_disponible = false;
};
// Every local file with its recorded availability, read in full.
Result<std::vector<LocalFileAvailability>> list_local_file_availability(Connection& c);
Result<void> set_local_file_available(Connection& c, std::string_view id, bool available);

// The principal local file of a live song and the loudness values stored for it.
struct PrincipalFile {
  std::string ruta_local;
  std::optional<double> fp_lufs;       // the best-ranked fingerprint loudness
  std::optional<double> cancion_lufs;  // the song's own
};
// None when the song is missing, deleted or has no principal file.
Result<std::optional<PrincipalFile>> principal_file_for_playback(Connection& c, std::string_view cancion_id);


// The two file flags of a song view, as select-list columns for the song `c`: whether it has an
// available principal file, and whether, having none, it has a file that is unavailable.
inline constexpr std::string_view HAS_LOCAL_FILE_COLUMN =
    "EXISTS (SELECT 1 FROM archivo_audio_local aal WHERE aal.cancion_id = c.id AND aal.es_principal = 1 "
    "AND aal.esta_disponible = 1) AS has_local_file";
inline constexpr std::string_view HAS_UNAVAILABLE_LOCAL_FILE_COLUMN =
    "(NOT EXISTS (SELECT 1 FROM archivo_audio_local aal WHERE aal.cancion_id = c.id AND aal.es_principal = 1 "
    "AND aal.esta_disponible = 1) AND EXISTS (SELECT 1 FROM archivo_audio_local aal WHERE aal.cancion_id = c.id "
    "AND aal.esta_disponible = 0)) AS has_unavailable_local_file";

// One file as the song's page lists it; the full path stays on the back end.
struct ArchivoLocalView {
  std::string id;
  std::string nombre;                  // the file name, "" when the path ends in none
  std::optional<std::string> carpeta;  // the folder directly holding it
  std::optional<std::string> formato;
  std::optional<int64_t> tamano_bytes;
  bool es_principal = false;
  bool esta_disponible = false;
  bool elegido_por_usuario = false;
};

// The file name and the name of its folder, read from a "/"-separated path.
struct PathNames {
  std::string nombre;
  std::optional<std::string> carpeta;
};
PathNames path_names(std::string_view ruta_local);
// Its two halves, as a file's row reads them.
std::string path_file_name(const std::string& ruta_local);
std::optional<std::string> path_folder_name(const std::string& ruta_local);

// The song's files: the principal one first, then available before unavailable, then oldest
// first, then by id.
Result<std::vector<ArchivoLocalView>> query_archivos_de_cancion(Connection& c, std::string_view cancion_id);

// Makes the file the song's only principal and only user-chosen file, in one statement.
Result<void> set_principal_audio_file(Connection& c, std::string_view cancion_id, std::string_view archivo_id);

}  // namespace marvolt::db

MV_RECORD(marvolt::db::ArchivoLocalView, id, nombre, carpeta, formato, tamano_bytes, es_principal, esta_disponible,
          elegido_por_usuario);
// The file and folder names both come from the path.
MV_ROW_EXPRESSIONS(marvolt::db::ArchivoLocalView, (nombre, "ruta_local AS nombre"), (carpeta, "ruta_local AS carpeta"));
MV_ROW_DECODED(marvolt::db::ArchivoLocalView, (nombre, marvolt::db::path_file_name),
               (carpeta, marvolt::db::path_folder_name));
MV_ROW(marvolt::db::CatalogEntry, cancion_id, duracion_segundos);
MV_ROW(marvolt::db::LocalFileAvailability, id, ruta_local, esta_disponible);
MV_ROW(marvolt::db::PrincipalFile, ruta_local, fp_lufs, cancion_lufs);
