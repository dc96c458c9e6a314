/*
 * Stores both sides of a version conflict as compact JSON text under a fresh random id, which is
 * returned to the caller, and lists the conflicts not yet notified.
 */
#include "sync/version_conflicts.hpp"

#include <fmt/format.h>

#include "core/digest.hpp"
#include "core/time.hpp"

namespace marvolt::sync {

Result<std::string> record_version_conflict(db::Connection& conn, std::string_view entity_type,
                                            std::string_view entity_id, const json& discarded, const json& applied) {
  std::string discarded_text, applied_text;
  // The strict handler throws on text that is not valid UTF-8; the catch turns that into a failed
  // Result. Both sides are serialized before the insert, so a failure leaves no half-filled
  // record.
  try {
    discarded_text = discarded.dump(-1, ' ', false, json::error_handler_t::strict);
  } catch (const json::exception& e) {
    return fail(AppError::sync(fmt::format("Failed to serialize discarded data: {}", e.what())));
  }
  try {
    applied_text = applied.dump(-1, ' ', false, json::error_handler_t::strict);
  } catch (const json::exception& e) {
    return fail(AppError::sync(fmt::format("Failed to serialize applied data: {}", e.what())));
  }
  std::string id = new_uuid_v4();
  MV_TRYV(db::insert_version_conflict(conn, id, entity_type, entity_id, discarded_text, applied_text, utc_now_iso()));
  return id;
}

Result<std::vector<SyncConflict>> list_unnotified_conflicts(db::Connection& conn) {
  return db::query_unnotified_conflicts(conn);
}

}  // namespace marvolt::sync
