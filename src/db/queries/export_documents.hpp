// What the export files are made from: a session's items, groups and codes as the exchange file
// and the sheet describe them, a song set's dances and songs, the sessions a bulk package
// holds, the songs left without a local file, a session's playlist tracks and its songs as
// streaming links.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/connection.hpp"
#include "db/queries/sesion_summary.hpp"

namespace marvolt::db {

// ---- one session ---------------------------------------------------------------------------

// The live items of the session in position order; a deleted dance or song still gives its
// name.
Result<std::vector<BiodanzaExportItem>> list_sesion_export_items(Connection& c, std::string_view sesion_id);

// The names of the session's groups, or the id of a group not known here.
Result<std::vector<std::string>> list_sesion_group_names(Connection& c, std::string_view sesion_id);

struct LineaNivelCodes {
  std::optional<std::string> linea_vivencial;
  std::optional<std::string> nivel;
};

// The codes of the line and of the level with these ids; none for an id that names none.
Result<LineaNivelCodes> find_linea_and_nivel_codes(Connection& c, const std::optional<int32_t>& linea_vivencial_id,
                                                   const std::optional<int32_t>& nivel_id);

// ---- one song set --------------------------------------------------------------------------

struct ElencoExportDanza {
  std::string nombre;
  std::optional<std::string> alias;
  std::optional<std::string> resumen;
  std::optional<std::string> categoria_nombre;  // Spanish names (else codes), joined with ", "
};

struct ElencoExportCancion {
  std::string titulo;
  std::optional<std::string> artista_nombre;
  std::optional<std::string> fingerprint;
  std::optional<double> duracion_segundos;
};

// The set's live dances by name and live songs by title.
Result<std::vector<ElencoExportDanza>> list_elenco_export_danzas(Connection& c, std::string_view elenco_id);
Result<std::vector<ElencoExportCancion>> list_elenco_export_canciones(Connection& c, std::string_view elenco_id);

// ---- the bulk packages ---------------------------------------------------------------------

// Every live session of the store by title, when a `usuario` row with the id exists; else none.
Result<std::vector<std::string>> list_sesion_ids_for_user(Connection& c, std::string_view usuario_id);

// The user's own live sessions (those with a `sesion_autor` row for the user) by title.
Result<std::vector<std::string>> list_authored_sesion_ids(Connection& c, std::string_view usuario_id);

// The live sessions filed in the collection or in one of its live direct subcollections, each
// once, by id.
Result<std::vector<std::string>> list_coleccion_sesion_ids(Connection& c, std::string_view coleccion_id);

struct UnmatchedSong {
  std::string sesion_titulo;
  std::string cancion_titulo;
  std::optional<std::string> artistas;
};

// One row per live item with music whose song has no local file, in item order.
Result<std::vector<UnmatchedSong>> query_unmatched_songs(Connection& c, std::string_view sesion_id);

// ---- playlists and links -------------------------------------------------------------------

struct M3uTrack {
  std::string ruta_local;  // the song's principal file, else an available one, else the oldest
  std::string titulo;
  std::string artistas;  // "" when the song has no principal or featured artist
  double duracion_segundos = 0;
};

// A stored length as seconds: NULL or a value that is not a number counts as no length (0).
double seconds_or_zero(const Value& stored);

// The session's playable tracks: live items with music whose song has at least one local
// file, in item order.
Result<std::vector<M3uTrack>> list_m3u_tracks(Connection& c, std::string_view sesion_id);

// The title of the live session.
Result<std::optional<std::string>> find_live_sesion_titulo(Connection& c, std::string_view sesion_id);

struct SesionLinkItem {
  int64_t posicion = 0;
  std::optional<std::string> cancion_id;
  std::optional<std::string> titulo;
  std::optional<std::string> uri_spotify;
  bool sin_musica = false;
};

// The live items of the session in position order, with their song's title and Spotify link.
Result<std::vector<SesionLinkItem>> list_sesion_link_items(Connection& c, std::string_view sesion_id);

}  // namespace marvolt::db

MV_RECORD(marvolt::db::ElencoExportDanza, nombre, alias, resumen, categoria_nombre);
MV_RECORD(marvolt::db::ElencoExportCancion, titulo, artista_nombre, fingerprint, duracion_segundos);
MV_RECORD(marvolt::db::UnmatchedSong, sesion_titulo, cancion_titulo, artistas);
MV_ROW(marvolt::db::M3uTrack, ruta_local, titulo, artistas, duracion_segundos);
MV_ROW_DECODED(marvolt::db::M3uTrack, (duracion_segundos, marvolt::db::seconds_or_zero));
MV_ROW(marvolt::db::LineaNivelCodes, linea_vivencial, nivel);
MV_ROW(marvolt::db::SesionLinkItem, posicion, cancion_id, titulo, uri_spotify, sin_musica);
