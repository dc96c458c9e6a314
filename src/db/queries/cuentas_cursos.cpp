#include "db/queries/cuentas_cursos.hpp"

#include <fmt/format.h>

#include "core/json_tree.hpp"

namespace marvolt::db {

namespace {

// A list column whose every element is an object of its record; any defect gives nothing.
template <class T>
std::vector<T> cursos_read_list_column(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed || !parsed->is_array()) return {};
  for (const auto& e : *parsed)
    if (!e.is_object()) return {};
  auto list = codec::read<std::vector<T>>(*parsed);
  if (!list) return {};
  return std::move(*list);
}

constexpr std::string_view kCursoColumns = column_list<Curso>();

}  // namespace

std::vector<BloqueCobro> leer_bloques(const std::string& text) { return cursos_read_list_column<BloqueCobro>(text); }
std::vector<RepartoCurso> leer_repartos(const std::string& text) {
  return cursos_read_list_column<RepartoCurso>(text);
}
std::vector<TramoCurso> leer_tramos(const std::string& text) { return cursos_read_list_column<TramoCurso>(text); }
std::vector<PausaCurso> leer_pausas(const std::string& text) { return cursos_read_list_column<PausaCurso>(text); }

Result<std::optional<Curso>> find_curso_vigente(Connection& c, std::string_view grupo_id, std::string_view dia) {
  // Equal starts are ordered by id, so the choice is stable. A course's dates may carry a time
  // of day as sent: their day is what counts.
  static const std::string sql = fmt::format(
      "SELECT {} FROM grupo_curso WHERE grupo_id = ?1 AND eliminado = 0 "
      "ORDER BY (substr(inicio, 1, 10) <= ?2 AND substr(fin, 1, 10) >= ?2) DESC, inicio DESC, id LIMIT 1",
      kCursoColumns);
  return query_optional(c, sql, read_row<Curso>, grupo_id, dia);
}

Result<std::optional<Curso>> find_curso(Connection& c, std::string_view id) {
  static const std::string sql = fmt::format("SELECT {} FROM grupo_curso WHERE id = ?1", kCursoColumns);
  return query_optional(c, sql, read_row<Curso>, id);
}

Result<std::vector<Curso>> query_cursos_de_grupo(Connection& c, std::string_view grupo_id) {
  static const std::string sql =
      fmt::format("SELECT {} FROM grupo_curso WHERE grupo_id = ?1 AND eliminado = 0 ORDER BY inicio", kCursoColumns);
  return query(c, sql, read_row<Curso>, grupo_id);
}

}  // namespace marvolt::db
