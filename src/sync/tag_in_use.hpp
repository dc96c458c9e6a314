// A tag is the user's while a session or collection holds it. A device deletes a tag once none
// of its own sessions and collections holds it any more, and sends that deletion; a session of
// another device that held the tag all along, or was tagged with it meanwhile, would then keep a
// link to a deleted tag on every device, which no list shows and no command takes off. So a
// pulled deletion of a tag that a live session or collection here still holds, and a pulled live
// link to a tag held deleted here, make the tag live again, and the revival is sent as the tag's
// latest change.
#pragma once

#include "core/error.hpp"
#include "db/connection.hpp"
#include "sync/wire.hpp"

namespace marvolt::sync {

// After the server's copy was written here.
Result<void> keep_linked_tag_live(db::Connection& conn, const PullEntity& applied);

}  // namespace marvolt::sync
