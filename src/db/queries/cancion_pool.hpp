// The local rows of a song pool add: identity lookups that work without the server, the
// provisional song, the user's pool row, the file and fingerprint rows, the server's song
// records with their local upsert, album covers known by address, and a session item at a
// position.
//
// None of these writes is recorded in the outbox except the session item: the server learns
// of a pool add from the resolve request, and of a provisional song from its reconciliation.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/connection.hpp"

namespace marvolt::db {

// The seeded artist that stands for a song without one.
inline constexpr std::string_view PLACEHOLDER_ARTISTA_ID = "00000000-0000-0000-0000-000000000001";

// The description of an added song, as sent to the server and handed to the row writers.
struct ResolveRequest {
  std::optional<double> duration_sec;
  std::optional<uint64_t> file_size_bytes;
  std::string client_provisional_id;
  std::optional<std::string> title;
  std::optional<std::string> artist;
  std::optional<std::string> fingerprint;
  std::optional<std::string> isrc;
  std::optional<std::string> spotify_uri;
  std::optional<std::string> apple_music_url;
  std::optional<std::string> album;
  std::optional<std::string> cover_url;
  std::optional<std::string> path_relative;
  bool file_managed_by_app = false;
  std::string source;
};

// ---- server records ---------------------------------------------------------------------------

struct WireArtista {
  std::string id;
  std::optional<std::string> code;
  std::string nombre;
  std::string nombre_normalizado;
  std::optional<std::string> uri_spotify;
  std::optional<std::string> uri_apple_music;
  std::optional<std::string> musicbrainz_id;
  std::string fuente;
};

struct WireArtistaLink {
  std::string rol;
  int64_t orden = 0;
  WireArtista artista;
};

struct WirePortada {
  std::string id;
  std::optional<std::string> album;
  std::optional<std::string> imagen_url;
  std::string fuente;
};

struct WireCancion {
  std::optional<std::string> uri_spotify;
  std::optional<std::string> uri_apple_music;
  std::optional<std::string> isrc;
  std::vector<WireArtistaLink> artistas;
  std::optional<WirePortada> portada_album;
  std::optional<double> bpm;
  std::optional<double> energia;
  std::optional<double> densidad;
  std::optional<std::string> waveform_data;

