// The remote administration of the central catalogue's publishing: the publication and its
// rollback, what waits for the next one and the history, the translations of dances, content
// sources and enumeration values with their progress, the schools and association codes, and
// the reset of the catalogue. Each command sends one request to the administrator API and
// answers the server's value or a record read strictly; nothing on this device changes but the
// administrator's tokens.
#pragma once

#include <cstdint>
#include <map>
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

namespace marvolt::commands::admin_publishing {

// ---- catalogue reset ---------------------------------------------------------------------

// The rows the server removed, per catalogue table.
struct CatalogResetStats {
  int32_t item_sesion = 0;
  int32_t cancion_fingerprint = 0;
  int32_t cancion_artista = 0;
  int32_t danza_categoria = 0;
  int32_t danza_contenido_bloque = 0;
  int32_t danza_contenido_fuente = 0;
  int32_t asociacion_danza_cancion = 0;
  int32_t danza_linea_vivencia = 0;
  int32_t danza_nivel = 0;
  int32_t danza_fase_curva = 0;
  int32_t danza_agrupacion = 0;
  int32_t danza_traduccion = 0;
  int32_t elenco_cancion = 0;
  int32_t elenco_danza = 0;
  int32_t portada_album = 0;
  int32_t cancion = 0;
  int32_t danza = 0;
  int32_t artista = 0;
  int32_t elenco = 0;
  int32_t enum_traduccion = 0;
};

// ---- schools -----------------------------------------------------------------------------

struct EscuelaCreate {
  std::string nombre;
  std::optional<std::string> pais;
  std::optional<std::string> ciudad;
};

struct AdminEscuelaListItem {
  std::string id;
  std::string nombre;
  std::optional<std::string> pais;
  std::optional<std::string> ciudad;
  bool activa = false;
  bool es_manual = false;
  std::string created_at;
};

struct AdminListEscuelasResponse {
  std::vector<AdminEscuelaListItem> data;
  admin::AdminPagination pagination;
};

// ---- content-source translations ---------------------------------------------------------

struct TraduccionContenidoFuenteUpdate {
  std::string idioma;
  std::map<std::string, std::string> bloques;  // block → translated text
};

struct TraduccionContenidoElenco {
  std::string id;
  std::string nombre;
  std::optional<std::string> etiqueta;
};

struct TraduccionContenidoBloque {
  std::string id;
  std::string clave;
  std::string titulo_display;
  int32_t orden = 0;
  std::string contenido;
  std::optional<std::string> traduccion;
};

struct TraduccionContenidoFuenteItem {
  std::string id;
  TraduccionContenidoElenco elenco;
  std::vector<TraduccionContenidoBloque> bloques;
};

struct TraduccionContenidoFuenteListResponse {
  std::vector<TraduccionContenidoFuenteItem> data;
};

// ---- dance translations ------------------------------------------------------------------

struct TraduccionDanzaUpdate {
  std::string idioma;
  std::string nombre;
  std::optional<std::string> alias;
  std::optional<std::string> resumen;
};

struct TraduccionDanzaRow {
  std::string id;
  std::string danza_id;
  std::string idioma;
  std::string nombre;
  std::optional<std::string> alias;
  std::optional<std::string> resumen;
};

struct TraduccionDanzaListItem {
  std::string id;
  std::string nombre;
  std::optional<std::string> alias;
  std::optional<std::string> resumen;
  std::optional<TraduccionDanzaRow> traduccion;
  std::string estado;
};

struct TraduccionDanzasListResponse {
  std::vector<TraduccionDanzaListItem> data;
  admin::AdminPagination pagination;
};

// ---- enumeration translations and progress -----------------------------------------------

struct TraduccionEnumUpdate {
  std::string idioma;
  std::string nombre;
};

struct TraduccionEnumEntry {
  std::string tabla;
  int32_t id_enum = 0;
  std::string nombre_original;
  std::optional<std::string> traduccion;
};

struct TraduccionProgressCategoria {
  int32_t translated = 0;
  int32_t total = 0;
  int32_t percent = 0;
};

struct TraduccionEnumsListResponse {
  std::vector<TraduccionEnumEntry> data;
  TraduccionProgressCategoria progress;
};

struct TraduccionProgressBucket {
  TraduccionProgressCategoria danzas;
  TraduccionProgressCategoria contenidos;
  TraduccionProgressCategoria enums;
};

// The groups are the server's names; they are answered in byte order of the names, and a
// name given twice keeps its later bucket.
struct TraduccionProgressResponse {
  std::map<std::string, TraduccionProgressBucket> progress;
};

// ---- publication -------------------------------------------------------------------------

struct PublicacionPublishResult {
  std::string id;
  int32_t version = 0;
  std::string payload_hash;
  std::string signature;
  std::string environment;
  std::string fecha;
};

struct PublicacionRollbackResult {
  std::string id;
  int32_t version = 0;
  std::string payload_hash;
  std::string signature;
  std::string environment;
  std::string fecha;
  int32_t rollback_from = 0;
};

struct PublicacionCambioCounts {
  int32_t created = 0;
  int32_t modified = 0;
  int32_t deleted = 0;
};

struct PublicacionTraduccionesCounts {
  int32_t created = 0;
  int32_t modified = 0;
};

struct PublicacionCambiosPendientes {
  PublicacionCambioCounts danzas;
  PublicacionCambioCounts canciones;
  PublicacionCambioCounts artistas;
  PublicacionCambioCounts asociaciones;
  PublicacionTraduccionesCounts traducciones;
};

struct PublicacionUltima {
  std::string id;
  int32_t version = 0;
  std::string fecha;
  std::string payload_hash;
};

struct PublicacionEstado {
  std::optional<PublicacionUltima> ultima_publicacion;
  PublicacionCambiosPendientes cambios_pendientes;
  bool clave_publica_configurada = false;
};

// `resumen` is the server's, passed on as read: its key must be there, its value may be null.
struct PublicacionHistorialItem {
  std::string id;
  int32_t version = 0;
  std::string fecha;
  std::string payload_hash;
  json resumen;
  std::string creado_por;
};

struct AdminListPublicacionesResponse {
  std::vector<PublicacionHistorialItem> data;
  admin::AdminPagination pagination;
};

// ---- the commands ------------------------------------------------------------------------

Result<CatalogResetStats> catalog_reset();
Result<json> codigos_asociacion_list();
Result<json> create_escuela(EscuelaCreate data);
Result<AdminListEscuelasResponse> list_escuelas(std::optional<int32_t> page, std::optional<int32_t> limit,
                                                std::optional<std::string> search);
Result<json> update_traduccion_contenido_fuente(std::string contenido_id, TraduccionContenidoFuenteUpdate data);
Result<TraduccionContenidoFuenteListResponse> list_traducciones_contenido_fuente(std::optional<std::string> idioma,
                                                                                 std::optional<std::string> danza);
Result<json> update_traduccion_danza(std::string danza_id, TraduccionDanzaUpdate data);
Result<TraduccionDanzasListResponse> list_traducciones_danzas(std::optional<int32_t> page,
                                                              std::optional<int32_t> limit,
                                                              std::optional<std::string> idioma,
                                                              std::optional<std::string> estado,
                                                              std::optional<std::string> search);
Result<json> update_traduccion_enum(std::string tabla, int32_t id_enum, TraduccionEnumUpdate data);
Result<TraduccionEnumsListResponse> get_traducciones_enums(std::optional<std::string> idioma,
                                                           std::optional<std::string> tabla);
Result<TraduccionProgressResponse> get_traducciones_progreso();
Result<PublicacionPublishResult> publish_catalog(std::optional<bool> force);
Result<PublicacionRollbackResult> rollback_publicacion(int32_t version);
Result<PublicacionCambiosPendientes> get_publicacion_cambios_pendientes();
Result<PublicacionEstado> get_publicacion_estado();
Result<PublicacionHistorialItem> get_publicacion(int32_t version);
Result<AdminListPublicacionesResponse> list_publicaciones(std::optional<int32_t> page, std::optional<int32_t> limit);

void register_admin_publishing(dispatch::CommandTable& t);

}  // namespace marvolt::commands::admin_publishing

