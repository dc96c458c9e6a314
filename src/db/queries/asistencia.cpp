/*
 * Stores classes given to a group and the attendance marks of their students, and derives
 * histories, statistics, alerts and upcoming birthdays from the stored rows. A class links a group
 * to a session, so dances and songs are counted through the session's items, while attendance is
 * counted from the marks of each class. Group figures leave out deleted classes. Most of the
 * arithmetic is done in SQL; birthdays are worked out here, from parsed dates and the day the
 * caller passes as today.
 */
#include "db/queries/asistencia.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/digest.hpp"
#include "core/json_tree.hpp"
#include "db/outbox.hpp"
#include "db/queries/grupos.hpp"

namespace marvolt::db {
namespace {

// A student's share of the group's sessions attended, in percent.
struct LowAttendanceRow {
  std::string id;
  std::string nombre;
  std::optional<std::string> apellidos;
  double pct = 0;
};

}  // namespace
}  // namespace marvolt::db

MV_ROW(marvolt::db::LowAttendanceRow, id, nombre, apellidos, pct);

namespace marvolt::db {

namespace {

// The rows a group's statistics count: each item of a live class's session, once per (class,
// item) pair, with its live dance.
constexpr const char* kDancedRows =
    "FROM instancia_uso_sesion ius "
    "JOIN item_sesion it ON it.sesion_id = ius.sesion_id AND it.eliminado = 0 "
    "JOIN danza d ON d.id = it.danza_id AND d.eliminado = 0 "
    "WHERE ius.grupo_id = ?1 AND ius.eliminado = 0";

// Names that are pasted into SQL text, where a bound parameter cannot stand. They must stay fixed
// literals.
struct LabelTables {
  const char* link;
  const char* link_column;
  const char* table;
};

LabelTables label_tables(DanceLabel label) {
  switch (label) {
    case DanceLabel::Categoria: return {"danza_categoria", "categoria_id", "categoria_danza"};
    case DanceLabel::Agrupacion: return {"danza_agrupacion", "agrupacion_id", "agrupacion"};
    case DanceLabel::LineaVivencia: return {"danza_linea_vivencia", "linea_vivencia_id", "linea_vivencia"};
  }
  // Reached only by a value outside the listed enumerators; it falls back to the category tables
  // so that the function still returns usable names.
  return {"danza_categoria", "categoria_id", "categoria_danza"};
}

// Only fixed table names are joined into the text; the group id is bound.
std::string distribution_sql(DanceLabel label) {
  const LabelTables t = label_tables(label);
  // The label is the Spanish translation when there is one, else the entry's code. A dance with
  // two labels adds one to each, so the counts can add up to more than the dances given.
  return fmt::format(
      "SELECT COALESCE(et.nombre, e.codigo) AS label, COUNT(*) AS n FROM instancia_uso_sesion ius "
      "JOIN item_sesion it ON it.sesion_id = ius.sesion_id AND it.eliminado = 0 "
      "JOIN danza d ON d.id = it.danza_id AND d.eliminado = 0 "
      "JOIN {0} l ON l.danza_id = d.id JOIN {2} e ON e.id = l.{1} "
      "LEFT JOIN enum_traduccion et ON et.tabla = '{2}' AND et.id_enum = e.id AND et.idioma = 'es' "
      "WHERE ius.grupo_id = ?1 AND ius.eliminado = 0 GROUP BY label ORDER BY n DESC",
      t.link, t.link_column, t.table);
}

// The caller must rule out a zero `whole`. The casts come before the division, so 3 of 4 gives 75
// and not 0.
double percent(int64_t part, int64_t whole) { return static_cast<double>(part) / static_cast<double>(whole) * 100.0; }

}  // namespace

// ---- classes and marks --------------------------------------------------------------------

Result<InstanciaUso> insert_instancia_uso(Connection& c, const CreateInstanciaUsoInput& in) {
  const std::string now = utc_now_iso();
  // The values are matched to fields by position, so their order must follow the declaration of
  // InstanciaUso. One reading of the clock fills the class date and both timestamps, which are
  // therefore equal on a new row.
  InstanciaUso u{new_uuid_v4(), in.sesion_id, in.grupo_id, in.usuario_id, now, in.duracion_real_segundos,
                 in.hubo_modificaciones, in.notas_post_sesion, now, now};
  MV_TRY(execute(c,
                 "INSERT INTO instancia_uso_sesion (id, sesion_id, grupo_id, usuario_id, fecha, duracion_real_segundos, "
                 "hubo_modificaciones, notas_post_sesion, created_at, updated_at) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
                 u.id, u.sesion_id, u.grupo_id, u.usuario_id, u.fecha, u.duracion_real_segundos, u.hubo_modificaciones,
                 u.notas_post_sesion, u.created_at, u.updated_at));
  // Queued from the same object that was inserted, so the change carries the generated id and
  // times. A failed insert returns before this point and queues nothing.
  MV_TRY(enqueue(c, "instancia_uso_sesion", u.id, SyncOperation::Create, sorted_keys(codec::write(u))));
  return u;
}

// Gives none when no class has the id. A deleted class still answers with its owner, since the
// deletion flag is not tested.
Result<std::optional<std::string>> instancia_owner(Connection& c, std::string_view id) {
  return query_optional(c, "SELECT usuario_id FROM instancia_uso_sesion WHERE id = ?1",
                        [](const Row& r) { return r.get<std::string>(0); }, id);
}

// Finds the first student in list order who belongs to another user. For entries A, B, C where B
// and C are foreign, the answer is B. An id that names no student drops out in the join and is not
// reported.
Result<std::optional<std::string>> first_foreign_alumno(Connection& c, const std::vector<AttendanceEntry>& entries,
                                                        std::string_view usuario_id) {
  if (entries.empty()) return std::optional<std::string>();
  json ids = json::array();
  for (const AttendanceEntry& e : entries) ids.push_back(e.alumno_id);
  // One statement for the whole list: the ids travel as one bound JSON array.
  return query_optional(c,
                        "SELECT a.id FROM json_each(?1) j JOIN alumno a ON a.id = j.value "
                        "WHERE a.usuario_id <> ?2 ORDER BY j.key LIMIT 1",
                        [](const Row& r) { return r.get<std::string>(0); }, ids.dump(), usuario_id);
}

// A repeated mark for the same class and student replaces the earlier one where the two conflict
// on a unique key, so the last entry of a list wins. Students not in the list keep the marks they
// had. The loop stops at the first failure, and no transaction is opened here, so undoing the
// earlier entries is up to the caller.
Result<void> write_asistencia(Connection& c, std::string_view instancia_id, const std::vector<AttendanceEntry>& entries) {
  for (const AttendanceEntry& e : entries)
    MV_TRY(execute(c,
                   "INSERT OR REPLACE INTO registro_asistencia (instancia_uso_id, alumno_id, presente) "
                   "VALUES (?1, ?2, ?3)",
                   instancia_id, e.alumno_id, e.presente));
  return {};
}

// Deleted students still appear here, because a past class shows whoever was marked in it.
Result<std::vector<InstanceAttendanceRow>> query_attendance_for_instance(Connection& c, std::string_view instancia_id) {
  return query(c,
               "SELECT a.id, a.nombre, a.apellidos, ra.presente <> 0 FROM registro_asistencia ra "
               "JOIN alumno a ON a.id = ra.alumno_id WHERE ra.instancia_uso_id = ?1 ORDER BY a.nombre, a.apellidos",
               read_row<InstanceAttendanceRow>, instancia_id);
}

// Marks are added up per class in a subquery before the join, so each class stays one row. The
// left joins keep a class without marks, shown as 0 of 0, and one whose session row is gone, shown
// with the placeholder title.
Result<std::vector<GroupHistoryRow>> query_group_history(Connection& c, std::string_view grupo_id) {
  return query(c,
               "SELECT ius.id, ius.sesion_id, COALESCE(s.titulo, '(sin título)'), ius.fecha, "
               "ius.duracion_real_segundos, ius.notas_post_sesion, "
               "COALESCE(m.presentes, 0), COALESCE(m.total, 0) "
               "FROM instancia_uso_sesion ius LEFT JOIN sesion s ON s.id = ius.sesion_id "
               "LEFT JOIN (SELECT ra.instancia_uso_id AS id, SUM(ra.presente = 1) AS presentes, COUNT(*) AS total "
               "FROM registro_asistencia ra JOIN instancia_uso_sesion i ON i.id = ra.instancia_uso_id "
               "WHERE i.grupo_id = ?1 AND i.eliminado = 0 GROUP BY ra.instancia_uso_id) m ON m.id = ius.id "
               "WHERE ius.grupo_id = ?1 AND ius.eliminado = 0 ORDER BY ius.fecha DESC",
               read_row<GroupHistoryRow>, grupo_id);
}

// Returns at most the 50 latest classes. A deleted group leaves the class in the list with an
// empty group name, because its deletion flag is tested in the join and not in WHERE.
Result<std::vector<AlumnoAttendanceRow>> query_alumno_attendance(Connection& c, std::string_view alumno_id) {
  return query(c,
               "SELECT ius.fecha, COALESCE(s.titulo, '(sin título)'), COALESCE(g.nombre, ''), ra.presente <> 0 "
               "FROM registro_asistencia ra JOIN instancia_uso_sesion ius ON ius.id = ra.instancia_uso_id "
               "LEFT JOIN sesion s ON s.id = ius.sesion_id "
               "LEFT JOIN grupo g ON g.id = ius.grupo_id AND g.eliminado = 0 "
               "WHERE ra.alumno_id = ?1 AND ius.eliminado = 0 ORDER BY ius.fecha DESC LIMIT 50",
               read_row<AlumnoAttendanceRow>, alumno_id);
}

// ---- statistics ---------------------------------------------------------------------------

Result<GroupStatistics> query_group_statistics(Connection& c, std::string_view grupo_id) {
  // Counts uses, not classes: a session that holds a dance twice and was given in 3 classes adds
  // 6. Equal counts are ordered by the most recent class. The text is built once and shared by
  // later calls.
  static const std::string danzas =
      fmt::format("SELECT d.id, d.nombre, COUNT(*) AS uso, MAX(ius.fecha) AS ultimo {} "
                  "GROUP BY d.id, d.nombre ORDER BY uso DESC, ultimo DESC LIMIT 20",
                  kDancedRows);
  // The inner query picks the 20 songs first, so artist names are gathered for those alone. The
  // sort is repeated outside because SQL does not promise that a subquery's order survives. The
  // names are sorted by `ca.orden` before group_concat joins them, and a song without such artists
  // gets an empty text.
  static const std::string canciones =
      "SELECT t.id, t.titulo, COALESCE((SELECT group_concat(nombre, ', ') FROM (SELECT ar.nombre "
      "FROM cancion_artista ca JOIN artista ar ON ar.id = ca.artista_id "
      "WHERE ca.cancion_id = t.id AND ca.rol IN ('principal', 'feat') ORDER BY ca.orden)), ''), t.uso, t.ultimo "
      "FROM (SELECT ca.id, ca.titulo, COUNT(*) AS uso, MAX(ius.fecha) AS ultimo FROM instancia_uso_sesion ius "
      "JOIN item_sesion it ON it.sesion_id = ius.sesion_id AND it.eliminado = 0 "
      "JOIN cancion ca ON ca.id = it.cancion_id AND ca.eliminado = 0 "
      "WHERE ius.grupo_id = ?1 AND ius.eliminado = 0 "
      "GROUP BY ca.id, ca.titulo ORDER BY uso DESC, ultimo DESC LIMIT 20) t ORDER BY t.uso DESC, t.ultimo DESC";
  GroupStatistics out;
  out.top_danzas = MV_TRY(query(c, danzas, read_row<TopDanza>, grupo_id));
  out.top_canciones = MV_TRY(query(c, canciones, read_row<TopCancion>, grupo_id));
  out.categoria_distribution = MV_TRY(query_distribution(c, grupo_id, DanceLabel::Categoria));
  out.agrupacion_distribution = MV_TRY(query_distribution(c, grupo_id, DanceLabel::Agrupacion));
  return out;
}

Result<std::vector<DistributionEntry>> query_distribution(Connection& c, std::string_view grupo_id, DanceLabel label) {
  // The enumerator's number is the index into this array, so the entries must stay in the order of
  // DanceLabel's values, and a new label needs an entry here and a case in label_tables.
  static const std::string sqls[] = {distribution_sql(DanceLabel::Categoria), distribution_sql(DanceLabel::Agrupacion),
                                     distribution_sql(DanceLabel::LineaVivencia)};
  return query(c, sqls[static_cast<int>(label)], read_row<DistributionEntry>, grupo_id);
}

Result<GroupSummaryStats> query_group_summary(Connection& c, std::string_view grupo_id) {
  GroupSummaryStats out;
  out.total_clases = MV_TRY(query_scalar<int32_t>(
      c, "SELECT COUNT(*) FROM instancia_uso_sesion WHERE grupo_id = ?1 AND eliminado = 0", grupo_id));
  // Deleted students are not counted, so the count agrees with the member lists.
  out.total_alumnos_activos = MV_TRY(query_scalar<int32_t>(
      c,
      "SELECT COUNT(*) FROM grupo_alumno ga JOIN alumno a ON a.id = ga.alumno_id AND a.eliminado = 0 "
      "WHERE ga.grupo_id = ?1 AND ga.estado = 'activo' AND ga.eliminado = 0",
      grupo_id));
  // MAX over no rows still returns one row, holding null, so a group without classes gets an empty
  // optional and not an error.
  out.ultima_clase = MV_TRY(query_scalar<std::optional<std::string>>(
      c, "SELECT MAX(fecha) FROM instancia_uso_sesion WHERE grupo_id = ?1 AND eliminado = 0", grupo_id));
  // Averages the percentages of the classes, so each marked class weighs the same whatever its
  // size. Classes with 1 of 2 and 10 of 10 present give (50 + 100) / 2 = 75, where pooling the
  // marks would give about 91.7. Classes without marks are left out, and with none marked the
  // result is null.
  out.asistencia_media = MV_TRY(query_scalar<std::optional<double>>(
      c,
      "SELECT AVG(pct) FROM (SELECT CAST(SUM(ra.presente = 1) AS REAL) / COUNT(*) * 100.0 AS pct "
      "FROM registro_asistencia ra JOIN instancia_uso_sesion ius ON ius.id = ra.instancia_uso_id "
      "WHERE ius.grupo_id = ?1 AND ius.eliminado = 0 GROUP BY ra.instancia_uso_id)",
      grupo_id));
  return out;
}

// The members are the starting point and the marks are joined on, so a student without marks in
// this group is still listed, with 0 of 0. Membership of every state is included, unlike in
// query_low_attendance.
Result<std::vector<AlumnoWithStats>> query_alumnos_with_stats(Connection& c, std::string_view grupo_id) {
  auto rows = MV_TRY(query(
      c,
      "SELECT a.id, a.nombre, a.apellidos, a.email, a.fecha_nacimiento, ga.estado, ga.fecha_incorporacion, "
      "COALESCE(m.asistidas, 0), COALESCE(m.registradas, 0) "
      "FROM grupo_alumno ga JOIN alumno a ON a.id = ga.alumno_id AND a.eliminado = 0 "
      "LEFT JOIN (SELECT ra.alumno_id, SUM(ra.presente = 1) AS asistidas, COUNT(*) AS registradas "
      "FROM instancia_uso_sesion ius JOIN registro_asistencia ra ON ra.instancia_uso_id = ius.id "
      "WHERE ius.grupo_id = ?1 AND ius.eliminado = 0 GROUP BY ra.alumno_id) m ON m.alumno_id = a.id "
      "WHERE ga.grupo_id = ?1 AND ga.eliminado = 0 ORDER BY a.nombre, a.apellidos",
      read_row<AlumnoWithStats>, grupo_id));
  // The test avoids dividing by zero, and leaves the percentage unset by this function for a
  // student with no recorded class.
  for (AlumnoWithStats& a : rows)
    if (a.clases_registradas > 0) a.asistencia_porcentaje = percent(a.clases_asistidas, a.clases_registradas);
  return rows;
}

// ---- alerts and birthdays -----------------------------------------------------------------

Result<std::vector<LowAttendanceAlumno>> query_low_attendance(Connection& c, std::string_view grupo_id) {
  // The inner joins drop students without marks, so a new member raises no alert and COUNT(*) is
  // at least 1 in each group. The bound is strict: 1 of 2 is 50.0 and is left out, while 1 of 3 is
  // about 33.3 and is listed, lowest first.
  auto rows = MV_TRY(query(
      c,
      "SELECT a.id, a.nombre, a.apellidos, CAST(SUM(ra.presente = 1) AS REAL) / COUNT(*) * 100.0 AS pct "
      "FROM grupo_alumno ga JOIN alumno a ON a.id = ga.alumno_id AND a.eliminado = 0 "
      "JOIN registro_asistencia ra ON ra.alumno_id = a.id "
      "JOIN instancia_uso_sesion ius ON ius.id = ra.instancia_uso_id AND ius.grupo_id = ga.grupo_id "
      "AND ius.eliminado = 0 "
      "WHERE ga.grupo_id = ?1 AND ga.estado = 'activo' AND ga.eliminado = 0 "
      "GROUP BY a.id, a.nombre, a.apellidos HAVING pct < 50.0 ORDER BY pct",
      read_row<LowAttendanceRow>, grupo_id));
  std::vector<LowAttendanceAlumno> out;
  out.reserve(rows.size());
  for (auto& r : rows)
    out.push_back({std::move(r.id), r.apellidos ? r.nombre + " " + *r.apellidos : std::move(r.nombre), r.pct});
  return out;
}

// Sets both fields, replacing what they held; an empty list gives zeros. Amounts are added as
// whole cents and divided once at the end, which avoids building up rounding errors: 1050 and 995
// make 2045, then 20.45.
void add_pending_payments(GroupAlerts& alerts, const std::vector<CuentaAlumno>& cuentas) {
  int64_t count = 0;
  int64_t cents = 0;
  for (const CuentaAlumno& cuenta : cuentas) {
    count += cuenta.cuotas_pendientes;
    cents += cuenta.debe_centimos;
  }
  alerts.pending_payments_count = static_cast<int32_t>(count);
  alerts.pending_payments_total = static_cast<double>(cents) / 100.0;
}

namespace {

// An unsigned decimal of the bytes: two digits, or "+" and one digit.
std::optional<unsigned> two_digit_field(std::string_view s) {
  auto digit = [](char ch) { return ch >= '0' && ch <= '9'; };
  if (s[0] == '+') {
    if (!digit(s[1])) return std::nullopt;
    return static_cast<unsigned>(s[1] - '0');
  }
  if (!digit(s[0]) || !digit(s[1])) return std::nullopt;
  return static_cast<unsigned>((s[0] - '0') * 10 + (s[1] - '0'));
}

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool is_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

// Reads only the first ten bytes, so a full timestamp such as "2012-05-09T10:00" is accepted as
// its date. The day is checked against 1 to 31 whatever the month.
std::optional<CivilDate> parse_ymd(std::string_view s) {
  // The length test must come first, because it covers the indexing here and the fixed substrings
  // below.
  if (s.size() < 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  auto digit = [](char ch) { return ch >= '0' && ch <= '9'; };
  // The year: four digits, or a sign and three.
  int64_t year = 0;
  size_t first = 0;
  bool negative = false;
  // The sign takes one of the four year places, so "-001" is read as year -1 and "+012" as year
  // 12.
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    first = 1;
  }
  for (size_t i = first; i < 4; ++i) {
    if (!digit(s[i])) return std::nullopt;
    year = year * 10 + (s[i] - '0');
  }
  if (negative) year = -year;
  const auto month = two_digit_field(s.substr(5, 2));
  const auto day = two_digit_field(s.substr(8, 2));
  if (!month || !day || *month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
  return CivilDate{year, *month, *day};
}

// A birthday that falls today counts as the next one, so the result can equal `today`. With a
// birth date of 10 May, 10 May 2024 gives that same day and 11 May 2024 gives 10 May 2025.
CivilDate next_birthday(const CivilDate& born, const CivilDate& today) {
  if (born.month == 2 && born.day == 29) {
    // A 29 February birthday is kept on the last day of February. On 28 February 2025 it is today;
    // on 1 March 2027 the next one is 29 February 2028.
    auto feb_end = [](int64_t y) { return is_leap(y) ? 29u : 28u; };
    if (today.month == 1 || (today.month == 2 && today.day <= feb_end(today.year)))
      return {today.year, 2, feb_end(today.year)};
    return {today.year + 1, 2, feb_end(today.year + 1)};
  }
  const bool passed = born.month < today.month || (born.month == today.month && born.day < today.day);
  return {passed ? today.year + 1 : today.year, born.month, born.day};
}

Result<std::vector<UpcomingBirthday>> query_upcoming_birthdays(Connection& c, std::string_view usuario_id,
                                                               uint32_t days_ahead, const CivilDate& today) {
  // Day numbers make the distance between two dates a plain subtraction, across months and years
  // too.
  const int64_t today_days = days_from_civil(today.year, today.month, today.day);
  std::vector<UpcomingBirthday> out;
  // The group is the active membership updated last. LIMIT 1 keeps a student who is in several
  // groups from appearing once per group.
  MV_TRYV(for_each_row(
      c,
      "SELECT a.id, a.nombre, a.apellidos, a.fecha_nacimiento, a.foto, g.id, g.nombre FROM alumno a "
      "LEFT JOIN grupo g ON g.eliminado = 0 AND g.id = (SELECT ga.grupo_id FROM grupo_alumno ga "
      "WHERE ga.alumno_id = a.id AND ga.eliminado = 0 AND ga.estado = 'activo' ORDER BY ga.updated_at DESC LIMIT 1) "
      "WHERE a.usuario_id = ?1 AND a.eliminado = 0 AND a.fecha_nacimiento IS NOT NULL "
      "AND TRIM(a.fecha_nacimiento) <> ''",
      [&](const Row& r) {
        // A row that does not read is one student fewer in the list, never a failed list.
        try {
          UpcomingBirthday b;
          b.fecha_nacimiento = r.get<std::string>(3);
          const auto born = parse_ymd(b.fecha_nacimiento);
          // Leaves this row only, as the lambda runs once per row; an unreadable date skips the
          // student.
          if (!born) return;
          const CivilDate next = next_birthday(*born, today);
          const int64_t days = days_from_civil(next.year, next.month, next.day) - today_days;
          // The clamp has to precede the cast, since a negative number would wrap to a huge
          // unsigned one.
          b.days_until = static_cast<uint32_t>(std::max<int64_t>(days, 0));
          // Tested before the other columns are read, so photos are copied only for students
          // inside the window. The bound is inclusive: with 7, a birthday in exactly 7 days is
          // kept.
          if (b.days_until > days_ahead) return;
          b.alumno_id = r.get<std::string>(0);
          b.nombre = r.get<std::string>(1);
          b.apellidos = r.get<std::optional<std::string>>(2);
          if (auto foto = r.get<std::optional<Blob>>(4)) b.foto_base64 = codec::Base64Bytes{std::move(*foto)};
          // Uses the year of the coming birthday and not the current one. Born on 10 May 2010 and
          // seen on 1 December 2024, the next is in 2025, so the age is 15.
          b.age_turning = static_cast<int32_t>(next.year - born->year);
          b.grupo_id = r.get<std::optional<std::string>>(5);
          b.grupo_nombre = r.get<std::optional<std::string>>(6);
          out.push_back(std::move(b));
        } catch (const ColumnError&) {
        }
      },
      usuario_id));
  // Sorted here because the distance in days is not known to the query. Equal days and names keep
  // the order in which the rows were read.
  std::stable_sort(out.begin(), out.end(), [](const UpcomingBirthday& a, const UpcomingBirthday& b) {
    if (a.days_until != b.days_until) return a.days_until < b.days_until;
    return a.nombre < b.nombre;
  });
  return out;
}

}  // namespace marvolt::db
