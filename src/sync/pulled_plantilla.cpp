/*
 * Puts the local user's id on a pulled session template that names none, then passes every
 * template, changed or not, to apply_row_by_id.
 */
#include "sync/pulled_plantilla.hpp"

#include "db/queries/current_user.hpp"
#include "sync/pulled_danza.hpp"
#include "sync/row_by_id.hpp"

namespace marvolt::sync {

Result<bool> apply_plantilla_sesion(db::Connection& conn, const PullEntity& e, ColumnCache& columns) {
  if (e.eliminado || !e.data.is_object()) return apply_row_by_id(conn, e, columns);
  const auto user = e.data.find("usuario_id");
  const auto predefined = e.data.find("es_predefinida");
  // A missing usuario_id and a null one both count as naming nobody; a predefined template keeps
  // it that way.
  const bool names_user = user != e.data.end() && !user->is_null();
  if (names_user || (predefined != e.data.end() && is_truthy_oficial(*predefined))) return apply_row_by_id(conn, e, columns);
  const std::optional<std::string> owner = db::current_user_id(conn, std::nullopt);
  if (!owner) return apply_row_by_id(conn, e, columns);
  PullEntity owned = e;
  owned.data["usuario_id"] = *owner;
  return apply_row_by_id(conn, owned, columns);
}

}  // namespace marvolt::sync
