// Classes given and attendance, the group statistics, alerts and coming birthdays.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "db/pool.hpp"
#include "db/queries/asistencia.hpp"

namespace marvolt::commands {

// The usuario_id in the input must be the signed-in user's, else the call is Unauthorized. A
// grupo_id is optional, but one that is given must be the user's, else NotFound.
Result<db::InstanciaUso> create_instancia_uso(db::DbPool& pool, db::CreateInstanciaUsoInput input);
// All the marks or none.
Result<void> register_asistencia(db::DbPool& pool, std::string instancia_uso_id,
                                 std::vector<db::AttendanceEntry> entries);
// A class that belongs to another user gives an empty list, not an error.
Result<std::vector<db::InstanceAttendanceRow>> get_attendance_for_instance(db::DbPool& pool,
                                                                           std::string instancia_uso_id);
// For this and the other reads by group, a group that is not the user's gives an empty value, so
// an empty answer does not prove that the group exists.
Result<std::vector<db::GroupHistoryRow>> list_group_history(db::DbPool& pool, std::string grupo_id);
// A student who is not the user's gives an empty list.
Result<std::vector<db::AlumnoAttendanceRow>> list_alumno_attendance(db::DbPool& pool, std::string alumno_id);

Result<db::GroupStatistics> get_group_statistics(db::DbPool& pool, std::string grupo_id);
Result<std::vector<db::DistributionEntry>> get_vivencia_distribution(db::DbPool& pool, std::string grupo_id);
Result<db::GroupSummaryStats> get_group_summary_stats(db::DbPool& pool, std::string grupo_id);
Result<std::vector<db::AlumnoWithStats>> get_alumnos_with_stats(db::DbPool& pool, std::string grupo_id);

// Joins low attendance with what the accounts owe as of today's local date.
Result<db::GroupAlerts> get_group_alerts(db::DbPool& pool, std::string grupo_id);
// Counted from today's local date.
Result<std::vector<db::UpcomingBirthday>> list_upcoming_birthdays(db::DbPool& pool, std::string usuario_id,
                                                                  uint32_t days_ahead);

}  // namespace marvolt::commands
