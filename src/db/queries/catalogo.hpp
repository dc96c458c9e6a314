// Pieces shared by the catalogue's readers: the short song-set reference, the dance's
// classification values, the visibility conditions of dances and songs, the full-text query
// built from what the user typed, and id lists passed to SQL as one JSON parameter.
//
// Lists of ids never become one placeholder per id: they travel as a single JSON array text
// read by json_each, so no list is too long for the engine and every statement keeps one text
// (and one entry in the statement cache) whatever the list's length.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/connection.hpp"
#include "db/row_reader.hpp"

namespace marvolt::db {

// A song set as shown next to a dance, a song or an association.
struct ElencoRef {
  std::string id;
  std::string nombre;
  std::string tipo;
  std::optional<std::string> etiqueta;
  std::optional<std::string> recibido_de_nombre;
};

// One classification value of a dance; `es_principal` is meaningful for lines of vivencia only.
struct ClasificacionItem {
  int32_t id = 0;
  std::string codigo;
  std::string nombre;
  bool es_principal = false;
};

// The JSON shapes of a classification value: lines of vivencia carry `es_principal`.
struct LineaVivenciaItem {
  int32_t id = 0;
  std::string codigo;
  std::string nombre;
  bool es_principal = false;
};
struct EnumItem {
  int32_t id = 0;
  std::string codigo;
  std::string nombre;
};

// The LIMIT of a list without a page size.
inline constexpr int64_t kNoLimit = std::numeric_limits<int64_t>::max();

// Room for the rows of a list: a page's limit bounds them, and so does the count `count_sql`
// gives ("SELECT COUNT(*) FROM <table>", cheap from an index), asked only when there is no
// short page. A long list of large records read into that much room is never moved while it
// grows; room left over is never written to.
Result<size_t> list_room(Connection& c, std::string_view count_sql, std::optional<int64_t> limit);

// A piece of SQL and the values of its anonymous placeholders, in text order.
struct SqlClause {
  std::string sql;
  std::vector<Value> values;
};

// The JSON array text of the ids, for "IN (SELECT value FROM json_each(?))".
std::string id_list_param(const std::vector<std::string>& ids);
std::string id_list_param(const std::vector<int32_t>& ids);
// Pairs of ids as one JSON array of [first, second] arrays, for "(a, b) IN (kParesDeLista)",
// whose list is ?1.
std::string pair_list_param(const std::vector<std::pair<std::string, std::string>>& pairs);
inline constexpr const char* kParesDeLista =
    "SELECT json_extract(value, '$[0]'), json_extract(value, '$[1]') FROM json_each(?1)";

// "AND …" keeping dances (`d`) that are canonical or in an installed live set; with an
// allow-list, dances in one of those installed live sets; an empty allow-list keeps nothing.
SqlClause danza_visible_clause(const std::optional<std::vector<std::string>>& elenco_ids);
// "AND …" keeping songs (`c`) that are in an installed live set (one of the allow-list when
// given; nothing when it is empty).
SqlClause cancion_visible_clause(const std::optional<std::vector<std::string>>& elenco_ids);

// The full-text query of a search text: every word a quoted prefix phrase, so that what the
// user types is always text, never query syntax; white space and NUL separate words. Empty when
// the text holds no word.
std::string build_fts_match_query(std::string_view text);

enum class Clasificacion { LineaVivencia, Nivel, FaseCurva, Agrupacion, Categoria };

// How lines of vivencia are ordered: by id, or the principal line first.
enum class LineasOrden { PorId, PrincipalPrimero };

// The values of one classification for each of the dances, named in `idioma` (the code when
// there is no translation), in the reader's order: by id; categories by code, without
// 'SIN_CATEGORIA'. One statement for all the dances.
Result<std::unordered_map<std::string, std::vector<ClasificacionItem>>> read_clasificaciones(
    Connection& c, Clasificacion kind, const std::vector<std::string>& danza_ids, std::string_view idioma,
    LineasOrden orden = LineasOrden::PorId);

std::vector<LineaVivenciaItem> as_lineas(const std::vector<ClasificacionItem>& items);
std::vector<EnumItem> as_enum_items(const std::vector<ClasificacionItem>& items);
std::vector<std::string> names_of(const std::vector<ClasificacionItem>& items);

// The installed live sets holding each of the dances: 'oficial', 'escuela', 'comunidad', then
// other types; then by label (unlabelled last), then by name.
Result<std::unordered_map<std::string, std::vector<ElencoRef>>> read_elencos_of_danzas(
    Connection& c, const std::vector<std::string>& danza_ids);

// "A, B" of a comma-joined list of codes, each piece trimmed, empty pieces kept; null gives [].
std::vector<std::string> split_vivencia_codes(const std::optional<std::string>& joined);

// The ORDER BY terms that rank song sets by type, label and name (alias `e`).
inline constexpr const char* ELENCO_ORDER =
    "CASE e.tipo WHEN 'oficial' THEN 0 WHEN 'escuela' THEN 1 WHEN 'comunidad' THEN 2 ELSE 3 END, "
    "e.etiqueta NULLS LAST, e.nombre";

}  // namespace marvolt::db

MV_RECORD(marvolt::db::ElencoRef, id, nombre, tipo, etiqueta, recibido_de_nombre);
// Read from the classification statements, behind the dance's id; never written.
MV_ROW(marvolt::db::ClasificacionItem, id, codigo, nombre, es_principal);
MV_RECORD(marvolt::db::LineaVivenciaItem, id, codigo, nombre, es_principal);
MV_RECORD(marvolt::db::EnumItem, id, codigo, nombre);
