/*
 * Builds the SQL conditions, list parameters and full-text query that catalogue reads share, and
 * reads classifications and song sets for many dances in one statement. A caller splices a
 * clause's text into its own statement and binds the clause's values at that point, so the text
 * and its values must stay together. The grouped readers select the dance id first and the
 * record's fields after it, then file each row under its dance in statement order. The as_ and
 * names_of converters reshape those lists without reordering them.
 */
#include "db/queries/catalogo.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/text.hpp"

namespace marvolt::db {

namespace {

// The condition that keeps nothing, for an allow-list that names no set.
constexpr const char* kNothing = "AND 0";

// Both pointers are borrowed, so they must refer to literals or static strings. A null
// principal_first makes read_clasificaciones fall back to by_id.
struct ClasificacionSql {
  const char* by_id;
  const char* principal_first;  // lines of vivencia only
};

// One statement per classification; ?1 is the JSON list of dance ids, ?2 the language.
#define MV_CLASIFICACION_SQL(link, alias, column, table, talias, tabla, extra, order)                      \
  "SELECT " alias ".danza_id, " talias ".id, " talias ".codigo, COALESCE(et.nombre, " talias ".codigo), " \
  "0 FROM " link " " alias " JOIN " table " " talias " ON " talias ".id = " alias "." column                \
  " LEFT JOIN enum_traduccion et ON et.tabla = '" tabla "' AND et.id_enum = " talias ".id AND et.idioma = ?2" \
  " WHERE " alias ".danza_id IN (SELECT value FROM json_each(?1))" extra " ORDER BY " alias ".danza_id, " order

// Stops before ORDER BY, with a trailing space, so that sql_of can append either order. The
// columns after the dance id follow the field order of ClasificacionItem, which read_row maps by
// position.
constexpr const char* kLineasSqlBase =
    "SELECT dlv.danza_id, lv.id, lv.codigo, COALESCE(et.nombre, lv.codigo), dlv.es_principal "
    "FROM danza_linea_vivencia dlv JOIN linea_vivencia lv ON lv.id = dlv.linea_vivencia_id "
    "LEFT JOIN enum_traduccion et ON et.tabla = 'linea_vivencia' AND et.id_enum = lv.id AND et.idioma = ?2 "
    "WHERE dlv.danza_id IN (SELECT value FROM json_each(?1)) ";

// The table for each kind is built once, on first use, and returned by reference. The two strings
// must be static and declared before `lineas`, which keeps their c_str() pointers.
const ClasificacionSql& sql_of(Clasificacion kind) {
  static const std::string lineas_by_id = fmt::format("{}ORDER BY dlv.danza_id, lv.id", kLineasSqlBase);
  static const std::string lineas_principal =
      fmt::format("{}ORDER BY dlv.danza_id, dlv.es_principal DESC, lv.id", kLineasSqlBase);
  static const ClasificacionSql lineas{lineas_by_id.c_str(), lineas_principal.c_str()};
  static const ClasificacionSql niveles{
      MV_CLASIFICACION_SQL("danza_nivel", "dn", "nivel_id", "nivel", "n", "nivel", "", "n.id"), nullptr};
  static const ClasificacionSql fases{
      MV_CLASIFICACION_SQL("danza_fase_curva", "dfc", "fase_curva_id", "fase_curva", "fc", "fase_curva", "", "fc.id"),
      nullptr};
  static const ClasificacionSql agrupaciones{
      MV_CLASIFICACION_SQL("danza_agrupacion", "da", "agrupacion_id", "agrupacion", "a", "agrupacion", "", "a.id"),
      nullptr};
  static const ClasificacionSql categorias{
      MV_CLASIFICACION_SQL("danza_categoria", "dc", "categoria_id", "categoria_danza", "cd", "categoria_danza",
                           " AND cd.codigo != 'SIN_CATEGORIA'", "cd.codigo"),
      nullptr};
  switch (kind) {
    case Clasificacion::LineaVivencia: return lineas;
    case Clasificacion::Nivel: return niveles;
    case Clasificacion::FaseCurva: return fases;
    case Clasificacion::Agrupacion: return agrupaciones;
    // Leaves the switch for the final return, so every path yields a statement.
    case Clasificacion::Categoria: break;
  }
  return categorias;
}

#undef MV_CLASIFICACION_SQL

// Turns the three states of the allow-list into a clause: absent gives without_list and no values,
// empty gives kNothing and no values, and ids "a" and "b" give with_list and the single value
// ["a","b"]. So with_list must hold exactly one placeholder and without_list none.
SqlClause set_membership_clause(const char* without_list, const char* with_list,
                                const std::optional<std::vector<std::string>>& elenco_ids) {
  if (!elenco_ids) return {without_list, {}};
  if (elenco_ids->empty()) return {kNothing, {}};
  return {with_list, {Value(id_list_param(*elenco_ids))}};
}

}  // namespace

// A limit of 50 gives 50 and a negative one gives 0, both without a query. A limit of 5000 over
// 1200 rows gives 1200, and no limit gives the row count.
Result<size_t> list_room(Connection& c, std::string_view count_sql, std::optional<int64_t> limit) {
  // A short page is its own bound: it is not worth a count.
  constexpr int64_t kShortPage = 1000;
  if (limit && *limit <= kShortPage) return static_cast<size_t>(std::max<int64_t>(*limit, 0));
  const int64_t rows = MV_TRY(query_scalar<int64_t>(c, count_sql));
  return static_cast<size_t>(std::clamp<int64_t>(std::min(rows, limit.value_or(kNoLimit)), 0, rows));
}

std::string id_list_param(const std::vector<std::string>& ids) { return json(ids).dump(); }
// Numbers stay unquoted, so ids 3 and 7 become [3,7] and json_each yields integers to compare with
// integer columns.
std::string id_list_param(const std::vector<int32_t>& ids) { return json(ids).dump(); }
// Order within a pair matters, because kParesDeLista reads the first element as $[0] and the
// second as $[1].
std::string pair_list_param(const std::vector<std::pair<std::string, std::string>>& pairs) {
  json out = json::array();
  for (const auto& [a, b] : pairs) out.push_back(json::array({a, b}));
  return out.dump();
}

// The surrounding statement must name the dance table `d`. An allow-list drops the canonical
// branch, so a canonical dance outside the listed sets is left out. The unary + keeps SQLite from
// choosing an index on is_installed for that term.
SqlClause danza_visible_clause(const std::optional<std::vector<std::string>>& elenco_ids) {
  return set_membership_clause(
      "AND (d.is_canonical = 1 OR EXISTS (SELECT 1 FROM elenco_danza ed_v JOIN elenco ev ON ev.id = ed_v.elenco_id "
      "WHERE ed_v.danza_id = d.id AND +ev.is_installed = 1 AND ev.eliminado = 0))",
      "AND EXISTS (SELECT 1 FROM elenco_danza ed_v JOIN elenco ev ON ev.id = ed_v.elenco_id "
      "WHERE ed_v.danza_id = d.id AND +ev.is_installed = 1 AND ev.eliminado = 0 "
      "AND ev.id IN (SELECT value FROM json_each(?)))",
      elenco_ids);
}

// Songs have no canonical exception: without an installed live set a song is left out even when no
// allow-list is given.
SqlClause cancion_visible_clause(const std::optional<std::vector<std::string>>& elenco_ids) {
  return set_membership_clause(
      "AND EXISTS (SELECT 1 FROM elenco_cancion ec_v JOIN elenco ev ON ev.id = ec_v.elenco_id "
      "WHERE ec_v.cancion_id = c.id AND +ev.is_installed = 1 AND ev.eliminado = 0)",
      "AND EXISTS (SELECT 1 FROM elenco_cancion ec_v JOIN elenco ev ON ev.id = ec_v.elenco_id "
      "WHERE ec_v.cancion_id = c.id AND +ev.is_installed = 1 AND ev.eliminado = 0 "
      "AND ev.id IN (SELECT value FROM json_each(?)))",
      elenco_ids);
}

// Typing vals "lento" gives "vals"* """lento"""*, since quotes inside a word are doubled. FTS5
// joins phrases set side by side with an implicit AND, so a row must match every word.
std::string build_fts_match_query(std::string_view text) {
  std::string out;
  for (const std::string_view spaced : split_unicode_whitespace(text)) {
    // FTS5 reads a NUL as the end of the query, so it separates words as white space does.
    for (size_t start = 0; start <= spaced.size();) {
      // Without a further NUL, find gives npos and min turns it into the size; start then passes
      // the end and the loop stops.
      const size_t nul = std::min(spaced.find('\0', start), spaced.size());
      const std::string_view word = spaced.substr(start, nul - start);
      start = nul + 1;
      // Neighbouring, leading or trailing NULs give empty pieces, which must not become empty
      // phrases.
      if (word.empty()) continue;
      if (!out.empty()) out.push_back(' ');
      out.push_back('"');
      for (const char ch : word) {
        if (ch == '"') out.push_back('"');
        out.push_back(ch);
      }
      out.append("\"*");
    }
  }
  return out;
}

// A dance without values has no entry in the map, so callers must look it up rather than expect an
// empty list. An empty danza_ids binds [] and gives an empty map.
Result<std::unordered_map<std::string, std::vector<ClasificacionItem>>> read_clasificaciones(
    Connection& c, Clasificacion kind, const std::vector<std::string>& danza_ids, std::string_view idioma,
    LineasOrden orden) {
  const ClasificacionSql& sql = sql_of(kind);
  const char* text = orden == LineasOrden::PrincipalPrimero && sql.principal_first ? sql.principal_first : sql.by_id;
  std::unordered_map<std::string, std::vector<ClasificacionItem>> out;
  MV_TRYV(for_each_row(
      c, text,
      [&](const Row& r) {
        // Column 0 is the key and the record starts at column 1. Appending keeps each dance's
        // values in the statement's order.
        out[r.get<std::string>(0)].push_back(read_row<ClasificacionItem>(r, 1));
      },
      id_list_param(danza_ids), std::string(idioma)));
  return out;
}

std::vector<LineaVivenciaItem> as_lineas(const std::vector<ClasificacionItem>& items) {
  std::vector<LineaVivenciaItem> out;
  out.reserve(items.size());
  for (const auto& i : items) out.push_back({i.id, i.codigo, i.nombre, i.es_principal});
  return out;
}

std::vector<EnumItem> as_enum_items(const std::vector<ClasificacionItem>& items) {
  std::vector<EnumItem> out;
  out.reserve(items.size());
  for (const auto& i : items) out.push_back({i.id, i.codigo, i.nombre});
  return out;
}

std::vector<std::string> names_of(const std::vector<ClasificacionItem>& items) {
  std::vector<std::string> out;
  out.reserve(items.size());
  for (const auto& i : items) out.push_back(i.nombre);
  return out;
}

Result<std::unordered_map<std::string, std::vector<ElencoRef>>> read_elencos_of_danzas(
    Connection& c, const std::vector<std::string>& danza_ids) {
  // Formatted once, as only the id list varies between calls. The alias `e` is fixed by
  // ELENCO_ORDER and must match the one given to column_list.
  static const std::string sql = fmt::format(
      "SELECT ed.danza_id, {} "
      "FROM elenco_danza ed JOIN elenco e ON e.id = ed.elenco_id WHERE ed.danza_id IN (SELECT value FROM json_each(?1)) "
      "AND e.eliminado = 0 AND +e.is_installed = 1 ORDER BY ed.danza_id, {}",
      column_list<ElencoRef, "e">(), ELENCO_ORDER);
  std::unordered_map<std::string, std::vector<ElencoRef>> out;
  MV_TRYV(for_each_row(
      c, sql, [&](const Row& r) { out[r.get<std::string>(0)].push_back(read_row<ElencoRef>(r, 1)); },
      id_list_param(danza_ids)));
  return out;
}

// Null gives no pieces, but an empty string gives one empty piece, and "A, ,B" gives "A", "" and
// "B".
std::vector<std::string> split_vivencia_codes(const std::optional<std::string>& joined) {
  std::vector<std::string> out;
  if (!joined) return out;
  std::string_view rest = *joined;
  while (true) {
    const size_t comma = rest.find(',');
    out.emplace_back(trim_unicode(rest.substr(0, comma)));
    // Must come before remove_prefix: npos + 1 wraps to 0, so the last piece would be read
    // forever.
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

}  // namespace marvolt::db
