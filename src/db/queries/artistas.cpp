/*
 * Reads artists from the catalogue, either as a searchable, paged list or one at a time by id. The
 * list joins one visibility clause to a full-text query or to a plain one, and binds that clause's
 * value between the search text and the page bounds. The lookups by id test only that the artist
 * is not deleted, so they also reach artists that the list hides.
 */
#include "db/queries/artistas.hpp"


#include <fmt/format.h>

#include "core/text.hpp"

namespace marvolt::db {

namespace {

// The EXISTS parenthesis is left open so that a further condition on `e` can be added, and whoever
// uses the text must close it. The unary plus in `+e.is_installed` keeps SQLite from choosing an
// index on that column.
constexpr const char* kVisibleBase =
    "AND a.eliminado = 0 AND a.es_desconocido = 0 AND EXISTS (SELECT 1 FROM cancion_artista ca "
    "JOIN cancion c ON c.id = ca.cancion_id JOIN elenco_cancion ec ON ec.cancion_id = c.id "
    "JOIN elenco e ON e.id = ec.elenco_id WHERE ca.artista_id = a.id AND c.eliminado = 0 "
    "AND +e.is_installed = 1 AND e.eliminado = 0";

}  // namespace

SqlClause artista_visible_clause(const std::optional<std::vector<std::string>>& elenco_ids) {
  if (!elenco_ids) return {fmt::format("{})", kVisibleBase), {}};
  // An empty list matches no artist, whereas a missing one puts no bound on the song sets.
  if (elenco_ids->empty()) return {"AND 0", {}};
  return {fmt::format("{} AND e.id IN (SELECT value FROM json_each(?)))", kVisibleBase),
          {Value(id_list_param(*elenco_ids))}};
}

Result<std::vector<ArtistaView>> query_artistas(Connection& c, const std::optional<std::string>& texto_busqueda,
                                                const std::optional<std::vector<std::string>>& elenco_ids,
                                                std::optional<int64_t> limit, std::optional<int64_t> offset) {
  const ReadSnapshot snapshot(c);  // one read of the database for every statement below
  SqlClause visible = artista_visible_clause(elenco_ids);
  std::vector<Value> values;
  std::string sql;
  // A text without a word (white space and NULs only) lists as no search does.
  const std::string match = texto_busqueda ? build_fts_match_query(*texto_busqueda) : std::string();
  if (!match.empty()) {
    // Best match first. The page is cut by the engine too, so a broad search reads one page
    // of rows in one statement. Skipping a negative count of rows leaves nothing.
    if (offset && *offset < 0) return std::vector<ArtistaView>{};
    sql = fmt::format(
        "SELECT {} FROM fts_artista fts JOIN artista a ON a.rowid = fts.rowid WHERE fts_artista MATCH ? {} "
        "ORDER BY fts.rank LIMIT ? OFFSET ?",
        ARTISTA_COLUMNS, visible.sql);
    values.emplace_back(match);
  } else {
    sql = fmt::format("SELECT {} FROM artista a WHERE 1=1 {} ORDER BY a.nombre LIMIT ? OFFSET ?", ARTISTA_COLUMNS,
                      visible.sql);
  }
  // The placeholders are plain `?`, so values must follow their order in the text: search match if
  // any, id list if any, limit, offset.
  for (auto& v : visible.values) values.push_back(std::move(v));
  values.emplace_back(limit.value_or(kNoLimit));
  values.emplace_back(offset.value_or(0));
  std::vector<ArtistaView> out;
  out.reserve(MV_TRY(list_room(c, "SELECT COUNT(*) FROM artista", limit)));
  Statement st = MV_TRY(c.prepare(sql));
  MV_TRYV(st.bind_values(values));
  MV_TRYV(detail::run_rows(st, [&](const Row& r) { out.push_back(read_row<ArtistaView>(r)); }));
  return out;
}

Result<ArtistaView> load_artista(Connection& c, std::string_view id) {
  static const std::string sql =
      fmt::format("SELECT {} FROM artista a WHERE a.id = ?1 AND a.eliminado = 0", ARTISTA_COLUMNS);
  // A missing row comes back as an empty optional, which keeps "not found" apart from a database
  // failure, already returned by MV_TRY.
  auto found = MV_TRY(query_optional(c, sql, read_row<ArtistaView>, std::string(id)));
  if (!found) return fail(AppError::not_found(fmt::format("Artista not found: {}", id)));
  return std::move(*found);
}

Result<std::optional<Blob>> read_artista_foto(Connection& c, std::string_view id) {
  return query_scalar<std::optional<Blob>>(c, "SELECT foto FROM artista WHERE id = ?1 AND eliminado = 0",
                                           std::string(id));
}

Result<std::optional<std::string>> read_artista_foto_url(Connection& c, std::string_view id) {
  return query_scalar<std::optional<std::string>>(c, "SELECT foto_url FROM artista WHERE id = ?1 AND eliminado = 0",
                                                  std::string(id));
}

}  // namespace marvolt::db
