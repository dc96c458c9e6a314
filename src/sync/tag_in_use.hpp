// A tag stays live while a live session or collection holds it.
//
// A device deletes a tag once none of its own sessions and collections holds it any more; another
// device's session may hold it all the same: tagged there before the deletion reached the server,
// after it, or while the server refused that link. A link to a deleted tag is one that no list
// shows and no command can take off, so such a deletion does not stand where a link holds the
// tag that the deleting device could not have known:
// - the device that deleted the tag, pulling a live link it did not hold that names the tag, has
//   met such a link (it deletes no tag one of its own links holds, so the deletion was made
//   without it): the tag is made live again;
// - a pulled deletion of a tag that a link here holds whose creation the server has not taken
//   (waiting to be sent, or refused for a while) lands, and the tag is made live again at once.
// The revival is stamped above the deletion and sent as the tag's latest change, which every
// device then pulls. Only the device that deleted the tag knows which links it went without: any
// other device that pulls the deletion, and a link it did not hold, takes both as they come (the
// link may be one whose removal, made with the deletion, has not reached the server yet), and so
// does one that pulls the deletion of a tag held only by links the server holds: those links
// reach the deleting device, which decides. Should that device never sync again, the tag stays
// deleted under such a link.
#pragma once

#include <optional>
#include <string>

#include "core/error.hpp"
#include "db/connection.hpp"
#include "sync/wire.hpp"

namespace marvolt::sync {

// Read before the pulled row is applied: the tag a pulled live link of a session or collection
// names, when this device does not hold that link yet; none otherwise.
Result<std::optional<std::string>> tag_of_link_not_held(db::Connection& conn, const PullEntity& e);

// Once the pulled row is applied: makes the tag live again where a link holds it that its
// deletion was made without (`linked`: what tag_of_link_not_held answered for the row).
Result<void> keep_tag_in_use_live(db::Connection& conn, const PullEntity& e, const std::optional<std::string>& linked);

}  // namespace marvolt::sync
