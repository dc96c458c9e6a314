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

struct PayloadDanzaContenidoFuenteElenco {
  std::string id;
  std::string nombre;
  std::optional<std::string> etiqueta;
};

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
  std::optional<PayloadDanzaContenidoFuenteElenco> elenco;
  std::vector<PayloadDanzaContenidoBloque> bloques;
};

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

struct CatalogPayload {
  std::optional<int32_t> version;
  std::optional<std::string> generated_at;
  std::map<std::string, int32_t> counts;
  std::vector<PayloadDanza> danzas;
  std::vector<PayloadCancion> canciones;
  std::vector<PayloadArtista> artistas;
  std::vector<PayloadAsociacion> asociaciones;
  std::vector<PayloadElenco> elencos;
  std::vector<PayloadElencoDanza> elenco_danzas;
  std::vector<PayloadElencoCancion> elenco_canciones;
  std::optional<std::vector<PayloadElencoCarpeta>> elenco_carpetas;
  std::vector<PayloadPortadaAlbum> portadas_album;
  std::optional<PayloadTraducciones> traducciones;
  std::optional<bool> requires_local_wipe;
};

}  // namespace marvolt::catalog_sync

// The field tables. `kDefault` marks the fields whose absence gives their default, which are
// also the ones an array form may leave off its end.
#define MV_CATALOG_RECORD_(T, ...)                                                 \
  template <>                                                                      \
  struct marvolt::codec::Record<marvolt::catalog_sync::T> {                        \
    using R = marvolt::catalog_sync::T;                                            \
    static constexpr std::string_view name = #T;                                   \
    static constexpr auto fields = std::tuple{__VA_ARGS__};                        \
  }
#define MV_F_(key, member) ::marvolt::codec::field(key, &R::member)
#define MV_D_(key, member) ::marvolt::codec::field(key, &R::member, ::marvolt::codec::kDefault)

MV_CATALOG_RECORD_(PayloadDanzaLineaVivencia, MV_F_("danzaId", danza_id), MV_F_("lineaVivenciaId", linea_vivencia_id),
                   MV_F_("esPrincipal", es_principal));
MV_CATALOG_RECORD_(PayloadDanzaNivel, MV_F_("danzaId", danza_id), MV_F_("nivelId", nivel_id));
MV_CATALOG_RECORD_(PayloadDanzaFaseCurva, MV_F_("danzaId", danza_id), MV_F_("faseCurvaId", fase_curva_id));
MV_CATALOG_RECORD_(PayloadDanzaAgrupacion, MV_F_("danzaId", danza_id), MV_F_("agrupacionId", agrupacion_id));
MV_CATALOG_RECORD_(PayloadDanzaContenidoFuenteElenco, MV_F_("id", id), MV_F_("nombre", nombre),
                   MV_F_("etiqueta", etiqueta));
MV_CATALOG_RECORD_(PayloadDanzaContenidoBloque, MV_F_("clave", clave), MV_F_("contenido", contenido),
                   MV_F_("orden", orden));
MV_CATALOG_RECORD_(PayloadDanzaContenidoFuente, MV_F_("id", id), MV_F_("danzaId", danza_id),
                   MV_F_("elencoId", elenco_id), MV_F_("syncVersion", sync_version), MV_F_("createdAt", created_at),
                   MV_F_("updatedAt", updated_at), MV_F_("elenco", elenco), MV_D_("bloques", bloques));
MV_CATALOG_RECORD_(PayloadDanza, MV_F_("id", id), MV_F_("code", code), MV_F_("nombre", nombre),
                   MV_F_("alias", alias), MV_F_("resumen", resumen), MV_D_("categorias", categorias),
                   MV_F_("extensionAplicacion", extension_aplicacion), MV_F_("esOficial", es_oficial),
                   MV_F_("creadoPorUsuarioId", creado_por_usuario_id), MV_F_("syncVersion", sync_version),
                   MV_F_("eliminado", eliminado), MV_F_("eliminadoAt", eliminado_at), MV_F_("createdAt", created_at),
                   MV_F_("updatedAt", updated_at), MV_D_("isCanonical", is_canonical),
                   MV_F_("primeraFuenteElencoId", primera_fuente_elenco_id),
                   MV_D_("lineasVivencia", lineas_vivencia), MV_D_("niveles", niveles),
                   MV_D_("fasesCurva", fases_curva), MV_D_("agrupaciones", agrupaciones),
                   MV_D_("contenidosFuente", contenidos_fuente));
MV_CATALOG_RECORD_(PayloadCancionArtista, MV_F_("artistaId", artista_id), MV_F_("rol", rol), MV_F_("orden", orden));
MV_CATALOG_RECORD_(PayloadCancionFingerprint, MV_F_("fingerprint", fingerprint),
                   MV_F_("duracionSegundos", duracion_segundos), MV_F_("fuenteElencoId", fuente_elenco_id),
                   MV_D_("lufs", lufs), MV_D_("lufsOrigen", lufs_origen));
