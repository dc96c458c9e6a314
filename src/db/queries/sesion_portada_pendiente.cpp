/*
 * Keeps a retry queue of session covers in one table. A queued cover is listed while its failures
 * stay under the caller's limit; each recorded failure raises the count, and queueing again resets
 * it.
 */
#include "db/queries/sesion_portada_pendiente.hpp"

namespace marvolt::db {

namespace {

// Shared by the SELECT and the DELETE of the purge, so both pick rows by the same condition.
constexpr std::string_view kPortadaDeadRows =
    "FROM sesion_portada_pendiente WHERE sesion_id NOT IN (SELECT id FROM sesion WHERE eliminado = 0)";

}  // namespace

// On conflict `created_at` is left as it was, so a replaced cover keeps its place in the
// oldest-first list.
Result<void> queue_sesion_portada(Connection& c, std::string_view sesion_id, std::string_view ruta_archivo,
                                  std::string_view now) {
  MV_TRY(execute(c,
                 "INSERT INTO sesion_portada_pendiente (sesion_id, ruta_archivo, created_at) VALUES (?1, ?2, ?3) "
                 "ON CONFLICT(sesion_id) DO UPDATE SET ruta_archivo = excluded.ruta_archivo, intentos = 0, "
                 "ultimo_error = NULL",
                 sesion_id, ruta_archivo, now));
  return {};
}

Result<std::vector<std::string>> purge_dead_sesion_portadas(Connection& c) {
  static const std::string select_sql = fmt::format("SELECT ruta_archivo {}", kPortadaDeadRows);
  static const std::string delete_sql = fmt::format("DELETE {}", kPortadaDeadRows);
  // The paths must be read first, since the DELETE removes the only rows that this function can
  // get them from.
  auto files = MV_TRY(query(c, select_sql, [](const Row& r) { return r.get<std::string>(0); }));
  MV_TRY(execute(c, delete_sql));
  return files;
}

// With `max_attempts` 3, rows with 0 to 2 failures are listed; one with 3 stays in the table,
// unlisted, until queued again or deleted.
Result<std::vector<SesionPortadaPendiente>> list_sesion_portadas_due(Connection& c, int64_t max_attempts) {
  static const std::string sql = fmt::format(
      "SELECT {} FROM sesion_portada_pendiente p JOIN sesion s ON s.id = p.sesion_id AND "
      "s.eliminado = 0 WHERE p.intentos < ?1 ORDER BY p.created_at",
      column_list<SesionPortadaPendiente, "p">());
  return query(c, sql, read_row<SesionPortadaPendiente>, max_attempts);
}

Result<void> record_sesion_portada_failure(Connection& c, std::string_view sesion_id, std::string_view text) {
  MV_TRY(execute(c, "UPDATE sesion_portada_pendiente SET intentos = intentos + 1, ultimo_error = ?2 WHERE sesion_id = ?1",
                 sesion_id, text));
  return {};
}

Result<void> delete_sesion_portada(Connection& c, std::string_view sesion_id) {
  MV_TRY(execute(c, "DELETE FROM sesion_portada_pendiente WHERE sesion_id = ?1", sesion_id));
  return {};
}

}  // namespace marvolt::db
