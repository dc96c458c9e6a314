// Dances as the catalogue shows them: the dance row, its view with classifications, song sets
// and flags, the dance list search with its filter, and a dance's described content.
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

struct Danza {
  std::string id;
  std::optional<std::string> code;
  std::string nombre;
  std::optional<std::string> alias;
  std::optional<std::string> resumen;
  std::optional<std::string> extension_aplicacion;
  bool es_oficial = false;
  std::optional<std::string> creado_por_usuario_id;
  std::string created_at;
  std::string updated_at;
  bool is_canonical = false;
  std::optional<std::string> primera_fuente_elenco_id;
};

Danza danza_from_row(const Row& r);

struct DanzaView {
  Danza danza;  // names translated into the view's language where a translation exists
  std::vector<LineaVivenciaItem> lineas_vivencia;
  std::vector<EnumItem> niveles;
  std::vector<EnumItem> fases_curva;
  std::vector<EnumItem> agrupaciones;
  std::vector<EnumItem> categorias;
  std::vector<ElencoRef> elencos;
  bool has_local_audio = false;  // a visibly associated song has a principal, available file
  bool used_in_groups = false;   // a live item of a live session planned for a group uses it
};

struct DanzaFilter {
  std::optional<std::vector<int32_t>> lineas_vivencia_ids;
  std::optional<std::vector<int32_t>> nivel_ids;
  std::optional<std::vector<int32_t>> fase_curva_ids;
  std::optional<std::vector<int32_t>> agrupacion_ids;
  std::optional<std::vector<int32_t>> categoria_ids;
  std::optional<std::vector<std::string>> elenco_ids;
  std::optional<bool> es_oficial;
  std::optional<std::string> texto_busqueda;
  std::optional<bool> incluir_relaciones;
  std::optional<int64_t> limit;
  std::optional<int64_t> offset;
};

// Completes dance rows into views in `idioma` ("es" is the source language), with a few
// statements for all of them together.
Result<std::vector<DanzaView>> load_danza_views(Connection& c, std::vector<Danza> danzas, std::string_view idioma);

// One live dance by id, whatever its visibility; NotFound "Danza not found: {}".
Result<DanzaView> load_danza_view_by_id(Connection& c, std::string_view id, std::string_view idioma);

// The visible live dances matching the filter, by their source name.
Result<std::vector<DanzaView>> search_danzas(Connection& c, const DanzaFilter& filter, std::string_view idioma);

struct DanzaContenidoBloqueView {
  std::string id;
  std::string clave;
  std::string titulo;
  std::string contenido;
  int32_t orden = 0;
};

struct DanzaContenidoFuenteView {
  std::string id;
  std::string danza_id;
  std::optional<ElencoRef> elenco;
  std::optional<std::string> autor_nombre;
  std::vector<DanzaContenidoBloqueView> bloques;
};

// The dance's live content sources (those of a set first, by label and name; authors' last),
// each with its blocks in display order and their texts in `idioma` where translated.
Result<std::vector<DanzaContenidoFuenteView>> query_danza_contenido(Connection& c, std::string_view danza_id,
                                                                    std::string_view idioma);

}  // namespace marvolt::db

MV_RECORD(marvolt::db::Danza, id, code, nombre, alias, resumen, extension_aplicacion, es_oficial,
          creado_por_usuario_id, created_at, updated_at, is_canonical, primera_fuente_elenco_id);

namespace marvolt::db {
// The columns of Danza in field order (alias `d`).
inline constexpr std::string_view DANZA_COLUMNS = column_list<Danza, "d">();
}  // namespace marvolt::db

MV_RECORD(marvolt::db::DanzaView, danza, lineas_vivencia, niveles, fases_curva, agrupaciones, categorias, elencos,
          has_local_audio, used_in_groups);
MV_RECORD(marvolt::db::DanzaFilter, lineas_vivencia_ids, nivel_ids, fase_curva_ids, agrupacion_ids, categoria_ids,
          elenco_ids, es_oficial, texto_busqueda, incluir_relaciones, limit, offset);
MV_RECORD(marvolt::db::DanzaContenidoBloqueView, id, clave, titulo, contenido, orden);
MV_RECORD(marvolt::db::DanzaContenidoFuenteView, id, danza_id, elenco, autor_nombre, bloques);
// The source with its set, if any; the blocks come from a statement of their own.
MV_ROW(marvolt::db::DanzaContenidoFuenteView, id, danza_id, elenco, autor_nombre);
