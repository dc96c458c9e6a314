// Rows that live and die with a parent row: a pulled deletion of the parent takes them along, a
// live child pulled under a parent this device holds deleted follows it, and one written after
// that deletion waits while the parent may still end live.
#pragma once

#include <optional>
#include <set>
#include <string>

#include "core/error.hpp"
#include "db/connection.hpp"
#include "sync/wire.hpp"

namespace marvolt::sync {

// Whether a live pulled row under a parent this device holds deleted must wait: while this
// device's deletion of the parent is not one the server holds (it waits to be sent, was refused,
// or was given up), and, for a row written after that deletion, while the parent's type has more
// rows on the server than this pull brought (`unfinished`), the parent may end live (a newer row
// of it on the server), and the row would otherwise go with a deletion that lost.
Result<bool> waits_for_parent(db::Connection& conn, const PullEntity& e, const std::set<std::string, std::less<>>& unfinished);

// The deletion a live pulled child takes when this device holds its parent deleted and the server
// holds that deletion, or none.
Result<std::optional<PullEntity>> deletion_following_parent(db::Connection& conn, const PullEntity& e);

// The children that go with a parent's deletion applied from the server.
Result<void> take_children_along(db::Connection& conn, const PullEntity& deleted);

}  // namespace marvolt::sync
