/*
 * Applies one pulled link whose key is packed into the entity id as three parts joined by colons.
 * The id is checked and split first, then a deletion is carried out directly, while an upsert
 * needs both linked rows to exist before it replaces the link. True means applied, false means a
 * linked row is absent, and an error means a malformed id, a value that does not fit or a failed
 * query.
 */
#include "sync/pulled_cancion_artista.hpp"

#include <variant>

#include <fmt/format.h>

#include "db/queries/sync_server_copy.hpp"
#include "log/log.hpp"
#include "sync/pulled_row.hpp"

namespace marvolt::sync {

Result<bool> apply_cancion_artista(db::Connection& conn, const PullEntity& e, ColumnCache& columns) {
  const std::string& id = e.entity_id;
  const size_t c1 = id.find(':');
  if (id.empty() || c1 == 0) return fail(AppError::sync(fmt::format("cancion_artista entity_id '{}' missing cancion_id", id)));
  if (c1 == std::string::npos || c1 + 1 == id.size() || id[c1 + 1] == ':')
    return fail(AppError::sync(fmt::format("cancion_artista entity_id '{}' missing artista_id", id)));
  // Only the first two colons split the id, so the last part keeps any others: `c1:a2:x:y` gives
  // `c1`, `a2` and `x:y`.
  const size_t c2 = id.find(':', c1 + 1);
  if (c2 == std::string::npos || c2 + 1 == id.size())
    return fail(AppError::sync(fmt::format("cancion_artista entity_id '{}' missing rol", id)));
  const std::string cancion = id.substr(0, c1), artista = id.substr(c1 + 1, c2 - c1 - 1), rol = id.substr(c2 + 1);
  // Comes before the presence checks, since removing a link needs neither linked row.
  if (e.eliminado) {
    MV_TRYV(db::delete_cancion_artista(conn, cancion, artista, rol));
    return true;
  }
  const bool cancion_present = MV_TRY(db::cancion_row_exists(conn, cancion));
  const bool artista_present = MV_TRY(db::artista_row_exists(conn, artista));
  if (!cancion_present || !artista_present) {
    log::emit(log::Level::Debug, kApplyTarget, "skipping cancion_artista pull — FK target missing locally",
              {log::kv("entity_id", id), log::kv("cancion_present", cancion_present),
               log::kv("artista_present", artista_present)});
    return false;
  }
  // An order that is no integer counts as 0; an integer the column cannot hold fails the link.
  int64_t orden = 0;
  if (e.data.is_object())
    if (auto it = e.data.find("orden"); it != e.data.end() && it->is_number_integer()) {
      const TableColumns* table = MV_TRY(table_columns(columns, conn, "cancion_artista"));
      const auto column = table->names.find("orden");
      // A column absent from the table's list is treated as an integer one.
      const ColumnKind kind = column == table->names.end() ? ColumnKind::Integer : column->second;
      const db::Value held = MV_TRY(pulled_column_value("cancion_artista", "orden", kind, *it));
      if (const int64_t* n = std::get_if<int64_t>(&held.v)) orden = *n;
    }
  MV_TRYV(db::replace_cancion_artista(conn, cancion, artista, rol, orden));
  return true;
}

}  // namespace marvolt::sync
