// The remote editing of the central catalogue: dances, songs, artists, song sets and dance-song
// associations, paged with search, filters and sort, opened, created, changed and deleted
// (clearing a value told apart from leaving it alone), the merge of two artists and the
// dashboard totals. Each command is one request to the administrator API; only the
// administrator's tokens change on this device.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "admin/pagination.hpp"
#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "core/json_update.hpp"

namespace marvolt::dispatch {
class CommandTable;
}

namespace marvolt::commands::admin_catalog {

template <class T>
using Clearable = codec::Clearable<T>;

// A song set as the lists name it.
struct AdminElencoRef {
  std::string id;
  std::string nombre;
  std::optional<std::string> etiqueta;
};

// ---- dances ------------------------------------------------------------------------------

struct DanzaCreate {
  std::string nombre;
  std::optional<std::string> code;
  std::optional<std::string> alias;
  std::optional<std::string> resumen;
  std::optional<std::vector<int32_t>> categorias;
  std::optional<std::string> extension_aplicacion;
  std::optional<std::vector<int32_t>> lineas_vivencia;
  std::optional<std::vector<int32_t>> niveles;
  std::optional<std::vector<int32_t>> fases_curva;
  std::optional<std::vector<int32_t>> agrupaciones;
};

struct DanzaUpdate {
  std::optional<std::string> nombre;
  Clearable<std::string> alias;
  Clearable<std::string> resumen;
  std::optional<std::vector<int32_t>> categorias;
  Clearable<std::string> extension_aplicacion;
  std::optional<std::vector<int32_t>> lineas_vivencia;
  std::optional<std::vector<int32_t>> niveles;
  std::optional<std::vector<int32_t>> fases_curva;
  std::optional<std::vector<int32_t>> agrupaciones;
};

struct AdminDanzaListItem {
  std::string id;
  std::string nombre;
  std::optional<std::string> alias;
  std::optional<std::string> resumen;
  std::vector<std::string> lineas_vivencia;
  std::vector<std::string> niveles;
  std::vector<std::string> fases_curva;
  std::vector<std::string> agrupaciones;
  std::vector<AdminElencoRef> elencos;
  int32_t canciones_count = 0;
  std::string updated_at;
};

struct AdminListDanzasResponse {
  std::vector<AdminDanzaListItem> data;
  admin::AdminPagination pagination;
};

// ---- songs -------------------------------------------------------------------------------

struct CancionArtistaInput {
  std::string artista_id;
  std::optional<std::string> rol;
  std::optional<int32_t> orden;
};

struct CancionCreate {
  std::string titulo;
  std::optional<std::string> code;
  std::optional<std::string> album;
  std::optional<double> duracion_segundos;
  std::optional<double> bpm;
  std::optional<double> energia;
  std::optional<double> densidad;
  std::optional<json> essentia_data;
  std::optional<std::string> uri_spotify;
  std::optional<std::string> uri_apple_music;
  std::optional<std::vector<CancionArtistaInput>> artistas;
  std::optional<std::string> version_de_id;
};

struct CancionUpdate {
  std::optional<std::string> titulo;
  Clearable<std::string> album;
  Clearable<double> duracion_segundos;
  Clearable<double> bpm;
  Clearable<double> energia;
  Clearable<double> densidad;
  Clearable<json> essentia_data;
  Clearable<std::string> uri_spotify;
  Clearable<std::string> uri_apple_music;
  std::optional<std::vector<CancionArtistaInput>> artistas;
  Clearable<std::string> version_de_id;
};

struct AdminCancionArtistaRef {
  std::string id;
  std::string nombre;
  std::string rol;
  int32_t orden = 0;
};

struct AdminCancionListItem {
  std::string id;
  std::string code;
  std::string titulo;
  std::vector<AdminCancionArtistaRef> artistas;
  std::optional<std::string> album;
  std::optional<double> duracion_segundos;
  std::vector<AdminElencoRef> elencos;
  int32_t danzas_count = 0;
  std::optional<std::string> coleccion_referencia;
  std::string updated_at;
};

struct AdminListCancionesResponse {
  std::vector<AdminCancionListItem> data;
  admin::AdminPagination pagination;
};

// ---- artists -----------------------------------------------------------------------------

struct ArtistaCreate {
  std::string nombre;
  std::optional<std::string> code;
  std::optional<std::string> fuente;
  std::optional<std::string> foto_url;
  std::optional<std::string> musicbrainz_id;
};

struct ArtistaUpdate {
  std::optional<std::string> nombre;
  std::optional<std::string> fuente;
  Clearable<std::string> foto_url;
  Clearable<std::string> musicbrainz_id;
};

struct ArtistaMergeRequest {
  std::string conservar_id;  // stays
  std::string eliminar_id;   // its songs move to the one that stays, then it is removed
};

struct ArtistaMergeResult {
  bool ok = false;
  int32_t canciones_reasignadas = 0;
};

struct AdminArtistaListItem {
  std::string id;
  std::string code;
  std::string nombre;
  std::optional<std::string> fuente;
  std::optional<std::string> foto_url;
  std::optional<std::string> musicbrainz_id;
  int32_t canciones_count = 0;
  std::string updated_at;
};

struct AdminListArtistasResponse {
  std::vector<AdminArtistaListItem> data;
  admin::AdminPagination pagination;
};

// ---- song sets ---------------------------------------------------------------------------

struct ElencoCreate {
  std::string nombre;
  std::optional<std::string> descripcion;
  std::optional<std::string> cadena_autoria;
  std::optional<std::string> tipo;
  std::optional<std::string> etiqueta;
};

// Its array form holds one to four members, the missing trailing ones not set.
struct ElencoUpdate {
  std::optional<std::string> nombre;
  Clearable<std::string> descripcion;
  Clearable<std::string> cadena_autoria;
  Clearable<std::string> etiqueta;
};

struct AdminElencoListItem {
  std::string id;
  std::string nombre;
  std::string tipo;
  std::optional<std::string> etiqueta;
  std::optional<std::string> descripcion;
  std::optional<std::string> cadena_autoria;
  int32_t danzas_count = 0;
  int32_t canciones_count = 0;
  int32_t asociaciones_count = 0;
  std::string updated_at;
};

struct AdminListElencosResponse {
  std::vector<AdminElencoListItem> data;
  admin::AdminPagination pagination;
};

// ---- dashboard ---------------------------------------------------------------------------

// A total the server gives as anything but an integer in the signed 32-bit range is none.
struct AdminDashboardSummary {
  std::optional<int32_t> usuarios_total;
  std::optional<int32_t> danzas_total;
  std::optional<int32_t> canciones_total;
  std::optional<int32_t> artistas_total;
  std::optional<int32_t> elencos_total;
  json raw;
};

// ---- associations ------------------------------------------------------------------------

struct AsociacionCreate {
  std::string danza_id;
  std::string cancion_id;
  std::optional<std::string> origen_elenco_id;
  std::optional<std::string> coleccion_referencia;
  std::optional<std::string> notas_asociacion;
  std::optional<std::string> musica_propuesta_por;
};

// Its array form holds up to three members, the missing trailing ones absent.
struct AsociacionUpdate {
  Clearable<std::string> coleccion_referencia;
  Clearable<std::string> notas_asociacion;
  Clearable<std::string> musica_propuesta_por;
};

struct AdminAsociacionDanzaRef {
  std::string id;
  std::string nombre;
};

struct AdminAsociacionCancionRef {
  std::string id;
  std::string titulo;
  std::string artistas;  // one text, as the server writes it
};

struct AdminAsociacionListItem {
  std::string id;
  AdminAsociacionDanzaRef danza;
  AdminAsociacionCancionRef cancion;
  std::optional<AdminElencoRef> origen_elenco;
  std::optional<std::string> coleccion_referencia;
  std::optional<std::string> notas_asociacion;
  std::optional<std::string> musica_propuesta_por;
  std::string created_at;
};

struct AdminListAsociacionesResponse {
  std::vector<AdminAsociacionListItem> data;
  admin::AdminPagination pagination;
};

// ---- the commands ------------------------------------------------------------------------

using Text = std::optional<std::string>;
using Int = std::optional<int32_t>;

Result<json> get_danza(std::string danza_id);
Result<void> delete_danza(std::string danza_id);
Result<json> update_danza(std::string danza_id, DanzaUpdate data);
Result<json> create_danza(DanzaCreate data);
Result<AdminListDanzasResponse> list_danzas(Int page, Int limit, Text search, Text sort, Text dir);

Result<json> get_cancion(std::string cancion_id);
Result<json> create_cancion(CancionCreate data);
Result<json> update_cancion(std::string cancion_id, CancionUpdate data);
Result<void> delete_cancion(std::string cancion_id);
Result<AdminListCancionesResponse> list_canciones(Int page, Int limit, Text search, Text sort, Text dir);

Result<AdminListArtistasResponse> list_artistas(Int page, Int limit, Text search, std::optional<bool> has_foto,
                                                std::optional<bool> has_mbid, Text sort, Text dir);
Result<json> get_artista(std::string artista_id);
Result<json> create_artista(ArtistaCreate data);
Result<json> update_artista(std::string artista_id, ArtistaUpdate data);
Result<ArtistaMergeResult> merge_artistas(ArtistaMergeRequest data);

Result<json> get_elenco(std::string elenco_id);
Result<json> create_elenco(ElencoCreate data);
Result<json> update_elenco(std::string elenco_id, ElencoUpdate data);
Result<void> delete_elenco(std::string elenco_id);
Result<AdminListElencosResponse> list_elencos(Text tipo, Int page, Int limit, Text sort, Text dir);

Result<AdminDashboardSummary> dashboard_summary();

Result<AdminListAsociacionesResponse> list_asociaciones(Int page, Int limit, Text search, Text elenco, Text linea,
                                                        Text sort, Text dir);
Result<json> create_asociacion(AsociacionCreate data);
Result<json> update_asociacion(std::string asociacion_id, AsociacionUpdate data);
Result<void> delete_asociacion(std::string asociacion_id);

void register_admin_catalog(dispatch::CommandTable& t);

}  // namespace marvolt::commands::admin_catalog

