// The one-time start-up removal of other users' public content that older versions left in the
// local store: their sessions, collections and personal song sets with what hangs off them, three
// session items that could never sync, and the outbox rows left pointing at nothing. One
// transaction, recorded by a marker so that it runs until it succeeds once.
//
// The user's work is never part of it: a session, collection or song set that an unsent outbox
// row names (itself, one of its items or links) stays, and so does a session the user taught a
// class with, each with everything that hangs off it; an outbox row the server has not accepted
// yet (a pending removal among them) is never purged.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/connection.hpp"
#include "db/pool.hpp"

namespace marvolt::community {

inline constexpr const char* kOrphanPublicCleanupMarker = "cleanup_orphan_public_content_v6";

inline constexpr std::array<const char*, 3> STUCK_ITEM_IDS = {"08906747-9cf2-494c-a17b-ad71c75861cb",
                                                              "a936d8ba-2859-4cdd-b10e-672b64dc7a4a",
                                                              "f5a1821f-c1b7-4849-af5a-8aca538bb885"};

struct OrphanPublicCleanupReport {
  uint64_t sesiones = 0;
  uint64_t colecciones = 0;
  uint64_t orphan_elenco_cancion = 0;
  uint64_t stuck_items = 0;
  uint64_t foreign_elencos = 0;
  uint64_t elenco_refs_repaired = 0;
  uint64_t cola_entries_purged = 0;

  uint64_t total() const {
    return sesiones + colecciones + orphan_elenco_cancion + stuck_items + foreign_elencos + elenco_refs_repaired +
           cola_entries_purged;
  }
};

// Seven zeros when the marker is already there. A failure leaves the store as it was, with no
// marker. The outbox events of the queued rows are announced once the run has committed.
Result<OrphanPublicCleanupReport> cleanup_orphan_public_content(db::Connection& conn, const std::string& user_id);

// The start-up step: one pooled connection, the outcome logged, start-up never stopped. True
// once the cleanup is done (now or at an earlier launch): it will not run again.
bool cleanup_orphan_public_at_startup(db::DbPool& pool, const std::string& user_id);

}  // namespace marvolt::community

MV_RECORD(marvolt::community::OrphanPublicCleanupReport, sesiones, colecciones, orphan_elenco_cancion, stuck_items,
          foreign_elencos, elenco_refs_repaired, cola_entries_purged);
