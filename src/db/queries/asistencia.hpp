// Classes given to groups, attendance marks, and what is computed from them: the group
// statistics, the low-attendance alerts and the coming birthdays of the user's students.
//
// Every function runs on the caller's connection and opens no transaction of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "core/time.hpp"
#include "db/connection.hpp"
#include "db/row_reader.hpp"

namespace marvolt::db {

// A class given: one row of `instancia_uso_sesion`.
struct InstanciaUso {
  std::string id;
  std::string sesion_id;
  std::optional<std::string> grupo_id;
  std::string usuario_id;
  std::string fecha;
  std::optional<int32_t> duracion_real_segundos;
  bool hubo_modificaciones = false;
  std::optional<std::string> notas_post_sesion;
  std::string created_at;
  std::string updated_at;
};

struct CreateInstanciaUsoInput {
  std::string sesion_id;
  std::optional<std::string> grupo_id;
  std::string usuario_id;
  std::optional<int32_t> duracion_real_segundos;
  bool hubo_modificaciones = false;
  std::optional<std::string> notas_post_sesion;
};

struct AttendanceEntry {
  std::string alumno_id;
  bool presente = false;
};

struct InstanceAttendanceRow {
  std::string alumno_id;
  std::string alumno_nombre;
  std::optional<std::string> alumno_apellidos;
  bool presente = false;
};

struct GroupHistoryRow {
  std::string id;
  std::string sesion_id;
  std::string sesion_titulo;
  std::string fecha;
  std::optional<int32_t> duracion_real_segundos;
  std::optional<std::string> notas_post_sesion;
  int32_t asistentes_presentes = 0;
  int32_t asistentes_total = 0;
};

struct AlumnoAttendanceRow {
  std::string fecha;
  std::string sesion_titulo;
  std::string grupo_nombre;
  bool presente = false;
};

// Stores the class with `fecha` = `created_at` = `updated_at` = now and records it in the outbox.
Result<InstanciaUso> insert_instancia_uso(Connection& c, const CreateInstanciaUsoInput& input);
// The class's owner; none when there is no such row.
Result<std::optional<std::string>> instancia_owner(Connection& c, std::string_view id);
// The first student of the entries whose row belongs to another user; none when all are the
// user's or have no row.
Result<std::optional<std::string>> first_foreign_alumno(Connection& c, const std::vector<AttendanceEntry>& entries,
                                                        std::string_view usuario_id);
// One mark per entry, in order, a later one for the same student replacing the earlier.
Result<void> write_asistencia(Connection& c, std::string_view instancia_id, const std::vector<AttendanceEntry>& entries);

Result<std::vector<InstanceAttendanceRow>> query_attendance_for_instance(Connection& c, std::string_view instancia_id);
Result<std::vector<GroupHistoryRow>> query_group_history(Connection& c, std::string_view grupo_id);
// The student's 50 newest marks in live classes.
Result<std::vector<AlumnoAttendanceRow>> query_alumno_attendance(Connection& c, std::string_view alumno_id);

// ---- statistics ---------------------------------------------------------------------------

struct TopDanza {
  std::string danza_id;
  std::string danza_nombre;
  int32_t uso_count = 0;
  std::optional<std::string> ultimo_uso;
};

struct TopCancion {
  std::string cancion_id;
  std::string cancion_titulo;
  std::string artista_nombre;
  int32_t uso_count = 0;
  std::optional<std::string> ultimo_uso;
};

struct DistributionEntry {
  std::string nombre;
  int32_t count = 0;
};

struct GroupStatistics {
  std::vector<TopDanza> top_danzas;
  std::vector<TopCancion> top_canciones;
  std::vector<DistributionEntry> categoria_distribution;
  std::vector<DistributionEntry> agrupacion_distribution;
};

struct GroupSummaryStats {
  int32_t total_clases = 0;
  int32_t total_alumnos_activos = 0;
  std::optional<double> asistencia_media;
  std::optional<std::string> ultima_clase;
};

struct AlumnoWithStats {
  std::string id;
  std::string nombre;
  std::optional<std::string> apellidos;
  std::optional<std::string> email;
  std::optional<std::string> fecha_nacimiento;
  std::string estado_en_grupo;
  std::optional<std::string> fecha_incorporacion;
  int32_t clases_asistidas = 0;
  int32_t clases_registradas = 0;
  std::optional<double> asistencia_porcentaje;
};

// The enumeration a distribution counts the group's danced rows by.
enum class DanceLabel { Categoria, Agrupacion, LineaVivencia };

Result<GroupStatistics> query_group_statistics(Connection& c, std::string_view grupo_id);
Result<std::vector<DistributionEntry>> query_distribution(Connection& c, std::string_view grupo_id, DanceLabel label);
Result<GroupSummaryStats> query_group_summary(Connection& c, std::string_view grupo_id);
Result<std::vector<AlumnoWithStats>> query_alumnos_with_stats(Connection& c, std::string_view grupo_id);

// ---- alerts and birthdays -----------------------------------------------------------------

struct LowAttendanceAlumno {
  std::string alumno_id;
  std::string alumno_nombre;
  double asistencia_porcentaje = 0;
};

struct GroupAlerts {
  std::vector<LowAttendanceAlumno> low_attendance_students;
  int32_t pending_payments_count = 0;
  double pending_payments_total = 0;
};

// What the alerts read of a student's account in the group's bookkeeping.
struct CuentaAlumno {
  int64_t debe_centimos = 0;
  int32_t cuotas_pendientes = 0;
};

// Active members of live rows below half attendance in the group's live classes, lowest first.
Result<std::vector<LowAttendanceAlumno>> query_low_attendance(Connection& c, std::string_view grupo_id);

// The open dues of the accounts: their number, and the amount owed summed in whole cents and
// turned into currency units once.
void add_pending_payments(GroupAlerts& alerts, const std::vector<CuentaAlumno>& cuentas);

struct UpcomingBirthday {
  std::string alumno_id;
  std::string nombre;
  std::optional<std::string> apellidos;
  std::string fecha_nacimiento;
  // Photos are most of a long list's size: they are kept as stored and written as base64
  // straight into the reply.
  std::optional<codec::Base64Bytes> foto_base64;
  uint32_t days_until = 0;
  int32_t age_turning = 0;
  std::optional<std::string> grupo_id;
  std::optional<std::string> grupo_nombre;
};

// A stored birth date: "YYYY-MM-DD" by byte positions, anything after the tenth byte ignored;
// the day is not checked against its month.
std::optional<CivilDate> parse_ymd(std::string_view text);

// The next birthday on or after today (29 February falls on 28 February in common years).
CivilDate next_birthday(const CivilDate& born, const CivilDate& today);

// The user's live students whose next birthday is at most `days_ahead` days from today, nearest
// first, then by name in byte order. Rows whose birth date does not read are skipped.
Result<std::vector<UpcomingBirthday>> query_upcoming_birthdays(Connection& c, std::string_view usuario_id,
                                                               uint32_t days_ahead, const CivilDate& today);

}  // namespace marvolt::db

