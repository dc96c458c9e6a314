/*
 * Converts between calendar dates and their ISO text, and reads courses and prepares them for the
 * outbox. Dates the user sends are read strictly as whole texts, while the lenient reading looks
 * at the leading date alone. Course reads pass through to the database queries, and a course found
 * missing by id becomes a not-found error. An outbox record is built from the codec's form of the
 * course, with its four lists turned into JSON text first.
 */
#include "bookkeeping/courses.hpp"

#include <fmt/format.h>

#include "bookkeeping/ids.hpp"
#include "db/outbox.hpp"

namespace marvolt::bookkeeping {

namespace {

template <class T>
std::string write_json_list(const std::vector<T>& v) {
  return codec::write(v).dump();
}

}  // namespace

std::string fecha_iso(Fecha f) {
  const std::chrono::year_month_day ymd{f};
  const int y = static_cast<int>(ymd.year());
  const auto m = static_cast<unsigned>(ymd.month()), d = static_cast<unsigned>(ymd.day());
  // Years of four digits are written digit by digit: a generation writes dates by the
  // thousand. Others (beyond 9999, or before year 0) keep the general form.
  if (y < 0 || y > 9999) return fmt::format("{:04}-{:02}-{:02}", y, m, d);
  const auto yu = static_cast<unsigned>(y);
  // The text starts as ten dashes and the digits overwrite eight of them, so positions 4 and 7
  // keep the separators. For 2025 the four year digits come out as 2025/1000 = 2, 20 % 10 = 0, 202
  // % 10 = 2 and 2025 % 10 = 5.
  std::string out(10, '-');
  out[0] = static_cast<char>('0' + yu / 1000);
  out[1] = static_cast<char>('0' + yu / 100 % 10);
  out[2] = static_cast<char>('0' + yu / 10 % 10);
  out[3] = static_cast<char>('0' + yu % 10);
  out[5] = static_cast<char>('0' + m / 10);
  out[6] = static_cast<char>('0' + m % 10);
  out[8] = static_cast<char>('0' + d / 10);
  out[9] = static_cast<char>('0' + d % 10);
  return out;
}

// Whatever follows the tenth character is ignored, so "2025-03-01T10:00" and "2025-03-01 and more"
// both give 1 March.
std::optional<Fecha> read_fecha(std::string_view text) {
  const auto d = parse_civil_date(leading_characters(text, 10));
  if (!d) return std::nullopt;
  return fecha_civil(*d);
}

namespace {

// Whether the whole text is a time of day "HH:MM", optionally with ":SS" and a fraction.
bool is_plain_time_of_day(std::string_view s) {
  // Tests for two digits at an offset, the first no higher than `max_first`. The length is
  // compared first, so a short text fails instead of being read past its end.
  const auto two = [&](size_t at, char max_first) {
    return at + 2 <= s.size() && s[at] >= '0' && s[at] <= max_first && s[at + 1] >= '0' && s[at + 1] <= '9';
  };
  // Hours run from 00 to 23: '2' may open the pair, but then the second digit stops at '3', so
  // "24:00" is refused.
  if (!two(0, '2') || (s[0] == '2' && s[1] > '3') || s.size() < 5 || s[2] != ':' || !two(3, '5')) return false;
  if (s.size() == 5) return true;
  if (s[5] != ':' || !two(6, '5')) return false;
  if (s.size() == 8) return true;
  // A dot must be followed by at least one digit, and by digits alone: "10:00:00.5" passes and
  // "10:00:00." does not.
  return s.size() > 9 && s[8] == '.' && s.substr(9).find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

Result<Fecha> parse_fecha_entrada(std::string_view text, FechaEntrada guardada) {
  const auto dia = parse_civil_date(text.substr(0, 10));
  if (dia && text.size() == 10) return fecha_civil(*dia);
  if (dia && (text[10] == 'T' || text[10] == ' ')) {
    if (is_plain_time_of_day(text.substr(11))) return fecha_civil(*dia);
    // The instant is floored to its UTC day, so "2025-03-01T23:30:00-05:00", which is 04:30 UTC on
    // the 2nd, gives 2 March. Flooring also keeps instants before 1970 on their own day, where
    // truncation would move them to the next.
    if (guardada == FechaEntrada::dia)
      if (const auto instante = parse_iso_instant(text)) return std::chrono::floor<std::chrono::days>(*instante);
  }
  return fail(AppError::validation(fmt::format("fecha inválida: {}", text)));
}

Result<Fecha> parse_fecha(std::string_view text) {
  if (auto f = read_fecha(text)) return *f;
  return fail(AppError::validation(fmt::format("fecha inválida: {}", text)));
}

Fecha fecha_civil(const CivilDate& d) {
  return Fecha(std::chrono::days(days_from_civil(d.year, d.month, d.day)));
}

Fecha hoy_local() { return fecha_civil(local_today()); }

Fecha first_day_of_month(Fecha f) {
  const std::chrono::year_month_day ymd{f};
  return std::chrono::sys_days(ymd.year() / ymd.month() / 1);
}

// The calendar library resolves `last`, leap years included: any day of February 2024 gives the
// 29th.
Fecha last_day_of_month(Fecha f) {
  const std::chrono::year_month_day ymd{f};
  return std::chrono::sys_days(ymd.year() / ymd.month() / std::chrono::last);
}

// Cuts "2025-03-14" to "2025-03"; the fixed cut counts on a four-digit year.
std::string mes_iso(Fecha f) { return fecha_iso(f).substr(0, 7); }

std::string serialize_bloques_json(const std::vector<BloqueCobro>& v) { return write_json_list(v); }
std::string serialize_repartos_json(const std::vector<RepartoCurso>& v) { return write_json_list(v); }
std::string serialize_tramos_json(const std::vector<TramoCurso>& v) { return write_json_list(v); }
std::string serialize_pausas_json(const std::vector<PausaCurso>& v) { return write_json_list(v); }

Result<std::optional<Curso>> curso_vigente_de_grupo(db::Connection& c, std::string_view grupo_id, Fecha fecha) {
  return db::find_curso_vigente(c, grupo_id, fecha_iso(fecha));
}

Result<Curso> curso_por_id(db::Connection& c, std::string_view id) {
  auto curso = MV_TRY(db::find_curso(c, id));
  if (!curso) return fail(AppError::not_found(fmt::format("grupo_curso {}", id)));
  return std::move(*curso);
}

Result<std::vector<Curso>> cursos_de_grupo(db::Connection& c, std::string_view grupo_id) {
  return db::query_cursos_de_grupo(c, grupo_id);
}

// The codec writes the four lists as arrays; each is then replaced by a string holding its JSON
// text, the form of the list columns. The deletion state is written as live.
json payload_curso(const Curso& curso) {
  json p = codec::write(curso);
  p["bloques"] = serialize_bloques_json(curso.bloques);
  p["repartos"] = serialize_repartos_json(curso.repartos);
  p["tramos"] = serialize_tramos_json(curso.tramos);
  p["pausas"] = serialize_pausas_json(curso.pausas);
  return with_deletion_state(std::move(p), false, curso.updated_at);
}

Result<void> enqueue_curso(db::Connection& c, const Curso& curso, db::SyncOperation op) {
  MV_TRY(db::enqueue(c, "grupo_curso", curso.id, op, payload_curso(curso)));
  return {};
}

}  // namespace marvolt::bookkeeping
