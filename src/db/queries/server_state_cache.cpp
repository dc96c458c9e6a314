/*
 * Keeps one cached payload per user, through a single upsert, a lookup by user and a delete of all
 * rows.
 */
#include "db/queries/server_state_cache.hpp"

namespace marvolt::db {

Result<void> upsert_server_state(Connection& c, std::string_view user_id, std::string_view payload,
                                 std::string_view fetched_at) {
  // The WHERE skips the whole update for an unchanged payload, fetched_at included: the same text
  // stored at 10:00 and again at 11:00 leaves 10:00 in the row.
  MV_TRY(execute(c,
                 "INSERT INTO server_state_cache (user_id, payload, fetched_at) VALUES (?1, ?2, ?3) "
                 "ON CONFLICT(user_id) DO UPDATE SET payload = excluded.payload, fetched_at = excluded.fetched_at "
                 "WHERE server_state_cache.payload IS NOT excluded.payload",
                 user_id, payload, fetched_at));
  return {};
}

Result<std::optional<std::string>> get_server_state_payload(Connection& c, std::string_view user_id) {
  return query_optional(c, "SELECT payload FROM server_state_cache WHERE user_id = ?1",
                        [](const Row& r) { return r.get<std::string>(0); }, user_id);
}

Result<void> clear_server_state_rows(Connection& c) {
  MV_TRY(execute(c, "DELETE FROM server_state_cache"));
  return {};
}

}  // namespace marvolt::db
