// Server copies of the user's rows entering the local tables: the one applier that the pull and
// the push's version conflicts both go through. Each rule a pulled row follows has a file of its
// own: what its values become in the columns (pulled_value), rows by id (row_by_id) and link rows
// (link_rows), two rows of one thing (same_thing), one root song set per user (root_fold),
// parents and children (parent_rules), dances and song-artist links (pulled_danza,
// pulled_cancion_artista), session templates (pulled_plantilla), a live session's author row
// (session_author), a tag that a session or collection holds staying live (tag_in_use), the
// record of conflicts (version_conflicts), and the server's row taking the place of a change this
// device gave up (given_up).
#pragma once

#include <string_view>

#include "core/error.hpp"
#include "db/connection.hpp"
#include "sync/link_rows.hpp"
#include "sync/parent_rules.hpp"
#include "sync/pulled_danza.hpp"
#include "sync/pulled_value.hpp"
#include "sync/version_conflicts.hpp"
#include "sync/wire.hpp"

namespace marvolt::sync {

// Writes the server copy on the caller's connection (no transaction of its own); true when a
// row was written, false when it was skipped. `user` is the user the sync acts for, whose author
// row a session made live again keeps (session_author); none records no such row.
Result<bool> apply_pulled_entity(db::Connection& conn, const PullEntity& entity, ColumnCache& columns,
                                 std::string_view user = {});

}  // namespace marvolt::sync
