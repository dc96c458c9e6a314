/*
 * Maintains the links between sessions and groups, and sums up what a group's sessions used.
 * Setting a session's group is built from the add and remove functions, so touching the session
 * and queueing the change happen in those two alone. The summary checks the group first, then runs
 * four queries that share one join on readable live sessions, and finally turns the counts per
 * line into percentages.
 */
#include "db/queries/sesion_grupos.hpp"

#include <fmt/format.h>

#include "core/time.hpp"
#include "db/outbox.hpp"
#include "db/queries/sesiones.hpp"

namespace marvolt::db {
namespace {

// The group's name and level, as its intelligence shows them.
struct GroupIntelligenceHead {
  std::string nombre;
  int32_t nivel_id = 0;
  std::string nivel;
};

}  // namespace
}  // namespace marvolt::db

// load_group_intelligence reads its head row through this mapping, in the order its select names
// the columns.
MV_ROW(marvolt::db::GroupIntelligenceHead, nombre, nivel_id, nivel);

namespace marvolt::db {


Result<void> add_sesion_grupo_link(Connection& c, std::string_view sesion_id, std::string_view grupo_id) {
  const int64_t inserted =
      MV_TRY(execute(c, "INSERT OR IGNORE INTO sesion_grupo (sesion_id, grupo_id) VALUES (?1, ?2)", sesion_id, grupo_id));
  // The session is touched even when the link was already there and the insert was ignored; only
  // the queue entry depends on a row having been added.
  MV_TRYV(touch_sesion(c, sesion_id));
  if (inserted > 0)
    MV_TRY(enqueue(c, "sesion_grupo", link_id(sesion_id, grupo_id), SyncOperation::Create,
                         link_payload("sesion_id", sesion_id, "grupo_id", grupo_id)));
  return {};
}

Result<void> remove_sesion_grupo_link(Connection& c, std::string_view sesion_id, std::string_view grupo_id) {
  const int64_t deleted =
      MV_TRY(execute(c, "DELETE FROM sesion_grupo WHERE sesion_id = ?1 AND grupo_id = ?2", sesion_id, grupo_id));
  MV_TRYV(touch_sesion(c, sesion_id));
  // Without a deleted row there is no link whose removal could be told, so nothing is queued.
  if (deleted > 0)
    MV_TRY(enqueue(c, "sesion_grupo", link_id(sesion_id, grupo_id), SyncOperation::Delete,
                         link_deletion_payload("sesion_id", sesion_id, "grupo_id", grupo_id, utc_now_iso())));
  return {};
}

Result<void> set_sesion_grupo_link(Connection& c, std::string_view sesion_id, const std::optional<std::string>& grupo_id) {
  // The links are read into a list first, so the loop can delete rows without disturbing a running
  // query.
  const auto current = MV_TRY(query(
      c, "SELECT grupo_id FROM sesion_grupo WHERE sesion_id = ?1", [](const Row& r) { return r.get<std::string>(0); },
      sesion_id));
  bool kept = false;
  for (const auto& g : current) {
    // With links to A and B and B requested, A is removed and B stays as it is. If B was the only
    // link, the session is not even touched.
    if (grupo_id && g == *grupo_id) {
      kept = true;
      continue;
    }
    MV_TRYV(remove_sesion_grupo_link(c, sesion_id, g));
  }
  if (grupo_id && !kept) MV_TRYV(add_sesion_grupo_link(c, sesion_id, *grupo_id));
  return {};
}

namespace {

// The group's live sessions that the user (?2) may read, joined as `s`.
std::string group_sessions_join() {
  // The 2 is the number of the bound parameter, so every query using this join must bind the user
  // second, after the group.
  return fmt::format("JOIN sesion s ON s.id = sg.sesion_id AND s.eliminado = 0 AND {}", sesion_readable_condition(2));
}

}  // namespace

Result<GroupIntelligence> load_group_intelligence(Connection& c, std::string_view grupo_id, std::string_view usuario_id) {
  static const std::string sessions_sql = fmt::format(
      "SELECT COUNT(DISTINCT sg.sesion_id) FROM sesion_grupo sg {} WHERE sg.grupo_id = ?1", group_sessions_join());
  // A dance placed twice in one session counts once in times. A session without fecha is dated by
  // its last update.
  static const std::string danzas_sql = fmt::format(
      "SELECT i.danza_id, COUNT(DISTINCT i.sesion_id) as times, MAX(COALESCE(s.fecha, s.updated_at)) as last_date "
      "FROM sesion_grupo sg {} JOIN item_sesion i ON i.sesion_id = sg.sesion_id AND i.eliminado = 0 "
      "WHERE sg.grupo_id = ?1 AND i.danza_id IS NOT NULL GROUP BY i.danza_id",
      group_sessions_join());
  // The dance name is taken from a row that reaches the latest date (SQLite's rule for a bare
  // column beside a single MAX).
  static const std::string canciones_sql = fmt::format(
      "SELECT i.cancion_id, d.nombre, MAX(COALESCE(s.fecha, s.updated_at)) as last_date FROM sesion_grupo sg "
      "{} JOIN item_sesion i ON i.sesion_id = sg.sesion_id AND i.eliminado = 0 LEFT JOIN danza d ON "
      "d.id = i.danza_id WHERE sg.grupo_id = ?1 AND i.cancion_id IS NOT NULL GROUP BY i.cancion_id",
      group_sessions_join());
  // Each pair of session and dance counts once per line, so a dance danced in two sessions gives 2
  // to its line, and a dance belonging to two lines adds to both.
  static const std::string lineas_sql = fmt::format(
      "SELECT lv.id, lv.codigo, COUNT(DISTINCT i.sesion_id || '-' || i.danza_id) as cnt FROM sesion_grupo sg "
      "{} JOIN item_sesion i ON i.sesion_id = sg.sesion_id AND i.eliminado = 0 AND i.danza_id IS NOT NULL "
      "JOIN danza_linea_vivencia dlv ON dlv.danza_id = i.danza_id JOIN linea_vivencia lv ON "
      "lv.id = dlv.linea_vivencia_id WHERE sg.grupo_id = ?1 GROUP BY lv.id, lv.codigo ORDER BY lv.id",
      group_sessions_join());
  GroupIntelligence gi;
  gi.grupo_id = std::string(grupo_id);
  // Another user's group is as good as missing.
  const auto head = MV_TRY(query_optional(
      c,
      "SELECT g.nombre, g.nivel_id, n.codigo FROM grupo g JOIN nivel n ON n.id = g.nivel_id "
      "WHERE g.id = ?1 AND g.eliminado = 0 AND g.usuario_id = ?2",
      read_row<GroupIntelligenceHead>, grupo_id, usuario_id));
  // The four queries below check neither the owner nor the deletion of the group, so this return
  // has to come before them.
  if (!head) return fail(AppError::not_found("Group not found"));
  gi.grupo_nombre = head->nombre;
  gi.grupo_nivel_id = head->nivel_id;
  gi.grupo_nivel_nombre = head->nivel;

  gi.total_sessions = MV_TRY(query_scalar<int32_t>(c, sessions_sql, grupo_id, usuario_id));
  gi.danza_usage = MV_TRY(query(c, danzas_sql, read_row<GroupDanzaUsage>, grupo_id, usuario_id));
  gi.cancion_usage = MV_TRY(query(c, canciones_sql, read_row<GroupCancionUsage>, grupo_id, usuario_id));
  gi.vivencia_distribution = MV_TRY(query(c, lineas_sql, read_row<GroupVivenciaShare>, grupo_id, usuario_id));
  // The total is the sum over the lines, not the number of sessions: counts of 3 and 1 give 75 and
  // 25 percent. A group without counted dances has no lines, and the check on total keeps the
  // division from ever being by zero.
  int32_t total = 0;
  for (const auto& v : gi.vivencia_distribution) total += v.count;
  for (auto& v : gi.vivencia_distribution)
    v.percentage = total > 0 ? (static_cast<double>(v.count) / static_cast<double>(total)) * 100.0 : 0.0;
  return gi;
}

}  // namespace marvolt::db
