// The records of the signed catalogue document, in the declared field order that the array
// form of each record follows. Booleans and lists with a default may be left off the end of
// an array form; the other fields may not (see payload_reader.hpp).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"

namespace marvolt::catalog_sync {

// Each link row repeats danza_id although it sits inside a PayloadDanza, and the types do not tie
// the two ids together. In its field table es_principal is not marked kDefault, so an array form
// has to carry all three values.
struct PayloadDanzaLineaVivencia {
  std::string danza_id;
  int32_t linea_vivencia_id = 0;
  bool es_principal = false;
};

struct PayloadDanzaNivel {
  std::string danza_id;
  int32_t nivel_id = 0;
};

struct PayloadDanzaFaseCurva {
  std::string danza_id;
  int32_t fase_curva_id = 0;
};

struct PayloadDanzaAgrupacion {
  std::string danza_id;
  int32_t agrupacion_id = 0;
};

// The elenco as it is embedded in a content source. It has fewer fields than PayloadElenco: no
// tipo, no is_installed and no times.
struct PayloadDanzaContenidoFuenteElenco {
  std::string id;
  std::string nombre;
  std::optional<std::string> etiqueta;
};

// A block has no id of its own. It is told apart by clave within its source, which is how
// PayloadContenidoBloqueTraduccion refers to it.
struct PayloadDanzaContenidoBloque {
  std::string clave;
  std::string contenido;
  int32_t orden = 0;
};

struct PayloadDanzaContenidoFuente {
  std::string id;
  std::string danza_id;
  std::string elenco_id;
  int32_t sync_version = 0;
  std::string created_at;
  std::string updated_at;
  // Can be empty while elenco_id above is still set, so code that needs the id should take it from
  // there.
  std::optional<PayloadDanzaContenidoFuenteElenco> elenco;
  std::vector<PayloadDanzaContenidoBloque> bloques;
};

// The links to other lists are nested here instead of being sent as lists of their own. Member
// order matters as much as type: the field table below repeats it, and array forms are read by
// position.
struct PayloadDanza {
  std::string id;
  std::string code;
  std::string nombre;
  std::optional<std::string> alias;
  std::optional<std::string> resumen;
  std::optional<std::vector<int32_t>> categorias;
  std::optional<std::string> extension_aplicacion;
  bool es_oficial = false;
  std::optional<std::string> creado_por_usuario_id;
  int32_t sync_version = 0;
  bool eliminado = false;
  std::optional<std::string> eliminado_at;
  std::string created_at;
  std::string updated_at;
  bool is_canonical = false;
  std::optional<std::string> primera_fuente_elenco_id;
  // These optional lists keep "not sent" (none) apart from "sent and empty" (a list of size 0).
  // contenidos_fuente below is a plain list, where both look the same.
  std::optional<std::vector<PayloadDanzaLineaVivencia>> lineas_vivencia;
  std::optional<std::vector<PayloadDanzaNivel>> niveles;
  std::optional<std::vector<PayloadDanzaFaseCurva>> fases_curva;
  std::optional<std::vector<PayloadDanzaAgrupacion>> agrupaciones;
  std::vector<PayloadDanzaContenidoFuente> contenidos_fuente;
};

struct PayloadCancionArtista {
  std::string artista_id;
  std::string rol;
  int32_t orden = 0;
};

struct PayloadCancionFingerprint {
  std::string fingerprint;
  // Duration and loudness are held per fingerprint as well as on the song itself, so a reader has
  // to choose which of the two it means.
  std::optional<double> duracion_segundos;
  std::optional<std::string> fuente_elenco_id;
  std::optional<double> lufs;
  std::optional<std::string> lufs_origen;
};

struct PayloadCancion {
  std::string id;
  std::string code;
  std::string titulo;
  std::optional<std::string> album;
  std::optional<int32_t> album_anio;
  // Held as a JSON tree with no record type behind it, so its inner shape is not checked by the
  // field table and any code reading it must test for the keys it uses.
  std::optional<json> essentia_data;
  std::optional<std::string> waveform_data;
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
  int32_t sync_version = 0;
  // The flag and eliminado_at are separate fields, and the type allows one without the other. A
  // retired song can therefore still arrive as a full record.
  bool eliminado = false;
  std::optional<std::string> eliminado_at;
  std::string created_at;
  std::string updated_at;
  std::vector<PayloadCancionArtista> artistas;
  std::optional<std::vector<PayloadCancionFingerprint>> fingerprints;
};

struct PayloadArtista {
  std::string id;
  std::string code;
  std::string nombre;
  std::string nombre_normalizado;
  std::optional<std::string> foto_url;
  std::string fuente;
  std::optional<std::string> musicbrainz_id;
  bool es_desconocido = false;
  int32_t sync_version = 0;
  bool eliminado = false;
  std::optional<std::string> eliminado_at;
  std::string created_at;
  std::string updated_at;
};

// origen_elenco_id and origen_usuario_id are both optional, and nothing in the type says which one
// goes with a given origen_tipo. There is no eliminado flag either, so a record cannot state that
// it is retired.
struct PayloadAsociacion {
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
  int32_t sync_version = 0;
  std::string created_at;
  std::string updated_at;
};

struct PayloadElenco {
  std::string id;
  std::string nombre;
  // ApplyState::bundle_elencos is drawn from this value: anything other than "oficial" counts as
  // an installable bundle.
  std::string tipo;
  std::optional<std::string> etiqueta;
  bool is_installed = false;
  std::string created_at;
  std::string updated_at;
};

struct PayloadElencoDanza {
  std::string elenco_id;
  std::string danza_id;
};

struct PayloadElencoCancion {
  std::string elenco_id;
  std::string cancion_id;
};

struct PayloadElencoCarpetaCancion {
  // orden is present on every entry while numero may be none, so sorting has to go by orden. Both
  // are 64-bit, unlike the int32_t orden of blocks and artists, and would be narrowed if copied
  // into one of those.
  int64_t orden = 0;
  std::optional<int64_t> numero;
  std::string cancion_id;
  std::optional<std::string> nota;
};

struct PayloadElencoCarpeta {
  std::string id;
  std::string elenco_id;
  int64_t orden = 0;
  std::optional<int64_t> numero;
  std::string nombre;
  std::optional<std::string> nombre_original;
  std::vector<PayloadElencoCarpetaCancion> canciones;
};

struct PayloadPortadaAlbum {
  std::string id;
  std::optional<std::string> album;
  // Points at an artist, while PayloadCancion points at a cover through portada_album_id. The
  // apply steps are listed in that order: artists, covers, then songs.
  std::optional<std::string> artista_id;
  std::optional<std::string> imagen_url;
  std::string fuente;
  int32_t sync_version = 0;
  bool eliminado = false;
  std::optional<std::string> eliminado_at;
  std::string created_at;
  std::string updated_at;
};

struct PayloadDanzaTraduccion {
  std::string danza_id;
  std::string idioma;
  std::string nombre;
  std::optional<std::string> alias;
  std::optional<std::string> resumen;
};

struct PayloadContenidoBloqueTraduccion {
  std::string contenido_fuente_id;
  std::string clave;
  std::string idioma;
  std::string contenido;
};

// The enum ids are plain small numbers, so the same id_enum can occur in more than one list. Only
// together with tabla does it name one entry, and idioma then picks the language.
struct PayloadEnumTraduccion {
  std::string tabla;
  int32_t id_enum = 0;
  std::string idioma;
  std::string nombre;
};

struct PayloadTraducciones {
  std::vector<PayloadDanzaTraduccion> danzas;
  std::vector<PayloadContenidoBloqueTraduccion> contenidos;
  std::vector<PayloadEnumTraduccion> enums;
};

// The root of the document. Most links between its lists are plain string ids that the types do
// not check, so a record may name an id that no other list holds.
struct CatalogPayload {
  std::optional<int32_t> version;
  std::optional<std::string> generated_at;
  // Keyed by text, so the server can add a count without a change to this type. An absent map
  // reads as empty, which is not the same as counts of zero.
  std::map<std::string, int32_t> counts;
  std::vector<PayloadDanza> danzas;
  std::vector<PayloadCancion> canciones;
  std::vector<PayloadArtista> artistas;
  std::vector<PayloadAsociacion> asociaciones;
  std::vector<PayloadElenco> elencos;
  std::vector<PayloadElencoDanza> elenco_danzas;
  std::vector<PayloadElencoCancion> elenco_canciones;
  // None means that folders were not stated, and an empty list that there are none. A plain list
  // would lose that difference.
  std::optional<std::vector<PayloadElencoCarpeta>> elenco_carpetas;
  std::vector<PayloadPortadaAlbum> portadas_album;
  std::optional<PayloadTraducciones> traducciones;
  std::optional<bool> requires_local_wipe;
};

}  // namespace marvolt::catalog_sync

