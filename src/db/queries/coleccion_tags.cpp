/*
 * Links and unlinks a collection's tags and records the changes in the outbox. Attaching and
 * detaching both write the link row first, enqueue it only if a row really changed, and finish by
 * touching the collection. The touch happens even when the link was already as asked.
 */
#include "db/queries/coleccion_tags.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
#include "core/time.hpp"
#include "db/outbox.hpp"
#include "db/queries/colecciones.hpp"
#include "db/queries/tags.hpp"

namespace marvolt::db {


Result<void> enqueue_coleccion_tag(Connection& c, std::string_view coleccion_id, std::string_view tag_id,
                                   SyncOperation op) {
  MV_TRY(enqueue(c, "coleccion_tag", link_id(coleccion_id, tag_id), op,
                       link_payload("coleccion_id", coleccion_id, "tag_id", tag_id)));
  return {};
}

// The row is loaded after the update, so the payload carries the new `updated_at`. Zero updated
// rows means the collection is not live, and nothing is enqueued.
Result<void> touch_coleccion(Connection& c, std::string_view coleccion_id) {
  if (MV_TRY(execute(c, "UPDATE coleccion SET updated_at = ?1 WHERE id = ?2 AND eliminado = 0", utc_now_iso(),
                     coleccion_id)) == 0)
    return {};
  // The touch record is the row without `notas_publicas`.
  json payload = coleccion_to_json(MV_TRY(load_coleccion(c, coleccion_id)));
  payload.erase("notas_publicas");
  MV_TRY(enqueue(c, "coleccion", coleccion_id, SyncOperation::Update, payload));
  return {};
}

Result<std::string> attach_tag_to_coleccion(Connection& c, std::string_view coleccion_id, std::string_view texto,
                                            std::string_view usuario_id) {
  // Both checks run before ensure_user_tag, so a refused request makes or revives no tag. With 10
  // links in place, the next text is refused.
  const int32_t links =
      MV_TRY(query_scalar<int32_t>(c, "SELECT COUNT(*) FROM coleccion_tag WHERE coleccion_id = ?1", coleccion_id));
  if (links >= kMaxTagsPerColeccion)
    return fail(AppError::validation(fmt::format("Maximum {} tags per collection", kMaxTagsPerColeccion)));
  const std::string trimmed(trim_unicode(texto));
  if (trimmed.empty()) return fail(AppError::validation("tag vacío"));
  const std::string tag_id = MV_TRY(ensure_user_tag(c, usuario_id, trimmed, TagRecords::Coleccion));
  // OR IGNORE reports 0 rows for an existing link, which avoids a second Create record.
  if (MV_TRY(execute(c, "INSERT OR IGNORE INTO coleccion_tag (coleccion_id, tag_id) VALUES (?1, ?2)", coleccion_id,
                     tag_id)) > 0)
    MV_TRYV(enqueue_coleccion_tag(c, coleccion_id, tag_id, SyncOperation::Create));
  MV_TRYV(touch_coleccion(c, coleccion_id));
  return trimmed;
}

Result<void> detach_tag_from_coleccion(Connection& c, std::string_view coleccion_id, std::string_view texto,
                                       std::string_view usuario_id) {
  if (const auto tag_id = MV_TRY(find_live_tag(c, usuario_id, texto))) {
    if (MV_TRY(execute(c, "DELETE FROM coleccion_tag WHERE coleccion_id = ?1 AND tag_id = ?2", coleccion_id,
                       *tag_id)) > 0)
      MV_TRYV(enqueue_coleccion_tag(c, coleccion_id, *tag_id, SyncOperation::Delete));
    // Runs after the link is deleted, since that link would still count as a use of the tag.
    MV_TRYV(retire_tag_if_unused(c, *tag_id, TagRecords::Coleccion));
  }
  return touch_coleccion(c, coleccion_id);
}

// A link whose tag is soft-deleted gives no text here.
Result<std::vector<std::string>> load_coleccion_tags(Connection& c, std::string_view coleccion_id) {
  return query(c,
               "SELECT t.texto FROM coleccion_tag ct JOIN tag t ON t.id = ct.tag_id WHERE ct.coleccion_id = ?1 "
               "AND t.eliminado = 0 ORDER BY t.texto",
               [](const Row& r) { return r.get<std::string>(0); }, coleccion_id);
}

}  // namespace marvolt::db