MV_RECORD(marvolt::commands::admin_catalog::AdminElencoRef, id, nombre, etiqueta);
MV_RECORD_CAMEL(marvolt::commands::admin_catalog::DanzaCreate, nombre, code, alias, resumen, categorias,
                extension_aplicacion, lineas_vivencia, niveles, fases_curva, agrupaciones);
MV_RECORD_CAMEL(marvolt::commands::admin_catalog::DanzaUpdate, nombre, alias, resumen, categorias, extension_aplicacion,
                lineas_vivencia, niveles, fases_curva, agrupaciones);
MV_RECORD_CAMEL(marvolt::commands::admin_catalog::AdminDanzaListItem, id, nombre, alias, resumen, lineas_vivencia,
                niveles, fases_curva, agrupaciones, elencos, canciones_count, updated_at);
MV_RECORD(marvolt::commands::admin_catalog::AdminListDanzasResponse, data, pagination);
MV_RECORD_CAMEL(marvolt::commands::admin_catalog::CancionArtistaInput, artista_id, rol, orden);
MV_RECORD_CAMEL(marvolt::commands::admin_catalog::CancionCreate, titulo, code, album, duracion_segundos, bpm, energia,
                densidad, essentia_data, uri_spotify, uri_apple_music, artistas, version_de_id);
