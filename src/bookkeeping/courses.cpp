#include "bookkeeping/courses.hpp"

#include <fmt/format.h>

#include "bookkeeping/ids.hpp"
#include "core/json_tree.hpp"
#include "db/outbox.hpp"

namespace marvolt::bookkeeping {

namespace {

bool digits(std::string_view s) {
  for (char ch : s)
    if (ch < '0' || ch > '9') return false;
  return true;
}

unsigned number(std::string_view s) {
  unsigned v = 0;
  for (char ch : s) v = v * 10 + static_cast<unsigned>(ch - '0');
  return v;
}

// A list column whose every element is an object of its record; any defect gives nothing.
template <class T>
std::vector<T> leer_lista(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed || !parsed->is_array()) return {};
  for (const auto& e : *parsed)
    if (!e.is_object()) return {};
  auto list = codec::read<std::vector<T>>(*parsed);
  if (!list) return {};
  return std::move(*list);
}

template <class T>
std::string escribir_lista(const std::vector<T>& v) {
  return codec::write(v).dump();
}

}  // namespace

std::string fecha_iso(Fecha f) {
  const std::chrono::year_month_day ymd{f};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

std::string_view primeros_caracteres(std::string_view text, size_t n) {
  size_t at = 0;
  for (size_t count = 0; at < text.size() && count < n; ++count) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return text.substr(0, at);
}

std::optional<Fecha> leer_fecha(std::string_view text) {
  const std::string_view s = primeros_caracteres(text, 10);
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  const auto y = s.substr(0, 4), m = s.substr(5, 2), d = s.substr(8, 2);
  if (!digits(y) || !digits(m) || !digits(d)) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year(static_cast<int>(number(y))), std::chrono::month(number(m)),
                                        std::chrono::day(number(d))};
  if (!ymd.ok()) return std::nullopt;
  return std::chrono::sys_days(ymd);
}

Result<Fecha> parse_fecha(std::string_view text) {
  if (auto f = leer_fecha(text)) return *f;
  return fail(AppError::validation(fmt::format("fecha inválida: {}", text)));
}

Fecha fecha_civil(const CivilDate& d) {
  return Fecha(std::chrono::days(days_from_civil(d.year, d.month, d.day)));
}

Fecha hoy_local() { return fecha_civil(local_today()); }

Fecha primer_dia_del_mes(Fecha f) {
  const std::chrono::year_month_day ymd{f};
  return std::chrono::sys_days(ymd.year() / ymd.month() / 1);
}

Fecha ultimo_dia_del_mes(Fecha f) {
  const std::chrono::year_month_day ymd{f};
  return std::chrono::sys_days(ymd.year() / ymd.month() / std::chrono::last);
}

std::string mes_iso(Fecha f) { return fecha_iso(f).substr(0, 7); }

std::string serialize_bloques_json(const std::vector<BloqueCobro>& v) { return escribir_lista(v); }
std::string serialize_repartos_json(const std::vector<RepartoCurso>& v) { return escribir_lista(v); }
std::string serialize_tramos_json(const std::vector<TramoCurso>& v) { return escribir_lista(v); }
std::string serialize_pausas_json(const std::vector<PausaCurso>& v) { return escribir_lista(v); }

std::vector<BloqueCobro> leer_bloques(std::string_view text) { return leer_lista<BloqueCobro>(text); }
std::vector<RepartoCurso> leer_repartos(std::string_view text) { return leer_lista<RepartoCurso>(text); }
std::vector<TramoCurso> leer_tramos(std::string_view text) { return leer_lista<TramoCurso>(text); }
std::vector<PausaCurso> leer_pausas(std::string_view text) { return leer_lista<PausaCurso>(text); }

Curso map_curso_row(const db::Row& r) {
  Curso c;
  c.id = r.get<std::string>(0);
  c.grupo_id = r.get<std::string>(1);
  c.nombre = r.get<std::string>(2);
  c.inicio = r.get<std::string>(3);
  c.fin = r.get<std::string>(4);
  c.frecuencia = r.get<std::string>(5);
  c.dia_semana = r.get<std::optional<std::string>>(6);
  c.semanas_mes = r.get<std::optional<std::string>>(7);
  c.hora = r.get<std::optional<std::string>>(8);
  c.bloques = leer_bloques(r.get<std::string>(9));
  c.repartos = leer_repartos(r.get<std::string>(10));
  c.tramos = leer_tramos(r.get<std::string>(11));
  c.pausas = leer_pausas(r.get<std::string>(12));
  c.created_at = r.get<std::string>(13);
  c.updated_at = r.get<std::string>(14);
  return c;
}

Result<std::optional<Curso>> curso_vigente_de_grupo(db::Connection& c, std::string_view grupo_id, Fecha fecha) {
  // Equal starts are ordered by id, so the choice is stable. A course's dates may carry a time
  // of day as sent: their day is what counts.
  static const std::string sql = fmt::format(
      "SELECT {} FROM grupo_curso WHERE grupo_id = ?1 AND eliminado = 0 "
      "ORDER BY (substr(inicio, 1, 10) <= ?2 AND substr(fin, 1, 10) >= ?2) DESC, inicio DESC, id LIMIT 1",
      COLUMNAS_CURSO);
  return db::query_optional(c, sql, map_curso_row, grupo_id, fecha_iso(fecha));
}

Result<Curso> curso_por_id(db::Connection& c, std::string_view id) {
  static const std::string sql = fmt::format("SELECT {} FROM grupo_curso WHERE id = ?1", COLUMNAS_CURSO);
  auto curso = MV_TRY(db::query_optional(c, sql, map_curso_row, id));
  if (!curso) return fail(AppError::not_found(fmt::format("grupo_curso {}", id)));
  return std::move(*curso);
}

Result<std::vector<Curso>> cursos_de_grupo(db::Connection& c, std::string_view grupo_id) {
  static const std::string sql =
      fmt::format("SELECT {} FROM grupo_curso WHERE grupo_id = ?1 AND eliminado = 0 ORDER BY inicio", COLUMNAS_CURSO);
  return db::query(c, sql, map_curso_row, grupo_id);
}

json payload_curso(const Curso& curso) {
  json p = codec::write(curso);
  p["bloques"] = serialize_bloques_json(curso.bloques);
  p["repartos"] = serialize_repartos_json(curso.repartos);
  p["tramos"] = serialize_tramos_json(curso.tramos);
  p["pausas"] = serialize_pausas_json(curso.pausas);
  return con_borrado(std::move(p), false, curso.updated_at);
}

Result<void> encolar_curso(db::Connection& c, const Curso& curso, db::SyncOperation op) {
  MV_TRY(db::enqueue(c, "grupo_curso", curso.id, op, payload_curso(curso)));
  return {};
}

}  // namespace marvolt::bookkeeping
