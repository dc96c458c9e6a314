// The steps of one catalogue apply, in the order apply_catalog_payload runs them, over the
// state they share. Internal to the apply.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "catalog_sync/apply.hpp"
#include "catalog_sync/apply_db.hpp"

namespace marvolt::catalog_sync::steps {

struct ApplyState {
  ApplyDb& db;
  const CatalogPayload& payload;
  std::string now;
  CatalogApplyStats stats;
  // Song sets of the payload that are installable bundles (tipo other than "oficial").
  std::set<std::string> bundle_elencos;
  // Songs whose code moved to another id, merged after the commit.
  std::vector<SongMove> moved;
  // Retired songs still in use, filed after the commit.
  std::vector<std::string> kept;
};

ApplyResult<void> wipe_local_catalog_only(ApplyState& s);
ApplyResult<void> predelete_reassigned_codes(ApplyState& s);
ApplyResult<void> upsert_artistas(ApplyState& s);
ApplyResult<void> upsert_portadas(ApplyState& s);
ApplyResult<void> upsert_elencos(ApplyState& s);
ApplyResult<void> upsert_fuente_elencos(ApplyState& s);
ApplyResult<void> upsert_danzas(ApplyState& s);
ApplyResult<void> upsert_canciones(ApplyState& s);
ApplyResult<void> apply_elenco_links(ApplyState& s);
ApplyResult<void> replace_elenco_carpetas(ApplyState& s);
ApplyResult<void> upsert_catalog_bundles(ApplyState& s);
ApplyResult<void> upsert_asociaciones(ApplyState& s);
ApplyResult<void> apply_traducciones(ApplyState& s);
ApplyResult<void> derive_cancion_portadas(ApplyState& s);
ApplyResult<void> prune_retired_canciones(ApplyState& s);
ApplyResult<void> prune_retired_danzas(ApplyState& s);
ApplyResult<void> prune_orphan_portadas(ApplyState& s);
ApplyResult<void> prune_orphan_artistas(ApplyState& s);

}  // namespace marvolt::catalog_sync::steps
