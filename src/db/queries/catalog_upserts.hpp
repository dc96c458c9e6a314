// The catalogue apply's writes of published rows: artists, covers, song sets, dances with their
// links and sources, songs with their artists and fingerprints, song-set links and folders,
// bundles, associations and translations. Each record holds the bound values of one row in
// the statement's column order; its texts are views of the caller's values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "db/connection.hpp"

namespace marvolt::db {

using OptionalText = std::optional<std::string_view>;

// ---- artists, covers, song sets -------------------------------------------------------------

struct CatalogArtistaValues {
  std::string_view id, nombre, nombre_normalizado, code;
  OptionalText foto_url;
  std::string_view fuente;
  OptionalText musicbrainz_id;
  bool es_desconocido = false;
  std::string_view created_at, updated_at;
  int32_t sync_version = 0;
  bool eliminado = false;
  OptionalText eliminado_at;
};
Result<void> upsert_catalog_artista(Connection& c, const CatalogArtistaValues& v);

struct CatalogPortadaValues {
  std::string_view id;
  OptionalText album, artista_id, imagen_url;
  std::string_view fuente, created_at, updated_at;
  int32_t sync_version = 0;
  bool eliminado = false;
  OptionalText eliminado_at;
};
Result<void> upsert_catalog_portada(Connection& c, const CatalogPortadaValues& v);

struct CatalogElencoValues {
  std::string_view id, nombre, tipo;
  OptionalText etiqueta;
  bool is_installed = false;
  std::string_view created_at, updated_at;
};
// An installable bundle's set: written uninstalled, and its install state kept on update.
Result<void> upsert_catalog_bundle_elenco(Connection& c, const CatalogElencoValues& v);
// An official set, install state included.
Result<void> upsert_catalog_official_elenco(Connection& c, const CatalogElencoValues& v);
// Whether the user has the set installed.
Result<bool> catalog_elenco_installed_by(Connection& c, std::string_view usuario_id, std::string_view elenco_id);
// The official set a dance's source names, created with both stamps at `updated_at`.
Result<void> upsert_fuente_elenco(Connection& c, std::string_view id, std::string_view nombre, OptionalText etiqueta,
                                  std::string_view updated_at);

// ---- dances ---------------------------------------------------------------------------------

struct CatalogDanzaValues {
  std::string_view id, nombre;
  OptionalText alias, resumen;
  std::string_view code;
  OptionalText extension_aplicacion;
  bool es_oficial = false;
  OptionalText creado_por_usuario_id;
  bool is_canonical = false;
  OptionalText primera_fuente_elenco_id;
  std::string_view created_at, updated_at;
  int32_t sync_version = 0;
  bool eliminado = false;
  OptionalText eliminado_at;
};
// The whole row, every column as given, written over a stored row of the id in place (its row
// number and full-text entry follow). Another live dance holding the code is deleted first.
Result<void> upsert_catalog_danza(Connection& c, const CatalogDanzaValues& v);

// The dance's link tables to one enumeration.
enum class DanzaLinkTable { Categoria, LineaVivencia, Nivel, FaseCurva, Agrupacion };

Result<void> clear_danza_link_rows(Connection& c, DanzaLinkTable table, std::string_view danza_id);
// A link of every table but LineaVivencia, which has its own.
Result<void> insert_danza_link(Connection& c, DanzaLinkTable table, std::string_view danza_id, int32_t value_id);
Result<void> insert_danza_linea_vivencia(Connection& c, std::string_view danza_id, int32_t linea_vivencia_id,
                                         bool es_principal);

Result<void> replace_danza_contenido_fuente(Connection& c, std::string_view id, std::string_view danza_id,
                                            std::string_view elenco_id, std::string_view created_at,
                                            std::string_view updated_at, int32_t sync_version);
Result<void> clear_contenido_bloques(Connection& c, std::string_view contenido_fuente_id);
// A block under a new id, both stamps at `stamp`.
Result<void> insert_contenido_bloque(Connection& c, std::string_view id, std::string_view contenido_fuente_id,
                                     std::string_view clave, std::string_view contenido, int32_t orden,
                                     std::string_view stamp);

// ---- songs ----------------------------------------------------------------------------------

struct CatalogCancionValues {
  std::string_view id, titulo, code;
  OptionalText album;
  std::optional<int32_t> album_anio;
  const std::optional<std::string>& essentia_data;
  const std::optional<Blob>& waveform_data;
  std::optional<double> duracion_segundos;
  OptionalText duracion_origen, fingerprint_chromaprint, portada_album_id, uri_spotify, uri_apple_music, uri_tidal,
      isrc, musicbrainz_recording_id;
  std::optional<double> bpm;
  OptionalText bpm_origen;
  std::optional<double> energia;
  OptionalText energia_origen;
  std::optional<double> densidad;
  OptionalText densidad_origen;
  std::optional<double> lufs;
  OptionalText lufs_origen;
  std::string_view created_at, updated_at;
  int32_t sync_version = 0;
  bool eliminado = false;
  OptionalText eliminado_at;
};
// Inserts or updates the song; a waveform already stored is kept.
Result<void> upsert_catalog_cancion(Connection& c, const CatalogCancionValues& v);

// One artist credited on a catalogue song.
struct CatalogCreditValues {
  std::string_view artista_id, rol;
  int32_t orden = 0;
};
// Makes the song's credits these: the stored ones are deleted and these inserted (a credit
// given twice fails), unless the stored ones already are these and the song's joined artist
// names agree with them. Writing the same rows again would change none of them, yet each
// delete and insert rewrites the song's joined names and its search entry.
Result<void> replace_cancion_artistas(Connection& c, std::string_view cancion_id,
                                      const std::vector<CatalogCreditValues>& credits);
Result<void> clear_cancion_fingerprints(Connection& c, std::string_view cancion_id);

struct CatalogFingerprintValues {
  std::string_view id, cancion_id, fingerprint;
  std::optional<double> duracion_segundos;
  OptionalText fuente_elenco_id;
  std::optional<double> lufs;
  OptionalText lufs_origen;
  std::string_view created_at;
};
Result<void> insert_cancion_fingerprint(Connection& c, const CatalogFingerprintValues& v);

// ---- song-set links, folders, bundles -------------------------------------------------------

// The ids of the installed, not uninstalled song sets.
Result<std::vector<std::string>> installed_elenco_ids(Connection& c);
// Links the song to the set unless it is there; nothing is queued.
Result<void> insert_elenco_cancion_row(Connection& c, std::string_view elenco_id, std::string_view cancion_id);

Result<void> insert_elenco_carpeta(Connection& c, std::string_view id, std::string_view elenco_id, int64_t orden,
                                   std::optional<int64_t> numero, std::string_view nombre, OptionalText nombre_original);
Result<void> insert_elenco_carpeta_cancion(Connection& c, std::string_view carpeta_id, int64_t orden,
                                           std::string_view cancion_id, std::optional<int64_t> numero,
                                           OptionalText nota);

Result<void> upsert_catalog_bundle(Connection& c, std::string_view elenco_id, int64_t catalog_version,
                                   std::string_view tipo, std::string_view bundle_json, std::string_view downloaded_at);

// ---- associations, translations -------------------------------------------------------------

struct CatalogAsociacionValues {
  std::string_view id, danza_id, cancion_id, origen_tipo;
  OptionalText origen_elenco_id, origen_usuario_id;
  int32_t contador_social = 0;
  OptionalText coleccion_referencia, notas_asociacion, musica_propuesta_por;
  std::string_view created_at, updated_at;
  int32_t sync_version = 0;
};
// Whether the table holds no association at all, so that no stored row can collide with one
// the apply writes.
Result<bool> asociaciones_table_empty(Connection& c);
// Written live, replacing every row it collides with (on its id or on either unique pair).
// `into_empty_table`: the table held no row when the apply began writing associations; the row
// is then inserted plainly, which needs no statement journal, and replaces only when it meets a
// row written earlier in the same apply.
Result<void> replace_catalog_asociacion(Connection& c, const CatalogAsociacionValues& v, bool into_empty_table);

// A translation written over the stored one of its dance and language, in place.
Result<void> upsert_danza_traduccion(Connection& c, std::string_view danza_id, std::string_view idioma,
                                     std::string_view nombre, OptionalText alias, OptionalText resumen);
// The block of the source under the key, if any.
Result<std::optional<std::string>> find_contenido_bloque(Connection& c, std::string_view contenido_fuente_id,
                                                         std::string_view clave);
// A block's translation written over the stored one of its block and language, in place.
Result<void> upsert_bloque_traduccion(Connection& c, std::string_view contenido_bloque_id, std::string_view idioma,
                                      std::string_view contenido);
Result<void> replace_enum_traduccion(Connection& c, std::string_view tabla, int32_t id_enum, std::string_view idioma,
                                     std::string_view nombre);

}  // namespace marvolt::db