MV_RECORD_CAMEL(marvolt::commands::admin_catalog::CancionUpdate, titulo, album, duracion_segundos, bpm, energia,
                densidad, essentia_data, uri_spotify, uri_apple_music, artistas, version_de_id);
MV_RECORD(marvolt::commands::admin_catalog::AdminCancionArtistaRef, id, nombre, rol, orden);
MV_RECORD_CAMEL(marvolt::commands::admin_catalog::AdminCancionListItem, id, code, titulo, artistas, album,
                duracion_segundos, elencos, danzas_count, coleccion_referencia, updated_at);
MV_RECORD(marvolt::commands::admin_catalog::AdminListCancionesResponse, data, pagination);
MV_RECORD_CAMEL(marvolt::commands::admin_catalog::ArtistaCreate, nombre, code, fuente, foto_url, musicbrainz_id);
MV_RECORD_CAMEL(marvolt::commands::admin_catalog::ArtistaUpdate, nombre, fuente, foto_url, musicbrainz_id);
MV_RECORD_CAMEL(marvolt::commands::admin_catalog::ArtistaMergeRequest, conservar_id, eliminar_id);
MV_RECORD_CAMEL(marvolt::commands::admin_catalog::ArtistaMergeResult, ok, canciones_reasignadas);
MV_RECORD_CAMEL(marvolt::commands::admin_catalog::AdminArtistaListItem, id, code, nombre, fuente, foto_url,
                musicbrainz_id, canciones_count, updated_at);
MV_RECORD(marvolt::commands::admin_catalog::AdminListArtistasResponse, data, pagination);
MV_RECORD_CAMEL(marvolt::commands::admin_catalog::ElencoCreate, nombre, descripcion, cadena_autoria, tipo, etiqueta);
MV_RECORD_CAMEL(marvolt::commands::admin_catalog::AdminElencoListItem, id, nombre, tipo, etiqueta, descripcion,
                cadena_autoria, danzas_count, canciones_count, asociaciones_count, updated_at);
MV_RECORD(marvolt::commands::admin_catalog::AdminListElencosResponse, data, pagination);
MV_RECORD(marvolt::commands::admin_catalog::AdminDashboardSummary, usuarios_total, danzas_total, canciones_total,
          artistas_total, elencos_total, raw);
MV_RECORD_CAMEL(marvolt::commands::admin_catalog::AsociacionCreate, danza_id, cancion_id, origen_elenco_id,
                coleccion_referencia, notas_asociacion, musica_propuesta_por);
MV_RECORD(marvolt::commands::admin_catalog::AdminAsociacionDanzaRef, id, nombre);
MV_RECORD(marvolt::commands::admin_catalog::AdminAsociacionCancionRef, id, titulo, artistas);
MV_RECORD_CAMEL(marvolt::commands::admin_catalog::AdminAsociacionListItem, id, danza, cancion, origen_elenco,
                coleccion_referencia, notas_asociacion, musica_propuesta_por, created_at);
MV_RECORD(marvolt::commands::admin_catalog::AdminListAsociacionesResponse, data, pagination);

// Short array forms: the first member of a song-set update must be there, the rest may stop
// early; an association update may stop anywhere.
MV_RECORD_CAMEL(marvolt::commands::admin_catalog::ElencoUpdate, nombre, (descripcion, kDefault),
                (cadena_autoria, kDefault), (etiqueta, kDefault));

MV_RECORD_CAMEL(marvolt::commands::admin_catalog::AsociacionUpdate, (coleccion_referencia, kDefault),
                (notas_asociacion, kDefault), (musica_propuesta_por, kDefault));
