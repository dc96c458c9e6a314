// A live session stays the user's to change: its author row goes with the session's deletion,
// and comes back whenever the session outlives that deletion.
//
// A session deleted on one device and written later on another (edited, an item added) ends live
// on the server, the later write winning, while the deletion took its author rows along: the
// device that deleted it holds none, and its deletion of the author row reaches the server and
// every device. Without that row every write to the session is refused as another user's. So a
// server copy of a session that makes the session live again here (a pulled row, or a push
// conflict's server copy) records the user's author row again, and a pulled deletion of the
// user's author row older than the live session held here does not stand: the row stays (or is
// made) and its creation is queued, at the session's last change, which is newer than the
// deletion, so that the server's row and every device follow. A session may also outlive a
// deletion that never took on the server (refused until the device gave it up) while the author
// row's deletion that went with it did: its creation is then queued a millisecond above that
// deletion, which is newer than the session's last change. Only the author row comes back: the
// items, tags and places the deletion took stay deleted, as the server holds them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "db/connection.hpp"
#include "sync/wire.hpp"

namespace marvolt::sync {

// When the server copy is a live session this device holds deleted, which it makes live again:
// the time of that deletion (empty when the row holds none); none otherwise.
Result<std::optional<std::string>> sesion_deletion_outlived(db::Connection& conn, const PullEntity& e);

// After such a copy was applied: records the author row of `user` (the user the sync acts for)
// when the session has none of theirs, and queues its creation above the deletion outlived, which
// took the author row along: the session may have outlived it only because the deletion never
// took on the server (refused and given up), its last change being older. Nothing without a user,
// or when the user's own row is not here (the author row names it).
Result<void> record_author_of_revived_sesion(db::Connection& conn, std::string_view sesion_id, std::string_view user,
                                             std::string_view deleted_at);

// A pulled deletion of `user`'s author row of a session held live here and changed after that
// deletion: the row is recorded again instead (true). False: the deletion is to be applied.
Result<bool> keeps_author_of_live_sesion(db::Connection& conn, const PullEntity& e, std::string_view user);

}  // namespace marvolt::sync
