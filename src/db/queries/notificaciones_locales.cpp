/*
 * Lists, counts and changes the notifications the device writes itself, straight on the caller's
 * connection. Each statement repeats the `cuentas_` condition, so the id of another notification
 * changes nothing and answers 0. No outbox record is written for these changes.
 */
#include "db/queries/notificaciones_locales.hpp"

namespace marvolt::db {

Result<void> for_each_local_notificacion(Connection& c, bool archivado,
                                         const std::function<void(NotificacionLocal&&)>& each) {
  static const std::string sql = fmt::format(
      "SELECT {} FROM notificacion WHERE referencia_tipo LIKE 'cuentas\\_%' ESCAPE '\\' AND archivado = ?1 "
      "ORDER BY created_at DESC",
      column_list<NotificacionLocal>());
  // One record takes every row in turn, each field overwritten where it lies: what the caller
  // moves out of it is all that is made anew.
  NotificacionLocal row;
  return for_each_row(
      c, sql,
      [&](const Row& r) {
        RowReader<NotificacionLocal>::read_into(r, 0, row);
        each(std::move(row));
      },
      archivado);
}

Result<int32_t> count_unread_local_notificaciones(Connection& c) {
  // `archivado = 0` matters beside `leido = 0`: archiving marks a row read, but
  // `set_local_notificacion_leido` can turn an archived row unread again, and that row must stay
  // out of the count.
  return query_scalar<int32_t>(
      c,
      "SELECT COUNT(*) FROM notificacion WHERE referencia_tipo LIKE 'cuentas\\_%' ESCAPE '\\' AND leido = 0 AND "
      "archivado = 0");
}

Result<int64_t> set_local_notificacion_leido(Connection& c, std::string_view id, bool leido) {
  return execute(c, "UPDATE notificacion SET leido = ?1 WHERE id = ?2 AND referencia_tipo LIKE 'cuentas\\_%' ESCAPE '\\'",
                 leido, id);
}

Result<int64_t> archive_local_notificacion(Connection& c, std::string_view id) {
  return execute(c,
                 "UPDATE notificacion SET archivado = 1, leido = 1 WHERE id = ?1 AND referencia_tipo LIKE 'cuentas\\_%' "
                 "ESCAPE '\\'",
                 id);
}

}  // namespace marvolt::db
