// Songs as the catalogue shows them: the song record, its view with credits, song sets, file
// flags and vivencia codes, the song list with its filter, and one song by id.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/connection.hpp"
#include "db/queries/catalogo.hpp"
#include "db/row_reader.hpp"

namespace marvolt::db {

// The song row as shown. The fields from `primer_usuario_id` on are bookkeeping the views
// never expose: they keep their fixed values whatever the table holds.
struct Cancion {
  std::string id;
  std::optional<std::string> code;
  std::string titulo;
  std::optional<std::string> album;
  std::optional<int32_t> album_anio;
  std::optional<double> duracion_segundos;
  std::optional<std::string> duracion_origen;
  std::optional<std::string> fingerprint_chromaprint;
  std::optional<std::string> portada_album_id;
  std::optional<std::string> uri_spotify;
  std::optional<std::string> uri_apple_music;
  std::optional<std::string> uri_tidal;
  std::optional<std::string> isrc;
  std::optional<std::string> musicbrainz_recording_id;
  std::optional<double> bpm;
  std::optional<std::string> bpm_origen;
  std::optional<double> energia;
  std::optional<std::string> energia_origen;
  std::optional<double> densidad;
  std::optional<std::string> densidad_origen;
  std::optional<double> lufs;
  std::optional<std::string> lufs_origen;
  std::optional<Blob> waveform_data;
  std::vector<std::string> generos_musicales;
  std::optional<std::string> primer_usuario_id;
  std::optional<std::string> acoustid_attempted_at;
  std::optional<std::string> acoustid_no_match_at;
  bool acoustid_pending = false;
  int32_t acoustid_attempts = 0;
  bool pending_reconciliation = false;
  std::optional<std::string> client_provisional_id;
  std::string created_at;
  std::string updated_at;
};

// One artist credited on a song.
struct CancionArtistaRef {
  std::string id;
  std::optional<std::string> code;
  std::string nombre;
  std::string rol;
  int64_t orden = 0;  // as the server resolves a song's credits: any 64-bit order
};

struct CancionView {
  Cancion cancion;
  std::vector<CancionArtistaRef> artistas;  // principal, then feat, then composers; each by `orden`
  std::string artista_display;
  std::vector<ElencoRef> elencos;
  bool has_local_file = false;
  bool has_unavailable_local_file = false;
  bool has_fingerprint = false;
  std::vector<std::string> vivencia_codes;
};

struct CancionFilter {
  std::optional<std::string> artista_id;
  std::optional<std::vector<std::string>> elenco_ids;
  std::optional<std::string> texto_busqueda;
  std::optional<int64_t> limit;
  std::optional<int64_t> offset;
  std::optional<std::string> pool_usuario_id;
};

// The genres as stored: a JSON array of texts; anything else, or null, reads as none.
std::vector<std::string> read_generos_musicales(const std::optional<std::string>& stored);

// The artist line: principal names joined by ", ", then " feat. " and the featured names.
std::string join_principal_artist_names(const std::vector<CancionArtistaRef>& artistas);

// Completes song rows into views, with a few statements for all of them together. `user_id`
// is the user whose pool lets a song in no installed set show the user's root set.
Result<std::vector<CancionView>> build_cancion_views(Connection& c, std::vector<Cancion> canciones,
                                                     const std::optional<std::string>& user_id);

// The visible songs matching the filter, by title.
Result<std::vector<CancionView>> query_canciones(Connection& c, const CancionFilter& filter);

// One live song; with `detail` also its waveform and the loudness of its latest fingerprint.
// NotFound "Cancion not found: {}".
Result<CancionView> load_cancion_view(Connection& c, std::string_view id, bool detail,
                                      const std::optional<std::string>& user_id);

// The songs with at least one available local file, each once, in the database's order.
Result<std::vector<std::string>> canciones_with_available_file(Connection& c);

struct ArchivoDisponibilidad {
  std::string cancion_id;
  bool esta_disponible = false;
};
// The song of a local file and whether the file is available; none for an unknown file.
Result<std::optional<ArchivoDisponibilidad>> find_archivo_disponibilidad(Connection& c, std::string_view archivo_id);

// The waveform as stored: raw bytes, or a JSON array of 0…255 held as text (null when such a
// text does not read as one).
std::optional<Blob> decode_waveform(const Blob& stored);

}  // namespace marvolt::db

MV_RECORD(marvolt::db::Cancion, id, code, titulo, album, album_anio, duracion_segundos, duracion_origen,
          fingerprint_chromaprint, portada_album_id, uri_spotify, uri_apple_music, uri_tidal, isrc,
          musicbrainz_recording_id, bpm, bpm_origen, energia, energia_origen, densidad, densidad_origen, lufs,
          lufs_origen, waveform_data, generos_musicales, primer_usuario_id, acoustid_attempted_at,
          acoustid_no_match_at, acoustid_pending, acoustid_attempts, pending_reconciliation, client_provisional_id,
          created_at, updated_at);
// The song views read every column but the waveform, which only the detail reads, and the
// bookkeeping they never expose.
MV_ROW(marvolt::db::Cancion, id, code, titulo, album, album_anio, duracion_segundos, duracion_origen,
       fingerprint_chromaprint, portada_album_id, uri_spotify, uri_apple_music, uri_tidal, isrc,
       musicbrainz_recording_id, bpm, bpm_origen, energia, energia_origen, densidad, densidad_origen, lufs,
       lufs_origen, generos_musicales, created_at, updated_at);
MV_ROW_DECODED(marvolt::db::Cancion, (generos_musicales, marvolt::db::read_generos_musicales));

namespace marvolt::db {
// The select list of song views (alias `c`).
inline constexpr std::string_view CANCION_COLUMNS = column_list<Cancion, "c">();
}  // namespace marvolt::db

MV_RECORD(marvolt::db::CancionArtistaRef, id, code, nombre, rol, orden);
MV_ROW(marvolt::db::ArchivoDisponibilidad, cancion_id, esta_disponible);
MV_RECORD(marvolt::db::CancionView, cancion, artistas, artista_display, elencos, has_local_file,
          has_unavailable_local_file, has_fingerprint, vivencia_codes);
MV_RECORD(marvolt::db::CancionFilter, artista_id, elenco_ids, texto_busqueda, limit, offset, pool_usuario_id);
