/*
 * Switches a user's favourites on and off and lists the live ones. A toggle reads the mark, then
 * inserts, revives or softly deletes the row, and finally queues the row as it now stands. The row
 * is kept through these changes, so three toggles of a new item answer true, false, true and leave
 * one row.
 */
#include "db/queries/favoritos.hpp"

#include <fmt/format.h>

#include "db/outbox.hpp"
#include "db/queries/derived_ids.hpp"
#include "db/queries/soft_delete_mark.hpp"
#include "db/row_reader.hpp"

namespace marvolt::db {

namespace {

constexpr std::string_view kFavoritoColumns = column_list<Favorito>();

// Must run after the row change, since it reads the payload back from the table. The SELECT does
// not filter on eliminado; otherwise a row just unmarked could not be found for its Delete record.
Result<void> enqueue_favorito(Connection& c, std::string_view id, SyncOperation op) {
  static const std::string sql = fmt::format("SELECT {} FROM favorito WHERE id = ?1", kFavoritoColumns);
  const Favorito row = MV_TRY(query_one(c, sql, read_row<Favorito>, id));
  const json payload = MV_TRY(favorito_sync_payload(row));
  MV_TRY(enqueue(c, "favorito", id, op, payload));
  return {};
}

}  // namespace

Result<bool> toggle_favorito_row(Connection& c, std::string_view usuario_id, std::string_view tipo,
                                 std::string_view referencia_id, std::string_view now) {
  // Deleted rows are looked up too, so that an unmarked item is revived instead of inserted again.
  static const std::string sql =
      fmt::format("SELECT {} FROM favorito WHERE usuario_id = ?1 AND tipo = ?2 AND referencia_id = ?3",
                  column_list<SoftDeleteMark>());
  const auto mark = MV_TRY(query_optional(c, sql, read_row<SoftDeleteMark>, usuario_id, tipo, referencia_id));
  if (!mark) {
    // The id is built from the same three values that identify the favourite.
    const std::string id = favorito_id(usuario_id, tipo, referencia_id);
    MV_TRY(execute(c,
                   "INSERT INTO favorito (id, usuario_id, tipo, referencia_id, created_at, updated_at) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?5)",
                   id, usuario_id, tipo, referencia_id, now));
    MV_TRYV(enqueue_favorito(c, id, SyncOperation::Create));
    return true;
  }
  if (mark->eliminado) {
    MV_TRY(execute(c, "UPDATE favorito SET eliminado = 0, eliminado_at = NULL, updated_at = ?1 WHERE id = ?2", now,
                   mark->id));
    // A revival is queued as Create, like a first marking, under the id the row already had.
    MV_TRYV(enqueue_favorito(c, mark->id, SyncOperation::Create));
    return true;
  }
  MV_TRY(execute(c, "UPDATE favorito SET eliminado = 1, eliminado_at = ?1, updated_at = ?1 WHERE id = ?2", now,
                 mark->id));
  MV_TRYV(enqueue_favorito(c, mark->id, SyncOperation::Delete));
  return false;
}

Result<bool> is_favorito_row(Connection& c, std::string_view usuario_id, std::string_view tipo,
                             std::string_view referencia_id) {
  const int64_t n = MV_TRY(query_scalar<int64_t>(
      c, "SELECT COUNT(*) FROM favorito WHERE usuario_id = ?1 AND tipo = ?2 AND referencia_id = ?3 AND eliminado = 0",
      usuario_id, tipo, referencia_id));
  return n > 0;
}

Result<std::vector<Favorito>> query_favoritos(Connection& c, std::string_view usuario_id) {
  static const std::string sql = fmt::format(
      "SELECT {} FROM favorito WHERE usuario_id = ?1 AND eliminado = 0 ORDER BY created_at DESC", kFavoritoColumns);
  return query(c, sql, read_row<Favorito>, usuario_id);
}

}  // namespace marvolt::db
