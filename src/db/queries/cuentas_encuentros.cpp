/*
 * Stores and reads the meetings of a course in `grupo_encuentro`, and lists a group's members with
 * the rate and price fields of their membership. Attendance is kept as a JSON list of ids, which
 * the helpers here decode, keeping "no list" apart from "empty list".
 */
#include "db/queries/cuentas_encuentros.hpp"

#include <fmt/format.h>

#include "core/json_tree.hpp"

namespace marvolt::db {

namespace {

constexpr std::string_view kEncuentroColumns = column_list<Encuentro>();

}  // namespace

std::optional<std::vector<std::string>> read_id_list(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed || !parsed->is_array()) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(parsed->size());
  for (const auto& e : *parsed) {
    // One element that is not a string rejects the whole list: `["a", 3]` gives none, whereas `[]`
    // gives an empty list.
    if (!e.is_string()) return std::nullopt;
    out.push_back(e.get<std::string>());
  }
  return out;
}

std::optional<std::vector<std::string>> presentes_of(const std::optional<std::string>& stored) {
  // A column never filled and one with unreadable text both end as none, so callers cannot tell
  // them apart.
  if (!stored) return std::nullopt;
  return read_id_list(*stored);
}

bool activo_of(const std::string& estado) { return estado == "activo"; }

Result<std::vector<Encuentro>> query_encuentros_de_curso(Connection& c, std::string_view curso_id) {
  static const std::string sql = fmt::format(
      "SELECT {} FROM grupo_encuentro WHERE curso_id = ?1 AND eliminado = 0 ORDER BY fecha", kEncuentroColumns);
  return query(c, sql, read_row<Encuentro>, curso_id);
}

Result<std::optional<Encuentro>> find_encuentro(Connection& c, std::string_view id) {
  static const std::string sql = fmt::format("SELECT {} FROM grupo_encuentro WHERE id = ?1", kEncuentroColumns);
  return query_optional(c, sql, read_row<Encuentro>, id);
}

Result<std::string> upsert_encuentro(Connection& c, const Encuentro& e, const std::optional<std::string>& presentes,
                                     std::string_view now) {
  // On a taken id, `curso_id` and `fecha` are not in the SET list, so the stored ones stay
  // whatever `e` holds, and a deleted meeting becomes live again. RETURNING gives `now` for a new
  // row and the original creation time for an existing one.
  static constexpr const char* kSql =
      "INSERT INTO grupo_encuentro (id, curso_id, fecha, extra, cancelado, celebrado, nota, movido_desde, presentes, "
      "created_at, updated_at, eliminado) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?10, 0) "
      "ON CONFLICT(id) DO UPDATE SET extra = excluded.extra, cancelado = excluded.cancelado, "
      "celebrado = excluded.celebrado, nota = excluded.nota, movido_desde = excluded.movido_desde, "
      "presentes = excluded.presentes, updated_at = excluded.updated_at, eliminado = 0 RETURNING created_at";
  return query_one(c, kSql, [](const Row& r) { return r.get<std::string>(0); }, e.id, e.curso_id, e.fecha, e.extra,
                   e.cancelado, e.celebrado, e.nota, e.movido_desde, presentes, now);
}

Result<std::vector<MiembroAsistencia>> query_miembros_asistencia(Connection& c, std::string_view grupo_id) {
  // Both the membership and the student must be live, but `ga.estado` is returned unfiltered.
  // NOCASE folds ASCII letters alone, so "ana" sorts with "Ana" while "Ángel" comes after "Zoe".
  static constexpr const char* kSql =
      "SELECT a.id, a.nombre, a.apellidos, ga.estado, ga.tarifa_id, ga.precio_tipo, ga.precio_valor "
      "FROM grupo_alumno ga JOIN alumno a ON a.id = ga.alumno_id AND a.eliminado = 0 "
      "WHERE ga.grupo_id = ?1 AND ga.eliminado = 0 ORDER BY a.nombre COLLATE NOCASE, a.apellidos COLLATE NOCASE";
  return query(c, kSql, read_row<MiembroAsistencia>, grupo_id);
}

}  // namespace marvolt::db