// The field tables: the server's keys are the members' names in camelCase. `kDefault` marks the
// fields whose absence gives their default, which are also the ones an array form may leave
// off its end.
MV_RECORD_CAMEL(marvolt::catalog_sync::PayloadDanzaLineaVivencia, danza_id, linea_vivencia_id, es_principal);
MV_RECORD_CAMEL(marvolt::catalog_sync::PayloadDanzaNivel, danza_id, nivel_id);
MV_RECORD_CAMEL(marvolt::catalog_sync::PayloadDanzaFaseCurva, danza_id, fase_curva_id);
MV_RECORD_CAMEL(marvolt::catalog_sync::PayloadDanzaAgrupacion, danza_id, agrupacion_id);
// No name in this record has an underscore, so its camelCase keys would be the same. A member such
// as foto_url would need the camelCase table.
MV_RECORD(marvolt::catalog_sync::PayloadDanzaContenidoFuenteElenco, id, nombre, etiqueta);
MV_RECORD(marvolt::catalog_sync::PayloadDanzaContenidoBloque, clave, contenido, orden);
// Only bloques may be left off an array form, so the shortest one has seven values, the seventh
// being the place of elenco.
MV_RECORD_CAMEL(marvolt::catalog_sync::PayloadDanzaContenidoFuente, id, danza_id, elenco_id, sync_version, created_at,
                updated_at, elenco, (bloques, kDefault));
