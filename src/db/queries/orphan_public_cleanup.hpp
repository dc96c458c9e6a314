// The statements of the one-time removal of other users' public content (community/cleanup):
// the rows to remove are chosen into three temporary tables first, so that every later
// statement sees the same choice, then removed with what hangs off them. None of them opens a
// transaction: the caller's holds the whole run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "db/connection.hpp"

namespace marvolt::db {

// The temporary tables cleanup_sesion, cleanup_coleccion and cleanup_elenco.
Result<void> create_orphan_cleanup_scratch(Connection& c);
Result<void> drop_orphan_cleanup_scratch(Connection& c);

// Sessions of someone else: pulled from the server (a row never synced is this device's own
// work), with no owner row of the user, no class the user taught with them, and no unsent
// change to them, their items or their links.
Result<void> choose_orphan_sesiones(Connection& c, std::string_view user_id);
// Removes what hangs off the chosen sessions, then the sessions; answers how many sessions.
Result<int64_t> delete_chosen_sesiones(Connection& c);

// Pulled collections of other users with no unsent change to them or their links; a
// collection stays while one that stays hangs from it.
Result<void> choose_orphan_colecciones(Connection& c, std::string_view user_id);
// Removes the chosen collections' links, then the collections; answers how many collections.
Result<int64_t> delete_chosen_colecciones(Connection& c);

// Song-set entries whose song is gone.
Result<int64_t> delete_orphan_elenco_cancion(Connection& c);
// The three given session items.
Result<int64_t> delete_items_sesion_by_id(Connection& c, std::string_view a, std::string_view b, std::string_view d);

// Pulled personal song sets of other users with no unsent change to them or their contents.
Result<void> choose_orphan_elencos(Connection& c, std::string_view user_id);
// The user's own associations that name a chosen song set as their origin.
Result<std::vector<std::string>> list_user_associations_of_chosen_elencos(Connection& c, std::string_view user_id);
// Removes what hangs off the chosen song sets, except the user's own associations, which are
// detached (stamped `now`), clears the fingerprints' source, then removes the song sets;
// answers how many song sets.
Result<int64_t> delete_chosen_elencos(Connection& c, std::string_view user_id, std::string_view now);

// Outbox rows whose entity is gone. A removal is never purged: its row is gone by design, and
// the server must still hear of it. Nor is a row the server has not yet accepted (waiting or
// failed): it is the user's unsent work, such as a row given back from an orphan dump whose
// parent only the server holds until the next pull.
Result<int64_t> purge_outbox_rows_of_missing_entities(Connection& c);
// Outbox rows whose stored row points at a missing row, with the same exceptions.
Result<int64_t> purge_outbox_rows_with_dangling_references(Connection& c);

}  // namespace marvolt::db
