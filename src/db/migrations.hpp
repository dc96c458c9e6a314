// Builds and upgrades the schema. The database's user version counts the scripts of the list
// that have been applied (0 for a new file, 81 when current). Each pending script runs with its
// user-version step in one transaction, so a script that fails leaves the previous version
// whole and the next start simply tries it again; the version is read again inside that
// transaction, so a script another connection has applied meanwhile is skipped, not repeated.
#pragma once

#include <string_view>

#include "core/error.hpp"
#include "db/connection.hpp"

namespace marvolt::db {

// Applies the scripts this database has not seen yet; answers how many ran now (0 when it was
// current). A database written by a newer build (a version above the list's length) runs
// nothing and opens as it is, with one WARN that names both versions.
Result<int> run_migrations(Connection& c);

// Makes sure the placeholder artist for songs without a known artist exists.
Result<void> seed_unknown_artist(Connection& c);

// The placeholder artist's fixed id.
inline constexpr std::string_view kUnknownArtistId = "00000000-0000-0000-0000-000000000001";

namespace detail {

// For tests: stop after the script at `up_to`, and append `extra_sql` to the script at
// `extra_at` (a way to make one script fail half-way).
struct MigrationRun {
  int up_to = 0;  // 0: the whole list
  int extra_at = 0;
  std::string_view extra_sql;
};

Result<int> run_migrations(Connection& c, const MigrationRun& run);

}  // namespace detail

}  // namespace marvolt::db