// The last five fields may be left off, so an array form has 16 to 21 values. is_canonical is
// marked too, but primera_fuente_elenco_id after it is not, so in an array its place must be
// filled.
MV_RECORD_CAMEL(marvolt::catalog_sync::PayloadDanza, id, code, nombre, alias, resumen, (categorias, kDefault),
                extension_aplicacion, es_oficial, creado_por_usuario_id, sync_version, eliminado, eliminado_at,
                created_at, updated_at, (is_canonical, kDefault), primera_fuente_elenco_id, (lineas_vivencia, kDefault),
                (niveles, kDefault), (fases_curva, kDefault), (agrupaciones, kDefault), (contenidos_fuente, kDefault));
MV_RECORD_CAMEL(marvolt::catalog_sync::PayloadCancionArtista, artista_id, rol, orden);
MV_RECORD_CAMEL(marvolt::catalog_sync::PayloadCancionFingerprint, fingerprint, duracion_segundos, fuente_elenco_id,
                (lufs, kDefault), (lufs_origen, kDefault));
// Of the 31 fields only fingerprints can be dropped from an array form. The other marked ones
// stand before artistas, which is required, so 30 values are the least; a song without artists
// still sends an empty list.
MV_RECORD_CAMEL(marvolt::catalog_sync::PayloadCancion, id, code, titulo, album, album_anio, (essentia_data, kDefault),
                (waveform_data, kDefault), duracion_segundos, duracion_origen, (fingerprint_chromaprint, kDefault),
                (portada_album_id, kDefault), (uri_spotify, kDefault), (uri_apple_music, kDefault),
                (uri_tidal, kDefault), isrc, musicbrainz_recording_id, (bpm, kDefault), (bpm_origen, kDefault),
                (energia, kDefault), (energia_origen, kDefault), (densidad, kDefault), (densidad_origen, kDefault),
                (lufs, kDefault), (lufs_origen, kDefault), sync_version, eliminado, eliminado_at, created_at, updated_at,
                artistas, (fingerprints, kDefault));
MV_RECORD_CAMEL(marvolt::catalog_sync::PayloadArtista, id, code, nombre, nombre_normalizado, foto_url, fuente,
                musicbrainz_id, es_desconocido, sync_version, eliminado, eliminado_at, created_at, updated_at);
MV_RECORD_CAMEL(marvolt::catalog_sync::PayloadAsociacion, id, danza_id, cancion_id, origen_tipo, origen_elenco_id,
                origen_usuario_id, contador_social, coleccion_referencia, notas_asociacion, musica_propuesta_por,
                sync_version, created_at, updated_at);
MV_RECORD_CAMEL(marvolt::catalog_sync::PayloadElenco, id, nombre, tipo, etiqueta, is_installed, created_at, updated_at);
// Both fields are strings, so swapping them here would still read array forms without an error and
// would exchange the two ids. The same holds for the next table.
MV_RECORD_CAMEL(marvolt::catalog_sync::PayloadElencoDanza, elenco_id, danza_id);
MV_RECORD_CAMEL(marvolt::catalog_sync::PayloadElencoCancion, elenco_id, cancion_id);
MV_RECORD_CAMEL(marvolt::catalog_sync::PayloadElencoCarpetaCancion, orden, numero, cancion_id, nota);
// canciones is not marked, so a folder without songs has to send an empty list.
MV_RECORD_CAMEL(marvolt::catalog_sync::PayloadElencoCarpeta, id, elenco_id, orden, numero, nombre, nombre_original,
                canciones);
MV_RECORD_CAMEL(marvolt::catalog_sync::PayloadPortadaAlbum, id, album, artista_id, imagen_url, fuente, sync_version,
                eliminado, eliminado_at, created_at, updated_at);
MV_RECORD_CAMEL(marvolt::catalog_sync::PayloadDanzaTraduccion, danza_id, idioma, nombre, alias, resumen);
MV_RECORD_CAMEL(marvolt::catalog_sync::PayloadContenidoBloqueTraduccion, contenido_fuente_id, clave, idioma, contenido);
MV_RECORD_CAMEL(marvolt::catalog_sync::PayloadEnumTraduccion, tabla, id_enum, idioma, nombre);
// All three lists are marked, so an object without any of them is valid and gives three empty
// lists.
MV_RECORD(marvolt::catalog_sync::PayloadTraducciones, (danzas, kDefault), (contenidos, kDefault), (enums, kDefault));
// The last field is not marked, so an array form needs all 14 values, even though several lists in
// the middle may be absent from an object. A new field belongs at the end, with kDefault if older
// documents must still be read.
MV_RECORD_CAMEL(marvolt::catalog_sync::CatalogPayload, version, generated_at, (counts, kDefault), danzas, canciones,
                artistas, asociaciones, (elencos, kDefault), (elenco_danzas, kDefault), (elenco_canciones, kDefault),
                elenco_carpetas, (portadas_album, kDefault), traducciones, requires_local_wipe);
