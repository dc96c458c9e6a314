/*
 * Records classes and attendance and reads back figures about groups and students. The database
 * work runs inside read_for_user or write_for_user, which hand the body a connection and the
 * signed-in user's id. Each body settles whose data it is before going further: a foreign id makes
 * a write fail, while reads by group, class or student answer with an empty value. The group reads
 * share that check through read_own_grupo, and the alerts join low attendance with the debts held
 * by bookkeeping.
 */
#include "commands/asistencia.hpp"

#include <fmt/format.h>

#include "bookkeeping/accounts.hpp"
#include "commands/grupos.hpp"
#include "commands/grupos_write.hpp"
#include "dispatch/command_table.hpp"

namespace marvolt::commands {

namespace {

// A read of one group's figures; another user's group reads as a group with nothing in it.
template <class T, class F>
Result<T> read_own_grupo(db::DbPool& pool, const std::string& grupo_id, F&& body) {
  // The spelled-out return type lets both exits, T{} and whatever body returns, convert to the
  // same Result<T>. T therefore has to be default constructible.
  return read_for_user(pool, [&](db::Connection& c, const std::string& me) -> Result<T> {
    // A failed ownership lookup is still an error; only an answer of false gives T{}, which for
    // list_group_history is an empty list.
    if (!MV_TRY(grupo_is_users(c, grupo_id, me))) return T{};
    return body(c);
  });
}

}  // namespace

Result<db::InstanciaUso> create_instancia_uso(db::DbPool& pool, db::CreateInstanciaUsoInput input) {
  return write_for_user(pool, [&](db::Connection& c, const std::string& me) -> Result<db::InstanciaUso> {
    // The input carries its own user id, so it is compared with the session's before the insert;
    // without this a class could be recorded under another user.
    if (input.usuario_id != me)
      return fail(AppError::unauthorized(fmt::format("Not the signed-in user: {}", input.usuario_id)));
    // A class may come without a group, and then this check is skipped. A group that is given has
    // to be the user's, and one that is not is reported as not found.
    if (input.grupo_id && !MV_TRY(grupo_is_users(c, *input.grupo_id, me)))
      return fail(AppError::not_found(fmt::format("Grupo {} not found", *input.grupo_id)));
    return db::insert_instancia_uso(c, input);
  });
}

Result<void> register_asistencia(db::DbPool& pool, std::string instancia_uso_id,
                                 std::vector<db::AttendanceEntry> entries) {
  return write_for_user(pool, [&](db::Connection& c, const std::string& me) -> Result<void> {
    // The instance is looked up first, so a class of another user is refused before its entries
    // are examined.
    const auto owner = MV_TRY(db::instancia_owner(c, instancia_uso_id));
    if (owner && *owner != me)
      return fail(AppError::not_found(fmt::format("Instancia de uso {} not found", instancia_uso_id)));
    // The whole list is checked before anything is written, so one foreign student among twenty
    // entries stops all twenty. The error names the student that the lookup returned.
    if (const auto foreign = MV_TRY(db::first_foreign_alumno(c, entries, me)))
      return fail(AppError::not_found(fmt::format("Alumno {} not found", *foreign)));
    return db::write_asistencia(c, instancia_uso_id, entries);
  });
}

Result<std::vector<db::InstanceAttendanceRow>> get_attendance_for_instance(db::DbPool& pool,
                                                                           std::string instancia_uso_id) {
  return read_for_user(pool,
                       [&](db::Connection& c, const std::string& me) -> Result<std::vector<db::InstanceAttendanceRow>> {
                         const auto owner = MV_TRY(db::instancia_owner(c, instancia_uso_id));
                         // Unlike register_asistencia, which fails in this case, the read answers
                         // with an empty list.
                         if (owner && *owner != me) return {};
                         return db::query_attendance_for_instance(c, instancia_uso_id);
                       });
}

Result<std::vector<db::GroupHistoryRow>> list_group_history(db::DbPool& pool, std::string grupo_id) {
  // T cannot be deduced from the arguments, so it is named here, while the type of the lambda is
  // deduced.
  return read_own_grupo<std::vector<db::GroupHistoryRow>>(
      pool, grupo_id, [&](db::Connection& c) { return db::query_group_history(c, grupo_id); });
}

Result<std::vector<db::AlumnoAttendanceRow>> list_alumno_attendance(db::DbPool& pool, std::string alumno_id) {
  return read_for_user(pool,
                       [&](db::Connection& c, const std::string& me) -> Result<std::vector<db::AlumnoAttendanceRow>> {
                         // The student is checked directly, not through a group, so read_own_grupo
                         // does not fit here.
                         if (!MV_TRY(alumno_is_users(c, alumno_id, me))) return {};
                         return db::query_alumno_attendance(c, alumno_id);
                       });
}

Result<db::GroupStatistics> get_group_statistics(db::DbPool& pool, std::string grupo_id) {
  // For a group that is not the user's the caller gets a value-initialised GroupStatistics and no
  // error.
  return read_own_grupo<db::GroupStatistics>(
      pool, grupo_id, [&](db::Connection& c) { return db::query_group_statistics(c, grupo_id); });
}

Result<std::vector<db::DistributionEntry>> get_vivencia_distribution(db::DbPool& pool, std::string grupo_id) {
  return read_own_grupo<std::vector<db::DistributionEntry>>(pool, grupo_id, [&](db::Connection& c) {
    // The label is fixed by this command and is not an argument; a distribution by another label
    // would need its own command.
    return db::query_distribution(c, grupo_id, db::DanceLabel::LineaVivencia);
  });
}

Result<db::GroupSummaryStats> get_group_summary_stats(db::DbPool& pool, std::string grupo_id) {
  return read_own_grupo<db::GroupSummaryStats>(
      pool, grupo_id, [&](db::Connection& c) { return db::query_group_summary(c, grupo_id); });
}

Result<std::vector<db::AlumnoWithStats>> get_alumnos_with_stats(db::DbPool& pool, std::string grupo_id) {
  return read_own_grupo<std::vector<db::AlumnoWithStats>>(
      pool, grupo_id, [&](db::Connection& c) { return db::query_alumnos_with_stats(c, grupo_id); });
}

Result<db::GroupAlerts> get_group_alerts(db::DbPool& pool, std::string grupo_id) {
  return read_own_grupo<db::GroupAlerts>(pool, grupo_id, [&](db::Connection& c) -> Result<db::GroupAlerts> {
    // The alerts are filled in two steps: the low attendance list is assigned directly, then
    // add_pending_payments adds the part about debts. An error in either lookup drops the whole
    // result, so half-filled alerts are never returned.
    db::GroupAlerts alerts;
    alerts.low_attendance_students = MV_TRY(db::query_low_attendance(c, grupo_id));
    // What the accounts owe, as stored: the alerts generate no dues.
    const auto cuentas = MV_TRY(marvolt::bookkeeping::cuentas_del_grupo(c, grupo_id, marvolt::bookkeeping::hoy_local()));
    // One entry is kept for each account, in the order of cuentas.alumnos, including accounts that
    // owe nothing. Choosing which of them matter is left to add_pending_payments.
    std::vector<db::CuentaAlumno> deudas;
    deudas.reserve(cuentas.alumnos.size());
    // The braces fill CuentaAlumno by position, so the amount has to stay ahead of the count: an
    // account with debe_centimos 4500 and cuotas_pendientes 3 becomes {4500, 3}.
    for (const auto& k : cuentas.alumnos) deudas.push_back({k.debe_centimos, k.cuotas_pendientes});
    db::add_pending_payments(alerts, deudas);
    return alerts;
  });
}

Result<std::vector<db::UpcomingBirthday>> list_upcoming_birthdays(db::DbPool& pool, std::string usuario_id,
                                                                  uint32_t days_ahead) {
  return read_for_user(pool, [&](db::Connection& c, const std::string& me) -> Result<std::vector<db::UpcomingBirthday>> {
    // The id names a user here, not a group or a student, so a mismatch is an error and not an
    // empty list.
    if (usuario_id != me) return fail(AppError::unauthorized(fmt::format("Not the signed-in user: {}", usuario_id)));
    return db::query_upcoming_birthdays(c, me, days_ahead, local_today());
  });
}

void register_clases_y_asistencia(dispatch::CommandTable& t) {
  // The two commands that write are registered with sync and the reads with async. The keys follow
  // the parameters after the pool, in order.
  t.family(kGruposTarget)
      .sync("create_instancia_uso", create_instancia_uso, {"input"})
      .sync("register_asistencia", register_asistencia, {"instanciaUsoId", "entries"})
      .async("get_attendance_for_instance", get_attendance_for_instance, {"instanciaUsoId"})
      .async("list_group_history", list_group_history, {"grupoId"})
      .async("list_alumno_attendance", list_alumno_attendance, {"alumnoId"})
      .async("get_group_statistics", get_group_statistics, {"grupoId"})
      .async("get_vivencia_distribution", get_vivencia_distribution, {"grupoId"})
      .async("get_group_summary_stats", get_group_summary_stats, {"grupoId"})
      .async("get_alumnos_with_stats", get_alumnos_with_stats, {"grupoId"})
      .async("get_group_alerts", get_group_alerts, {"grupoId"})
      .async("list_upcoming_birthdays", list_upcoming_birthdays, {"usuarioId", "daysAhead"});
}

}  // namespace marvolt::commands
