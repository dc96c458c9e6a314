// One root song set per user: each device makes the user's root set ("Mis Elencos") and files
// the user's songs and dances into it before its first sync, so two computers that met only later
// hold two. They fold into the older (by creation time, then id) on every device, whatever order
// the roots and their links arrive in: it holds the songs and dances of both, and the other is
// deleted, as the start-up repair folds two roots held here (db::ensure_single_root_elencos).
#pragma once

#include <optional>

#include "core/error.hpp"
#include "db/connection.hpp"
#include "sync/pulled_value.hpp"
#include "sync/wire.hpp"

namespace marvolt::sync {

// A pulled song set; a live root of a user who holds another live root here folds with it. True
// when a row was written.
Result<bool> apply_elenco(db::Connection& conn, const PullEntity& e, ColumnCache& columns);

// A pulled live song or dance link of a root that this device folded into the user's live root,
// as the link of that root; none for any other row.
Result<std::optional<PullEntity>> link_into_kept_root(db::Connection& conn, const PullEntity& e);

}  // namespace marvolt::sync