MV_RECORD(marvolt::commands::admin_publishing::CatalogResetStats, item_sesion, cancion_fingerprint, cancion_artista,
          danza_categoria, danza_contenido_bloque, danza_contenido_fuente, asociacion_danza_cancion,
          danza_linea_vivencia, danza_nivel, danza_fase_curva, danza_agrupacion, danza_traduccion, elenco_cancion,
          elenco_danza, portada_album, cancion, danza, artista, elenco, enum_traduccion);
MV_RECORD(marvolt::commands::admin_publishing::EscuelaCreate, nombre, pais, ciudad);
MV_RECORD_CAMEL(marvolt::commands::admin_publishing::AdminEscuelaListItem, id, nombre, pais, ciudad, activa, es_manual,
                created_at);
MV_RECORD(marvolt::commands::admin_publishing::AdminListEscuelasResponse, data, pagination);
MV_RECORD(marvolt::commands::admin_publishing::TraduccionContenidoFuenteUpdate, idioma, bloques);
MV_RECORD(marvolt::commands::admin_publishing::TraduccionContenidoElenco, id, nombre, etiqueta);
MV_RECORD_CAMEL(marvolt::commands::admin_publishing::TraduccionContenidoBloque, id, clave, titulo_display, orden,
                contenido, traduccion);