MV_CATALOG_RECORD_(PayloadCancion, MV_F_("id", id), MV_F_("code", code), MV_F_("titulo", titulo),
                   MV_F_("album", album), MV_F_("albumAnio", album_anio), MV_D_("essentiaData", essentia_data),
                   MV_D_("waveformData", waveform_data), MV_F_("duracionSegundos", duracion_segundos),
                   MV_F_("duracionOrigen", duracion_origen), MV_D_("fingerprintChromaprint", fingerprint_chromaprint),
                   MV_D_("portadaAlbumId", portada_album_id), MV_D_("uriSpotify", uri_spotify),
                   MV_D_("uriAppleMusic", uri_apple_music), MV_D_("uriTidal", uri_tidal), MV_F_("isrc", isrc),
                   MV_F_("musicbrainzRecordingId", musicbrainz_recording_id), MV_D_("bpm", bpm),
                   MV_D_("bpmOrigen", bpm_origen), MV_D_("energia", energia), MV_D_("energiaOrigen", energia_origen),
                   MV_D_("densidad", densidad), MV_D_("densidadOrigen", densidad_origen), MV_D_("lufs", lufs),
                   MV_D_("lufsOrigen", lufs_origen), MV_F_("syncVersion", sync_version),
                   MV_F_("eliminado", eliminado), MV_F_("eliminadoAt", eliminado_at), MV_F_("createdAt", created_at),
                   MV_F_("updatedAt", updated_at), MV_F_("artistas", artistas), MV_D_("fingerprints", fingerprints));
MV_CATALOG_RECORD_(PayloadArtista, MV_F_("id", id), MV_F_("code", code), MV_F_("nombre", nombre),
                   MV_F_("nombreNormalizado", nombre_normalizado), MV_F_("fotoUrl", foto_url),
                   MV_F_("fuente", fuente), MV_F_("musicbrainzId", musicbrainz_id),
                   MV_F_("esDesconocido", es_desconocido), MV_F_("syncVersion", sync_version),
                   MV_F_("eliminado", eliminado), MV_F_("eliminadoAt", eliminado_at), MV_F_("createdAt", created_at),
                   MV_F_("updatedAt", updated_at));
MV_CATALOG_RECORD_(PayloadAsociacion, MV_F_("id", id), MV_F_("danzaId", danza_id), MV_F_("cancionId", cancion_id),
                   MV_F_("origenTipo", origen_tipo), MV_F_("origenElencoId", origen_elenco_id),
                   MV_F_("origenUsuarioId", origen_usuario_id), MV_F_("contadorSocial", contador_social),
                   MV_F_("coleccionReferencia", coleccion_referencia), MV_F_("notasAsociacion", notas_asociacion),
                   MV_F_("musicaPropuestaPor", musica_propuesta_por), MV_F_("syncVersion", sync_version),
                   MV_F_("createdAt", created_at), MV_F_("updatedAt", updated_at));
MV_CATALOG_RECORD_(PayloadElenco, MV_F_("id", id), MV_F_("nombre", nombre), MV_F_("tipo", tipo),
                   MV_F_("etiqueta", etiqueta), MV_F_("isInstalled", is_installed), MV_F_("createdAt", created_at),
                   MV_F_("updatedAt", updated_at));
MV_CATALOG_RECORD_(PayloadElencoDanza, MV_F_("elencoId", elenco_id), MV_F_("danzaId", danza_id));
MV_CATALOG_RECORD_(PayloadElencoCancion, MV_F_("elencoId", elenco_id), MV_F_("cancionId", cancion_id));
MV_CATALOG_RECORD_(PayloadElencoCarpetaCancion, MV_F_("orden", orden), MV_F_("numero", numero),
                   MV_F_("cancionId", cancion_id), MV_F_("nota", nota));
MV_CATALOG_RECORD_(PayloadElencoCarpeta, MV_F_("id", id), MV_F_("elencoId", elenco_id), MV_F_("orden", orden),
                   MV_F_("numero", numero), MV_F_("nombre", nombre), MV_F_("nombreOriginal", nombre_original),
                   MV_F_("canciones", canciones));
MV_CATALOG_RECORD_(PayloadPortadaAlbum, MV_F_("id", id), MV_F_("album", album), MV_F_("artistaId", artista_id),
                   MV_F_("imagenUrl", imagen_url), MV_F_("fuente", fuente), MV_F_("syncVersion", sync_version),
                   MV_F_("eliminado", eliminado), MV_F_("eliminadoAt", eliminado_at), MV_F_("createdAt", created_at),
                   MV_F_("updatedAt", updated_at));
MV_CATALOG_RECORD_(PayloadDanzaTraduccion, MV_F_("danzaId", danza_id), MV_F_("idioma", idioma),
                   MV_F_("nombre", nombre), MV_F_("alias", alias), MV_F_("resumen", resumen));
MV_CATALOG_RECORD_(PayloadContenidoBloqueTraduccion, MV_F_("contenidoFuenteId", contenido_fuente_id),
                   MV_F_("clave", clave), MV_F_("idioma", idioma), MV_F_("contenido", contenido));
MV_CATALOG_RECORD_(PayloadEnumTraduccion, MV_F_("tabla", tabla), MV_F_("idEnum", id_enum), MV_F_("idioma", idioma),
                   MV_F_("nombre", nombre));
MV_CATALOG_RECORD_(PayloadTraducciones, MV_D_("danzas", danzas), MV_D_("contenidos", contenidos),
                   MV_D_("enums", enums));
MV_CATALOG_RECORD_(CatalogPayload, MV_F_("version", version), MV_F_("generatedAt", generated_at),
                   MV_D_("counts", counts), MV_F_("danzas", danzas), MV_F_("canciones", canciones),
                   MV_F_("artistas", artistas), MV_F_("asociaciones", asociaciones), MV_D_("elencos", elencos),
                   MV_D_("elencoDanzas", elenco_danzas), MV_D_("elencoCanciones", elenco_canciones),
                   MV_F_("elencoCarpetas", elenco_carpetas), MV_D_("portadasAlbum", portadas_album),
                   MV_F_("traducciones", traducciones), MV_F_("requiresLocalWipe", requires_local_wipe));

#undef MV_F_
#undef MV_D_
#undef MV_CATALOG_RECORD_
