/*
 * Reads and writes the courses in `grupo_curso`, whose blocks, shares, stretches and pauses are
 * JSON text in four columns. Reading a row passes those columns through the `read_*` functions
 * here, while the writes take text already encoded. A damaged list therefore reads as empty and
 * does not fail the row.
 */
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
  // Checked before decoding, so in `[{...}, 3]` the stray number empties the whole list instead of
  // being skipped.
  for (const auto& e : *parsed)
    if (!e.is_object()) return {};
  auto list = codec::read<std::vector<T>>(*parsed);
  if (!list) return {};
  return std::move(*list);
}

constexpr std::string_view kCursoColumns = column_list<Curso>();

}  // namespace

// The header's `MV_ROW_DECODED` names these four functions, so `read_row<Curso>` depends on their
// names and signatures.
std::vector<BloqueCobro> read_bloques(const std::string& text) { return cursos_read_list_column<BloqueCobro>(text); }
std::vector<RepartoCurso> read_repartos(const std::string& text) {
  return cursos_read_list_column<RepartoCurso>(text);
}
std::vector<TramoCurso> read_tramos(const std::string& text) { return cursos_read_list_column<TramoCurso>(text); }
std::vector<PausaCurso> read_pausas(const std::string& text) { return cursos_read_list_column<PausaCurso>(text); }

// The parenthesised test is 1 or 0, and DESC puts courses containing the day first. Take one from
// 2023-09-01 to 2024-06-30 and another from 2024-09-01 to 2025-06-30: on 2024-03-10 the first
// wins, 1 against 0; on 2024-07-15 both score 0 and the later start wins.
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

Result<void> insert_curso(Connection& c, std::string_view id, std::string_view grupo_id, const CursoEscrito& k,
                          std::string_view now) {
  // There is no stored text to fall back on here, so a none `tramos` or `pausas` is bound as NULL.
  MV_TRY(execute(c,
                 "INSERT INTO grupo_curso (id, grupo_id, nombre, inicio, fin, frecuencia, dia_semana, "
                 "semanas_mes, hora, bloques, repartos, tramos, pausas, created_at, updated_at) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?14)",
                 id, grupo_id, k.nombre, k.inicio, k.fin, k.frecuencia, k.dia_semana, k.semanas_mes, k.hora, k.bloques,
                 k.repartos, k.tramos, k.pausas, now));
  return {};
}

Result<int64_t> update_curso(Connection& c, std::string_view id, const CursoEscrito& k, std::string_view now) {
  // COALESCE keeps the stored `tramos` or `pausas` when given none, so emptying one takes the text
  // "[]". The other fields are overwritten each time, and a none `dia_semana`, `semanas_mes` or
  // `hora` becomes NULL.
  return execute(c,
                 "UPDATE grupo_curso SET nombre = ?2, inicio = ?3, fin = ?4, frecuencia = ?5, dia_semana = ?6, "
                 "semanas_mes = ?7, hora = ?8, bloques = ?9, repartos = ?10, tramos = COALESCE(?11, tramos), "
                 "pausas = COALESCE(?12, pausas), updated_at = ?13 WHERE id = ?1 AND eliminado = 0",
                 id, k.nombre, k.inicio, k.fin, k.frecuencia, k.dia_semana, k.semanas_mes, k.hora, k.bloques,
                 k.repartos, k.tramos, k.pausas, now);
}

Result<void> update_curso_ritmo(Connection& c, std::string_view id, std::string_view frecuencia,
                                const std::optional<std::string>& dia_semana,
                                const std::optional<std::string>& semanas_mes, std::string_view tramos,
                                std::string_view pausas, std::string_view now) {
  // One statement changes the rhythm together with its stretches and pauses, so they cannot be
  // stored half updated. The count is dropped: an id that matches no row still gives success.
  // Deleted courses are written too.
  MV_TRY(execute(c,
                 "UPDATE grupo_curso SET frecuencia = ?1, dia_semana = ?2, semanas_mes = ?3, tramos = ?4, "
                 "pausas = ?5, updated_at = ?6 WHERE id = ?7",
                 frecuencia, dia_semana, semanas_mes, tramos, pausas, now, id));
  return {};
}

}  // namespace marvolt::db