  bool has_complete_analysis() const { return bpm && energia && densidad && waveform_data; }
};

// The stored source of an artist or a cover the server describes: the values the tables accept
// pass, anything else becomes "desconocido" or "placeholder".
std::string artista_fuente(std::string_view received);
std::string portada_fuente(std::string_view received);

// ---- identity lookups --------------------------------------------------------------------------

// The live song with the ISRC.
Result<std::optional<std::string>> find_live_cancion_by_isrc(Connection& c, std::string_view isrc);

// A live song carrying one of the fingerprints.
Result<std::optional<std::string>> find_cancion_by_fingerprints(Connection& c,
                                                                const std::vector<std::string>& fingerprints);

// The first of the live songs whose duration lies in [low, high] seconds, oldest first, whose
// title `title_matches` and one of whose credited artists' names `name_matches`; a song's
// credits are read only when its title matches, and the songs after the answer not at all.
using CancionTextMatch = std::function<bool(const std::string& text)>;
Result<std::optional<std::string>> find_cancion_credit_in_duration(Connection& c, double low, double high,
                                                                   const CancionTextMatch& title_matches,
                                                                   const CancionTextMatch& name_matches);

// Another live song with the ISRC.
Result<std::optional<std::string>> find_other_cancion_by_isrc(Connection& c, std::string_view isrc,
                                                              std::string_view excluded_id);

// A live artist with this normalised name.
Result<std::optional<std::string>> find_live_artista_by_normalized_name(Connection& c, std::string_view key);

// The song the user already has in the pool from this available file.
Result<std::optional<std::string>> find_pooled_cancion_by_file(Connection& c, std::string_view usuario_id,
                                                               std::string_view ruta_local);

// The recorded paths of the files of every song with this fingerprint, oldest first.
Result<std::vector<std::string>> file_paths_with_fingerprint(Connection& c, std::string_view fingerprint);

// ---- the add's rows ------------------------------------------------------------------------------

// The song row of a song the server could not name: pending reconciliation, its own id as
// provisional id.
Result<void> insert_provisional_cancion(Connection& c, std::string_view id, const ResolveRequest& req,
                                        std::string_view now);

// An artist first named by a file's tags.
Result<void> insert_id3_artista(Connection& c, std::string_view id, std::string_view nombre,
                                std::string_view nombre_normalizado, std::string_view now);

// A credit of the song; one that exists already is kept.
Result<void> insert_cancion_credit(Connection& c, std::string_view cancion_id, std::string_view artista_id,
                                   std::string_view rol, int64_t orden);

struct UsuarioCancionChange {
  bool created = false;
  bool resurrected = false;
};

// The user's pool row: inserted, revived, or completed with the file data it lacked.
Result<UsuarioCancionChange> upsert_usuario_cancion(Connection& c, std::string_view usuario_id,
                                                    std::string_view cancion_id, const ResolveRequest& req,
                                                    std::string_view now);

// The device's file row; the song's first file is its principal one. A path already
// registered is kept as it is.
Result<void> insert_archivo_audio_local(Connection& c, std::string_view cancion_id, std::string_view absolute_path,
                                        std::optional<uint64_t> size, std::string_view now);

Result<void> insert_cancion_fingerprint(Connection& c, std::string_view cancion_id, std::string_view fingerprint,
                                        std::string_view now);

// The song the server named: created with its credits and cover, or, when it exists, revived
// and completed with the external references it lacks.
Result<void> upsert_server_cancion(Connection& c, std::string_view id, const WireCancion& wire,
                                   const ResolveRequest& req, std::string_view now);

Result<void> upsert_server_portada(Connection& c, std::string_view cancion_id, const WirePortada& portada,
                                   std::string_view now);

// The server's analysis, where the live song has none.
Result<void> persist_server_analysis(Connection& c, std::string_view cancion_id, std::optional<double> bpm,
                                     std::optional<double> energia, std::optional<double> densidad,
                                     const std::optional<std::string>& waveform_base64);

// ---- covers by address ---------------------------------------------------------------------------

// The live artist-less cover of the album with this address; else one of the album still
// without an address, which receives it; else a new one.
Result<std::string> upsert_portada_album_url(Connection& c, std::string_view album, std::string_view url,
                                             std::string_view now);

// Gives a song without a cover the cover of the request's album and address, when both are set.
Result<void> link_cover_url(Connection& c, std::string_view cancion_id, const ResolveRequest& req,
                            std::string_view now);

// ---- what an added file's analysis tells -----------------------------------------------------------

struct EnrichmentValues {
  std::optional<std::string> titulo;
  std::optional<std::string> album;
  std::optional<std::string> portada_album_id;
  std::optional<double> bpm;
  std::optional<double> energia;
  std::optional<double> densidad;
  std::optional<double> lufs;
  std::optional<std::string> fingerprint;
  std::optional<Blob> waveform;  // none keeps the stored one
  std::optional<double> duracion_segundos;
  std::optional<std::string> artista_id;
};

// Fills the live song's measures where they are NULL ('analisis_local'), replaces its waveform
// when one is given, records the loudness on the fingerprint row of the measured encoding, and
// links the artist.
Result<void> write_enrichment_results(Connection& c, std::string_view cancion_id, const EnrichmentValues& v,
                                      std::string_view now);

// Whether the song has a cover; none when it does not exist.
Result<std::optional<bool>> cancion_has_portada(Connection& c, std::string_view cancion_id);

// The song's first credited artist.
Result<std::optional<std::string>> first_artista_of_cancion(Connection& c, std::string_view cancion_id);

// Gives the live song the album, when one is given, and the cover where it has none.
Result<void> fill_cancion_album_and_portada(Connection& c, std::string_view cancion_id,
                                            const std::optional<std::string>& album,
                                            const std::optional<std::string>& portada_album_id, std::string_view now);

// ---- what the outside services tell -------------------------------------------------------------------

// The fill-only update of the live song's outside ids; updated_at is set whatever else changes.
Result<void> update_cancion_external_ids(Connection& c, std::string_view cancion_id,
                                         const std::optional<std::string>& musicbrainz_recording_id,
                                         const std::optional<std::string>& isrc,
                                         const std::optional<std::string>& uri_spotify,
                                         const std::optional<std::string>& uri_apple_music, std::string_view now);

// Gives the song the cover where it has none.
Result<void> fill_cancion_portada(Connection& c, std::string_view cancion_id, std::string_view portada_album_id,
                                  std::string_view now);

// Gives the song the title, when one is given.
Result<void> fill_cancion_titulo(Connection& c, std::string_view cancion_id, const std::optional<std::string>& titulo,
                                 std::string_view now);

// Gives the artist its MusicBrainz id where it has none.
Result<void> fill_artista_musicbrainz_id(Connection& c, std::string_view artista_id, std::string_view musicbrainz_id,
                                         std::string_view now);

// The artist as the song's principal one at the first place; an existing credit is kept.
Result<void> insert_principal_credit(Connection& c, std::string_view cancion_id, std::string_view artista_id);

Result<void> delete_cancion_credit(Connection& c, std::string_view cancion_id, std::string_view artista_id);

// ---- session item --------------------------------------------------------------------------------

// Inserts a song-only item at the position, moving the live items from there on one place
// down, and queues the new item ('crear') and each moved one ('actualizar'). When an item to
// move sits at the top of the position range, the live items are placed 0 … n anew in their
// order instead, the new one before the first that was at the position or after it.
Result<std::string> insert_item_sesion_at_position(Connection& c, std::string_view sesion_id, int32_t posicion,
                                                   std::string_view cancion_id, std::string_view now);

}  // namespace marvolt::db

MV_RECORD_CAMEL(marvolt::db::WireArtista, id, code, nombre, nombre_normalizado, uri_spotify, uri_apple_music,
                musicbrainz_id, fuente);
MV_RECORD(marvolt::db::WireArtistaLink, rol, orden, artista);
MV_RECORD_CAMEL(marvolt::db::WirePortada, id, album, imagen_url, fuente);
// Every member may be left off, also at the end of the array form; a null `artistas` is refused.
MV_RECORD_CAMEL(marvolt::db::WireCancion, (uri_spotify, kDefault), (uri_apple_music, kDefault), (isrc, kDefault),
                (artistas, kDefault), (portada_album, kDefault), (bpm, kDefault), (energia, kDefault),
                (densidad, kDefault), (waveform_data, kDefault));
