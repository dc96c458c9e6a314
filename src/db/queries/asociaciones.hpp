// Dance-song associations: the user's personal ones (written here with their outbox entries),
// the lists of a song set and of the user's own sets, the two groups shown on a song's and a
// dance's page, and the dances reached through an artist's songs.
//
// Pages that show associations read the view `asociacion_visible` (or, for the collapsed group
// of uninstalled sets, `asociacion_no_instalada`); writes and the set lists use the table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/connection.hpp"
#include "db/outbox.hpp"
#include "db/queries/catalogo.hpp"
#include "db/row_reader.hpp"

namespace marvolt::db {

// One association row as read, returned and queued for sync.
struct AsociacionDanzaCancion {
  std::string id;
  std::string danza_id;
  std::string cancion_id;
  std::string origen_tipo;
  std::optional<std::string> origen_elenco_id;
  std::optional<std::string> origen_usuario_id;
  int32_t contador_social = 0;
  std::optional<std::string> coleccion_referencia;
  std::optional<std::string> notas_asociacion;
  std::optional<std::string> musica_propuesta_por;
  std::string created_at;
  std::string updated_at;
};

inline constexpr const char* kDuplicateAssociation = "This danza-cancion association already exists for this user";

// The association row by id, deleted or not.
Result<std::optional<AsociacionDanzaCancion>> find_asociacion(Connection& c, std::string_view id);

// Creates the user's personal association of the dance and song, anchored in `elenco_id` when
// given, and queues it. A personal association of the same dance, song and user that a sync
// left soft-deleted is brought back under its id instead; a live one is refused with
// Validation. Runs on the caller's transaction.
Result<AsociacionDanzaCancion> create_personal_asociacion(Connection& c, std::string_view danza_id,
                                                         std::string_view cancion_id, std::string_view usuario_id,
                                                         const std::optional<std::string>& elenco_id,
                                                         const std::optional<std::string>& notas,
                                                         const std::string& now);

// Deletes the row outright (personal associations are not soft-deleted).
Result<void> delete_asociacion(Connection& c, std::string_view id);

// Sets the note of the user's personal association; false when no such row exists.
Result<bool> update_asociacion_notas(Connection& c, std::string_view id, std::string_view usuario_id,
                                     const std::optional<std::string>& notas, const std::string& now);

// Queues a personal association; other origins are not the user's to sync.
Result<void> enqueue_asociacion(Connection& c, const AsociacionDanzaCancion& a, SyncOperation op);

// ---- lists of song sets --------------------------------------------------------------------------------

struct AsociacionListItem {
  std::string id;
  std::string danza_id;
  std::string danza_nombre;
  std::vector<LineaVivenciaItem> danza_vivencias;
  std::string cancion_id;
  std::string cancion_titulo;
  std::optional<std::string> artista_nombre;  // the first principal artist by credit order
  std::optional<double> duracion_segundos;
  std::optional<std::string> notas_asociacion;
  std::optional<std::string> origen_elenco_id;
  std::optional<std::string> origen_elenco_nombre;
  std::string created_at;
};

// The live associations whose origin is the set, of any type and owner, newest first.
Result<std::vector<AsociacionListItem>> query_asociaciones_by_elenco(Connection& c, std::string_view elenco_id);
// The live associations anchored in the user's live own sets, newest first; those of the root
// set carry no set name.
Result<std::vector<AsociacionListItem>> query_asociaciones_raiz(Connection& c, std::string_view usuario_id,
                                                                std::string_view root_elenco_id);

// ---- the pages of a song and of a dance --------------------------------------------------------------

enum class AssociationScope { Visible, NotInstalled };

// A dance reached through an association, with that association's origin.
struct DerivedDanzaView {
  std::string association_id;
  std::string danza_id;
  std::string danza_nombre;
  std::vector<std::string> lineas_vivencia;
  std::vector<std::string> niveles;
  std::vector<std::string> fases_curva;
  std::vector<std::string> agrupaciones;
  std::string origen_tipo;
  std::optional<ElencoRef> origen_elenco;
  std::optional<std::string> origen_usuario_id;
  int32_t contador_social = 0;
};

// A song associated with a dance, as the dance's page lists it.
struct AsociacionView {
  std::string id;
  std::string cancion_id;
  std::string cancion_titulo;
  std::string artista_display;  // principal and featured artists in credit order
  std::optional<std::string> album;
  std::optional<double> duracion_segundos;
  std::string origen_tipo;
  std::optional<ElencoRef> origen_elenco;
  std::optional<std::string> origen_usuario_id;
  int32_t contador_social = 0;
  std::optional<std::string> coleccion_referencia;
  std::optional<std::string> notas_asociacion;
  std::optional<std::string> musica_propuesta_por;
  bool has_local_file = false;
  bool has_unavailable_local_file = false;
  std::optional<std::string> uri_spotify;
  std::optional<std::string> uri_apple_music;
  std::optional<std::string> uri_tidal;
};

// Official first, then by the origin set's label (unlabelled last), the social count (higher
// first) and the dance's name.
Result<std::vector<DerivedDanzaView>> query_cancion_associations(Connection& c, std::string_view cancion_id,
                                                                 std::string_view idioma, AssociationScope scope,
                                                                 const std::optional<std::vector<std::string>>& elenco_ids);
// The same order, then the song's title.
Result<std::vector<AsociacionView>> query_danza_associations(Connection& c, std::string_view danza_id,
                                                             AssociationScope scope,
                                                             const std::optional<std::vector<std::string>>& elenco_ids);

// Each visible dance reached through a visible association with a song crediting the artist,
// once, with its best association; by the dance's name.
Result<std::vector<DerivedDanzaView>> query_artista_derived_danzas(
    Connection& c, std::string_view artista_id, const std::optional<std::vector<std::string>>& elenco_ids);

}  // namespace marvolt::db

MV_RECORD(marvolt::db::AsociacionDanzaCancion, id, danza_id, cancion_id, origen_tipo, origen_elenco_id,
          origen_usuario_id, contador_social, coleccion_referencia, notas_asociacion, musica_propuesta_por, created_at,
          updated_at);
MV_RECORD(marvolt::db::AsociacionListItem, id, danza_id, danza_nombre, danza_vivencias, cancion_id, cancion_titulo,
          artista_nombre, duracion_segundos, notas_asociacion, origen_elenco_id, origen_elenco_nombre, created_at);
// The set lists read every field but the dance's lines, which come from a statement of their own.
MV_ROW(marvolt::db::AsociacionListItem, id, danza_id, danza_nombre, cancion_id, cancion_titulo, artista_nombre,
       duracion_segundos, notas_asociacion, origen_elenco_id, origen_elenco_nombre, created_at);
MV_RECORD(marvolt::db::DerivedDanzaView, association_id, danza_id, danza_nombre, lineas_vivencia, niveles,
          fases_curva, agrupaciones, origen_tipo, origen_elenco, origen_usuario_id, contador_social);
// The association's own columns with its origin set; the classification lists come afterwards.
MV_ROW(marvolt::db::DerivedDanzaView, association_id, danza_id, danza_nombre, origen_tipo, origen_elenco,
       origen_usuario_id, contador_social);
MV_RECORD(marvolt::db::AsociacionView, id, cancion_id, cancion_titulo, artista_display, album, duracion_segundos,
          origen_tipo, origen_elenco, origen_usuario_id, contador_social, coleccion_referencia, notas_asociacion,
          musica_propuesta_por, has_local_file, has_unavailable_local_file, uri_spotify, uri_apple_music, uri_tidal);