MV_RECORD(marvolt::commands::admin_publishing::TraduccionContenidoFuenteItem, id, elenco, bloques);
MV_RECORD(marvolt::commands::admin_publishing::TraduccionContenidoFuenteListResponse, data);
MV_RECORD(marvolt::commands::admin_publishing::TraduccionDanzaUpdate, idioma, nombre, alias, resumen);
MV_RECORD_CAMEL(marvolt::commands::admin_publishing::TraduccionDanzaRow, id, danza_id, idioma, nombre, alias, resumen);
MV_RECORD(marvolt::commands::admin_publishing::TraduccionDanzaListItem, id, nombre, alias, resumen, traduccion, estado);
MV_RECORD(marvolt::commands::admin_publishing::TraduccionDanzasListResponse, data, pagination);
MV_RECORD(marvolt::commands::admin_publishing::TraduccionEnumUpdate, idioma, nombre);
MV_RECORD_CAMEL(marvolt::commands::admin_publishing::TraduccionEnumEntry, tabla, id_enum, nombre_original, traduccion);
MV_RECORD(marvolt::commands::admin_publishing::TraduccionProgressCategoria, translated, total, percent);
MV_RECORD(marvolt::commands::admin_publishing::TraduccionEnumsListResponse, data, progress);
MV_RECORD(marvolt::commands::admin_publishing::TraduccionProgressBucket, danzas, contenidos, enums);
MV_RECORD(marvolt::commands::admin_publishing::TraduccionProgressResponse, progress);
MV_RECORD_CAMEL(marvolt::commands::admin_publishing::PublicacionPublishResult, id, version, payload_hash, signature,
                environment, fecha);
MV_RECORD_CAMEL(marvolt::commands::admin_publishing::PublicacionRollbackResult, id, version, payload_hash, signature,
                environment, fecha, rollback_from);
MV_RECORD(marvolt::commands::admin_publishing::PublicacionCambioCounts, created, modified, deleted);
MV_RECORD(marvolt::commands::admin_publishing::PublicacionTraduccionesCounts, created, modified);
MV_RECORD(marvolt::commands::admin_publishing::PublicacionCambiosPendientes, danzas, canciones, artistas,
          asociaciones, traducciones);
MV_RECORD_CAMEL(marvolt::commands::admin_publishing::PublicacionUltima, id, version, fecha, payload_hash);
MV_RECORD_CAMEL(marvolt::commands::admin_publishing::PublicacionEstado, ultima_publicacion, cambios_pendientes,
                clave_publica_configurada);
MV_RECORD_CAMEL(marvolt::commands::admin_publishing::PublicacionHistorialItem, id, version, fecha, payload_hash, resumen,
                creado_por);
MV_RECORD(marvolt::commands::admin_publishing::AdminListPublicacionesResponse, data, pagination);
