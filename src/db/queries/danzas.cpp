/*
 * Picks dances by id or by filter and builds their views, and reads the text contents of one
 * dance. Both ways of picking pass their rows to load_danza_views, which fetches translations,
 * classifications, sets and flags for the whole list at once and matches them back by dance id.
 * They hold a read snapshot meanwhile, so the parts of a view agree with each other. Spanish is
 * the language of the base tables, so it skips the translation tables.
 */
#include "db/queries/danzas.hpp"

#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace marvolt::db {
namespace {

// A dance's name, alias and summary in one language.
struct DanzaTraduccionRow {
  std::string danza_id;
  std::string nombre;
  std::optional<std::string> alias;
  std::optional<std::string> resumen;
};

}  // namespace
}  // namespace marvolt::db

// column_list and read_row need this mapping, so it has to come before translate. It sits outside
// the namespaces, which are closed and reopened around it.
MV_ROW(marvolt::db::DanzaTraduccionRow, danza_id, nombre, alias, resumen);

namespace marvolt::db {

namespace {

// Only the exact code "es" counts; "ES" or "es-ES" would be treated as a language to translate
// into.
bool is_spanish(std::string_view idioma) { return idioma == "es"; }

// The dances whose ids come back from `sql` (one id per row, ?1 the JSON list of dances). Each
// asks whether one row exists for a dance, so a dance used a thousand times costs one look-up.
Result<std::unordered_set<std::string>> ids_where(Connection& c, const char* sql, const std::string& ids) {
  std::unordered_set<std::string> out;
  MV_TRYV(for_each_row(c, sql, [&](const Row& r) { out.insert(r.get<std::string>(0)); }, ids));
  return out;
}

// Where a translation exists, its name replaces the dance's, and its alias and summary
// replace the dance's when they are set. A failed read leaves the dances untranslated.
void translate(Connection& c, std::vector<DanzaView>& views, const std::string& ids, std::string_view idioma,
               const std::unordered_map<std::string, size_t>& at) {
  static const std::string sql = fmt::format(
      "SELECT {} FROM danza_traduccion WHERE idioma = ?2 AND danza_id IN (SELECT value FROM json_each(?1))",
      column_list<DanzaTraduccionRow>());
  // Rows are collected first and applied only after the whole read has succeeded, so a read that
  // fails halfway changes none of the views.
  std::vector<std::pair<size_t, DanzaTraduccionRow>> found;
  auto r = for_each_row(
      c, sql,
      [&](const Row& row) {
        auto t = read_row<DanzaTraduccionRow>(row);
        auto it = at.find(t.danza_id);
        if (it != at.end()) found.emplace_back(it->second, std::move(t));
      },
      ids, std::string(idioma));
  if (!r) return;
  for (auto& [i, t] : found) {
    Danza& d = views[i].danza;
    d.nombre = std::move(t.nombre);
    if (t.alias) d.alias = std::move(t.alias);
    if (t.resumen) d.resumen = std::move(t.resumen);
  }
}

// One condition of the filter: dances linked to at least one of the ids.
template <class T>
void add_link_condition(std::vector<std::string>& conditions, std::vector<Value>& values,
                        const std::optional<std::vector<T>>& ids, const char* table, const char* alias,
                        const char* column) {
  // An absent or empty list sets no restriction; it does not mean "match nothing".
  if (!ids || ids->empty()) return;
  // Ids within one list are alternatives, while separate lists must all be met: levels [a, b] with
  // category [c] keeps dances that have a or b, and also c. Table, alias and column are pasted
  // into the SQL, so they must be literals from the code; the ids are bound.
  conditions.push_back(fmt::format("EXISTS (SELECT 1 FROM {0} {1} WHERE {1}.danza_id = d.id AND {1}.{2} IN "
                                   "(SELECT value FROM json_each(?)))",
                                   table, alias, column));
  values.emplace_back(id_list_param(*ids));
}

}  // namespace

Danza danza_from_row(const Row& r) { return read_row<Danza>(r); }

// Returns one view per dance in the order given, which keeps the sorting of the search. It opens
// no snapshot itself; its callers here do.
Result<std::vector<DanzaView>> load_danza_views(Connection& c, std::vector<Danza> danzas, std::string_view idioma) {
  std::vector<DanzaView> views;
  views.reserve(danzas.size());
  std::vector<std::string> id_list;
  std::unordered_map<std::string, size_t> at;
  for (auto& d : danzas) {
    // Id and index are taken before the dance is moved into its view, as `d` must not be read
    // afterwards. The size before the push is the index of the new view: 0 for the first dance.
    id_list.push_back(d.id);
    at.emplace(d.id, views.size());
    views.push_back(DanzaView{std::move(d)});
  }
  if (views.empty()) return views;
  const std::string ids = id_list_param(id_list);

  if (!is_spanish(idioma)) translate(c, views, ids, idioma, at);

  // From here on a failed read fails the whole load, unlike a failed translation.
  auto lineas = MV_TRY(read_clasificaciones(c, Clasificacion::LineaVivencia, id_list, idioma));
  auto niveles = MV_TRY(read_clasificaciones(c, Clasificacion::Nivel, id_list, idioma));
  auto fases = MV_TRY(read_clasificaciones(c, Clasificacion::FaseCurva, id_list, idioma));
  auto agrupaciones = MV_TRY(read_clasificaciones(c, Clasificacion::Agrupacion, id_list, idioma));
  auto categorias = MV_TRY(read_clasificaciones(c, Clasificacion::Categoria, id_list, idioma));
  auto elencos = MV_TRY(read_elencos_of_danzas(c, id_list));
  // One audio file must be both main and available. A song whose main file is unavailable does not
  // count, even if another of its files is available.
  const auto with_audio = MV_TRY(ids_where(
      c,
      "SELECT j.value FROM json_each(?1) j WHERE EXISTS (SELECT 1 FROM asociacion_visible adc "
      "JOIN archivo_audio_local aal ON aal.cancion_id = adc.cancion_id "
      "WHERE adc.danza_id = j.value AND aal.es_principal = 1 AND aal.esta_disponible = 1)",
      ids));
  // The item and its session must both be live, and the session must be linked to a group; a
  // session without a group does not count.
  const auto in_groups = MV_TRY(ids_where(
      c,
      "SELECT j.value FROM json_each(?1) j WHERE EXISTS (SELECT 1 FROM item_sesion isess "
      "JOIN sesion s ON s.id = isess.sesion_id AND s.eliminado = 0 JOIN sesion_grupo sg ON sg.sesion_id = s.id "
      "WHERE isess.danza_id = j.value AND isess.eliminado = 0)",
      ids));

  // A dance missing from a map keeps the default of that field, so having no levels is not an
  // error.
  for (auto& v : views) {
    const std::string& id = v.danza.id;
    if (auto it = lineas.find(id); it != lineas.end()) v.lineas_vivencia = as_lineas(it->second);
    if (auto it = niveles.find(id); it != niveles.end()) v.niveles = as_enum_items(it->second);
    if (auto it = fases.find(id); it != fases.end()) v.fases_curva = as_enum_items(it->second);
    if (auto it = agrupaciones.find(id); it != agrupaciones.end()) v.agrupaciones = as_enum_items(it->second);
    if (auto it = categorias.find(id); it != categorias.end()) v.categorias = as_enum_items(it->second);
    if (auto it = elencos.find(id); it != elencos.end()) v.elencos = it->second;
    v.has_local_audio = with_audio.contains(id);
    v.used_in_groups = in_groups.contains(id);
  }
  return views;
}

Result<DanzaView> load_danza_view_by_id(Connection& c, std::string_view id, std::string_view idioma) {
  const ReadSnapshot snapshot(c);  // one read of the database for every statement below
  // Only deletion is checked here. A dance that is neither canonical nor in an installed set can
  // be opened by id although the search does not list it.
  const std::string sql = fmt::format("SELECT {} FROM danza d WHERE d.id = ?1 AND d.eliminado = 0", DANZA_COLUMNS);
  auto danza = MV_TRY(query_optional(c, sql, danza_from_row, std::string(id)));
  if (!danza) return fail(AppError::not_found(fmt::format("Danza not found: {}", id)));
  std::vector<Danza> one;
  one.push_back(std::move(*danza));
  auto views = MV_TRY(load_danza_views(c, std::move(one), idioma));
  // One dance went in, so exactly one view came out and front() is valid.
  return std::move(views.front());
}

Result<std::vector<DanzaView>> search_danzas(Connection& c, const DanzaFilter& filter, std::string_view idioma) {
  const ReadSnapshot snapshot(c);  // one read of the database for every statement below
  // These two conditions always apply: the dance is live, and it is canonical or belongs to a live
  // installed set. The unary plus keeps SQLite from using an index on is_installed for that term.
  std::vector<std::string> conditions{
      "d.eliminado = 0",
      "(d.is_canonical = 1 OR EXISTS ( SELECT 1 FROM elenco_danza ed JOIN elenco e ON ed.elenco_id = e.id "
      "WHERE ed.danza_id = d.id AND +e.is_installed = 1 AND e.eliminado = 0 ))"};
  // The placeholders are unnumbered and bound by position, so each value must be appended in the
  // order its "?" appears in the finished statement.
  std::vector<Value> values;

  add_link_condition(conditions, values, filter.lineas_vivencia_ids, "danza_linea_vivencia", "dlv", "linea_vivencia_id");
  add_link_condition(conditions, values, filter.nivel_ids, "danza_nivel", "dn", "nivel_id");
  add_link_condition(conditions, values, filter.fase_curva_ids, "danza_fase_curva", "dfc", "fase_curva_id");
  add_link_condition(conditions, values, filter.agrupacion_ids, "danza_agrupacion", "da", "agrupacion_id");
  add_link_condition(conditions, values, filter.categoria_ids, "danza_categoria", "dc", "categoria_id");
  add_link_condition(conditions, values, filter.elenco_ids, "elenco_danza", "ed", "elenco_id");

  // Unset leaves both kinds in; false asks for the unofficial dances only.
  if (filter.es_oficial) {
    conditions.emplace_back("d.es_oficial = ?");
    values.emplace_back(static_cast<int64_t>(*filter.es_oficial ? 1 : 0));
  }

  if (filter.texto_busqueda && !filter.texto_busqueda->empty()) {
    const std::string match = build_fts_match_query(*filter.texto_busqueda);
    // Text that yields no match query gives an empty result instead of an unfiltered list.
    if (match.empty()) return std::vector<DanzaView>{};
    // Every match is found inside the statement: the dance's own texts (or their translation
    // into the requested language), and, through visible associations, songs whose texts or
    // whose credited artists match. However many rows match, one value is bound per source.
    std::string found;
    if (is_spanish(idioma)) {
      found = "SELECT d2.id FROM fts_danza f JOIN danza d2 ON d2.rowid = f.rowid WHERE fts_danza MATCH ?";
      values.emplace_back(match);
    } else {
      found =
          "SELECT dt.danza_id FROM fts_danza_traduccion f JOIN danza_traduccion dt ON dt.rowid = f.rowid "
          "WHERE f.idioma = ? AND fts_danza_traduccion MATCH ?";
      // The language comes before the match text because its placeholder comes first in the SQL
      // above.
      values.emplace_back(std::string(idioma));
      values.emplace_back(match);
    }
    // Songs and artists are searched unless the filter turns them off.
    if (filter.incluir_relaciones.value_or(true)) {
      found +=
          " UNION SELECT adc.danza_id FROM asociacion_visible adc "
          "JOIN cancion cs ON cs.id = adc.cancion_id AND cs.eliminado = 0 "
          "WHERE cs.rowid IN (SELECT rowid FROM fts_cancion WHERE fts_cancion MATCH ?)"
          " UNION SELECT adc.danza_id FROM fts_artista fa JOIN artista a ON a.rowid = fa.rowid AND a.eliminado = 0 "
          "JOIN cancion_artista ca ON ca.artista_id = a.id JOIN cancion ca_c ON ca_c.id = ca.cancion_id AND ca_c.eliminado = 0 "
          "JOIN asociacion_visible adc ON adc.cancion_id = ca_c.id WHERE fts_artista MATCH ?";
      // One value for the song index and one for the artist index. A Spanish search with relations
      // thus binds the match text three times; another language binds the language and then the
      // text three times.
      values.emplace_back(match);
      values.emplace_back(match);
    }
    conditions.push_back(fmt::format("d.id IN ({})", found));
  }

  // SQLite accepts OFFSET only after LIMIT, so a limit is bound even when none was asked for. With
  // limit 20 and offset 40 the third page of 20 comes back.
  values.emplace_back(filter.limit.value_or(kNoLimit));
  values.emplace_back(filter.offset.value_or(0));

  // The order is that of the stored name, as translation happens later in load_danza_views.
  const std::string sql =
      fmt::format("SELECT {} FROM danza d WHERE {} ORDER BY d.nombre LIMIT ? OFFSET ?", DANZA_COLUMNS,
                  fmt::join(conditions, " AND "));
  auto danzas = MV_TRY(query_values(c, sql, danza_from_row, values));
  return load_danza_views(c, std::move(danzas), idioma);
}

// Sources that belong to a set come first, labelled ones before unlabelled, and those without a
// set last. The literal NULL in the select holds a column's place, because the view is read by
// position.
Result<std::vector<DanzaContenidoFuenteView>> query_danza_contenido(Connection& c, std::string_view danza_id,
                                                                    std::string_view idioma) {
  // A source naming a set this device does not hold is left out; the set need not be
  // installed or live.
  auto fuentes = MV_TRY(query(
      c,
      "SELECT dcf.id, dcf.danza_id, e.id, e.nombre, e.tipo, e.etiqueta, NULL, dcf.autor_nombre "
      "FROM danza_contenido_fuente dcf LEFT JOIN elenco e ON e.id = dcf.elenco_id "
      "WHERE dcf.danza_id = ?1 AND dcf.eliminado = 0 AND (dcf.elenco_id IS NULL OR e.id IS NOT NULL) "
      "ORDER BY e.id IS NULL, e.etiqueta NULLS LAST, e.nombre",
      read_row<DanzaContenidoFuenteView>, std::string(danza_id)));
  // Without sources there are no blocks to look for.
  if (fuentes.empty()) return fuentes;

  std::vector<std::string> fuente_ids;
  std::unordered_map<std::string, size_t> at;
  for (size_t i = 0; i < fuentes.size(); ++i) {
    fuente_ids.push_back(fuentes[i].id);
    at.emplace(fuentes[i].id, i);
  }
  // A non-empty translation replaces a block's text; titles, keys and positions stay. The
  // source language reads no translation at all.
  const Value lang = is_spanish(idioma) ? Value() : Value(std::string(idioma));
  // For Spanish, ?2 is NULL and `t.idioma = NULL` is never true, so the left join finds no
  // translation and the original text stays. A stored place of 0 counts as unset: 0 with a
  // catalogue place of 5 sorts as 5, and 0 with a key outside the catalogue sorts as 999. Equal
  // places are ordered by key.
  MV_TRYV(for_each_row(
      c,
      "SELECT dcb.contenido_fuente_id, dcb.id, dcb.clave, COALESCE(cat.titulo_display, dcb.clave), "
      "COALESCE(NULLIF(t.contenido, ''), dcb.contenido), COALESCE(NULLIF(dcb.orden, 0), cat.orden_default, 999) AS sort_orden "
      "FROM danza_contenido_bloque dcb LEFT JOIN contenido_bloque_catalogo cat ON cat.clave = dcb.clave "
      "LEFT JOIN danza_contenido_bloque_traduccion t ON t.contenido_bloque_id = dcb.id AND t.idioma = ?2 "
      "WHERE dcb.contenido_fuente_id IN (SELECT value FROM json_each(?1)) "
      "ORDER BY dcb.contenido_fuente_id, sort_orden, dcb.clave",
      [&](const Row& r) {
        auto it = at.find(r.get<std::string>(0));
        if (it == at.end()) return;
        // Column 0 only tells which source the block belongs to, so the block itself is read from
        // column 1 on. Appending keeps the statement's order within each source.
        fuentes[it->second].bloques.push_back(read_row<DanzaContenidoBloqueView>(r, 1));
      },
      id_list_param(fuente_ids), lang));
  return fuentes;
}

}  // namespace marvolt::db
