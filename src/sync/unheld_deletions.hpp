// A pulled deletion of a row this device never held waits only for what can still come.
//
// Some tables keep a deleted record of a row never held here (row_by_id: students, groups and
// courses, sessions, collections, song sets), so that rows arriving under it later find it
// deleted. When such a record cannot be written (its parent is not here: a subcollection's
// deletion recorded before its collection's, a course's before its group's) the deletion is set
// aside to wait for what it lacks, which may come later in the same pull or in a later page of
// its parent's type. It may also never come: the parent's own deletion carried its flags alone,
// as older versions sent it, and was not kept either. Waiting for it would fail at every sync
// for good; and a device need not keep the deletion of a row it never held. So once the pull
// has brought whole every type the row's table names, a deletion that still cannot be written
// is dropped.
//
// While one of those types has more rows to send (or its bucket failed) the deletion stays set
// aside, holding nothing but its own record (no watermark, no connection beyond the pull's),
// and the status names it; the first pull that brings those types whole ends the wait.
#pragma once

#include <functional>
#include <set>
#include <string>

#include "core/error.hpp"
#include "db/connection.hpp"
#include "sync/wire.hpp"

namespace marvolt::sync {

// Whether the deletion, whose row could not be written after this pull's buckets, stops waiting:
// a deletion of a row not held here, none of whose table's parent types is in `unfinished` (the
// types the server has not sent whole in this pull).
Result<bool> stops_waiting(db::Connection& conn, const PullEntity& e,
                           const std::set<std::string, std::less<>>& unfinished);

}  // namespace marvolt::sync
