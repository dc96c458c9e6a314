// A change the device gives up leaves it with the server's row. An outbox row the server refused
// past the retry budget goes, and its entity is recorded as given up: its type's watermark moves
// back to before the version the device last held of the row, so that the next pull brings the
// server's row again and it replaces the device's own. Until then the device's row is not one the
// server holds: a deletion given up is no deletion rows under it follow (parent_rules), and the
// row shows as the device left it. The record ends when
//   - the server's row is applied here (pulled): the change given up and the row that replaces it
//     are recorded as a version conflict, so that the user learns the change did not take;
//   - a newer change of the device's own to the entity is answered by the server: what it holds
//     is then that change's outcome;
//   - the type's pull reaches its end without the row: the server holds none, the device keeps its
//     own row as it stands, and the change is recorded as a conflict with nothing applied.
// The row may come again only pages later; the record holds nothing meanwhile (no connection, no
// lock, no watermark: the pulls between go on as usual).
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "db/connection.hpp"
#include "db/queries/sync_queue.hpp"
#include "sync/wire.hpp"

namespace marvolt::sync {

// Drops the outbox row, records the change as given up and moves its type's watermark back, in
// one transaction.
Result<void> give_up_change(db::Connection& conn, const db::AgedOutRejection& row);

// Whether the device gave up its last change to the entity and the server's row has not settled
// it yet.
Result<bool> is_given_up(db::Connection& conn, std::string_view entity_type, std::string_view entity_id);

// The "type:id" keys of the changes given up.
Result<std::set<std::string>> given_up_keys(db::Connection& conn);

// After the server's row of the entity was applied here: the conflict is recorded and the record
// ends. Nothing when the entity was not given up.
Result<void> settle_given_up(db::Connection& conn, const PullEntity& applied);

// After the server answered a newer change of the device's own to the entity.
Result<void> forget_given_up(db::Connection& conn, std::string_view entity_type, std::string_view entity_id);

// After the type's last page (no more to come): the changes given up of the type whose row did
// not come and is not among `held_here` ("type:id" of the rows kept waiting or set aside) end,
// the server holding no row of theirs.
Result<void> settle_given_up_absent(db::Connection& conn, const PullBucketResponse& last_page,
                                    const std::set<std::string>& held_here);

}  // namespace marvolt::sync