MV_RECORD(marvolt::db::InstanciaUso, id, sesion_id, grupo_id, usuario_id, fecha, duracion_real_segundos,
          hubo_modificaciones, notas_post_sesion, created_at, updated_at);
MV_RECORD(marvolt::db::CreateInstanciaUsoInput, sesion_id, grupo_id, usuario_id, duracion_real_segundos,
          hubo_modificaciones, notas_post_sesion);
MV_RECORD(marvolt::db::AttendanceEntry, alumno_id, presente);
MV_RECORD(marvolt::db::InstanceAttendanceRow, alumno_id, alumno_nombre, alumno_apellidos, presente);
MV_RECORD(marvolt::db::GroupHistoryRow, id, sesion_id, sesion_titulo, fecha, duracion_real_segundos,
          notas_post_sesion, asistentes_presentes, asistentes_total);
MV_RECORD(marvolt::db::AlumnoAttendanceRow, fecha, sesion_titulo, grupo_nombre, presente);
MV_RECORD(marvolt::db::TopDanza, danza_id, danza_nombre, uso_count, ultimo_uso);
MV_RECORD(marvolt::db::TopCancion, cancion_id, cancion_titulo, artista_nombre, uso_count, ultimo_uso);
MV_RECORD(marvolt::db::DistributionEntry, nombre, count);
MV_RECORD(marvolt::db::GroupStatistics, top_danzas, top_canciones, categoria_distribution, agrupacion_distribution);
MV_RECORD(marvolt::db::GroupSummaryStats, total_clases, total_alumnos_activos, asistencia_media, ultima_clase);
MV_RECORD(marvolt::db::AlumnoWithStats, id, nombre, apellidos, email, fecha_nacimiento, estado_en_grupo,
          fecha_incorporacion, clases_asistidas, clases_registradas, asistencia_porcentaje);
MV_ROW(marvolt::db::AlumnoWithStats, id, nombre, apellidos, email, fecha_nacimiento, estado_en_grupo,
       fecha_incorporacion, clases_asistidas, clases_registradas);
MV_RECORD(marvolt::db::LowAttendanceAlumno, alumno_id, alumno_nombre, asistencia_porcentaje);
MV_RECORD(marvolt::db::GroupAlerts, low_attendance_students, pending_payments_count, pending_payments_total);
MV_RECORD(marvolt::db::UpcomingBirthday, alumno_id, nombre, apellidos, fecha_nacimiento, foto_base64, days_until,
          age_turning, grupo_id, grupo_nombre);
