// Writing a verified, parsed catalogue into the local catalogue tables: in one transaction
// that lands whole or not at all, only when newer than the installed publication, which is
// recorded afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalog_sync/apply_error.hpp"
#include "catalog_sync/payload.hpp"
#include "db/connection.hpp"

namespace marvolt::catalog_sync {

inline constexpr const char* kPublicationVersionKey = "catalog_publication_version";
inline constexpr const char* kApplyLog = "sync::catalog_apply";

struct CatalogApplyStats {
  uint64_t artistas = 0;
  uint64_t elencos = 0;
  uint64_t danzas = 0;
  uint64_t canciones = 0;
  uint64_t asociaciones = 0;
  uint64_t contenido_fuentes = 0;
  uint64_t danza_traducciones = 0;
  uint64_t bloque_traducciones = 0;
  uint64_t enum_traducciones = 0;
  uint64_t bundles = 0;
  uint64_t carpetas = 0;
};

// The installed publication version; 0 when none is installed or the stored text is not a
// positive 32-bit decimal.
ApplyResult<int32_t> read_catalog_publication_version(db::Connection& c);

// Refuses a version below 1 or not above the installed one, applies the payload, then records
// the version in a second transaction.
ApplyResult<CatalogApplyStats> apply_catalog_transaction(db::Connection& c, const CatalogPayload& payload,
                                                         int32_t publication_version);

// The apply itself: begin, deferred foreign keys, the optional wipe, the steps, the foreign-key
// check, commit, then the songs kept or merged after the commit.
ApplyResult<CatalogApplyStats> apply_catalog_payload(db::Connection& c, const CatalogPayload& payload);

// One row of "PRAGMA foreign_key_check" as a report line.
std::string format_foreign_key_violation(const std::string& table, std::optional<int64_t> rowid, int64_t fk_index,
                                         const std::string& parent);
// The report of the collected lines: DB_ERROR "FK_VIOLATION (n rows): ..." with at most 20.
CatalogApplyError foreign_key_report(const std::vector<std::string>& lines);

// A song the apply kept under the code's former id: merged into the row now holding the
// code once the catalogue is committed.
struct SongMove {
  std::string from;
  std::string to;
};

// After the commit: merges moved songs and retired ones that have a fingerprint twin, files
// the other retired songs still in use under the signed-in user, then re-elects principal
// files. Outside any transaction; each statement commits by itself.
Result<void> rehome_retired_canciones(db::Connection& c, const std::vector<SongMove>& moved,
                                      const std::vector<std::string>& retired);

}  // namespace marvolt::catalog_sync
