/*
 * Answers three lookups over the catalogue, a user's pool and a song set, all as reads on the
 * caller's connection. The artist search lets SQL narrow the songs by length and artist key, then
 * hands their titles to the caller's predicate, while the other two get their answer from SQL
 * alone. An error from a statement goes straight back to the caller.
 */
#include "db/queries/cancion_matches.hpp"

#include <fmt/format.h>
#include "db/row_reader.hpp"

namespace marvolt::db {
namespace {

// A song of the artist whose title may match.
struct CancionTitleCandidate {
  std::string id;
  std::optional<std::string> titulo;
};

}  // namespace
}  // namespace marvolt::db

MV_ROW(marvolt::db::CancionTitleCandidate, id, titulo);

namespace marvolt::db {

Result<std::optional<std::string>> find_live_cancion_by_artist_key(
    Connection& c, double min_seconds, double max_seconds, std::string_view artist_key,
    const std::function<bool(const std::string& titulo)>& title_matches) {
  // Built once, on the first call, since the column list never changes.
  static const std::string sql = fmt::format(
      "SELECT {} FROM cancion c JOIN cancion_artista ca ON ca.cancion_id = c.id "
      "JOIN artista a ON a.id = ca.artista_id WHERE c.eliminado = 0 AND c.duracion_segundos BETWEEN ?1 AND ?2 "
      "AND a.nombre_normalizado = ?3",
      column_list<CancionTitleCandidate, "c">());
  Statement st = MV_TRY(c.prepare(sql));
  MV_TRYV(st.bind_all(min_seconds, max_seconds, artist_key));
  while (MV_TRY(st.step())) {
    auto candidate = read_row<CancionTitleCandidate>(st.row());
    // A song without a title is passed over, so the predicate is never called without one;
    // stepping stops at the first title accepted.
    if (candidate.titulo && title_matches(*candidate.titulo)) return std::optional<std::string>(std::move(candidate.id));
  }
  return std::optional<std::string>();
}

Result<bool> is_live_usuario_cancion(Connection& c, std::string_view usuario_id, std::string_view cancion_id) {
  auto r = MV_TRY(query_optional(
      c, "SELECT 1 FROM usuario_cancion WHERE usuario_id = ?1 AND cancion_id = ?2 AND eliminado = 0",
      [](const Row&) { return true; }, usuario_id, cancion_id));
  return r.has_value();
}

Result<int32_t> count_elenco_canciones_among(Connection& c, std::string_view elenco_id,
                                             const std::vector<std::string>& cancion_ids) {
  std::string marks;
  marks.reserve(cancion_ids.size() * 2);
  // Three ids give "?,?,?", one mark for each value bound.
  for (size_t i = 0; i < cancion_ids.size(); ++i) marks += i == 0 ? "?" : ",?";
  std::vector<Value> args;
  args.reserve(cancion_ids.size() + 1);
  // The marks bind by position, so the set's id must come before the song ids.
  args.emplace_back(elenco_id);
  for (const auto& id : cancion_ids) args.emplace_back(id);
  const std::string sql =
      fmt::format("SELECT COUNT(*) FROM elenco_cancion WHERE elenco_id = ? AND cancion_id IN ({})", marks);
  auto counts = MV_TRY(query_values(c, sql, [](const Row& r) { return r.get<int64_t>(0); }, args));
  return counts.empty() ? 0 : static_cast<int32_t>(counts.front());
}

}  // namespace marvolt::db
