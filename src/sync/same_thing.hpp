// Two rows of one thing under two ids: rows of a table with a unique key besides its id that
// two devices made before such ids were derived from the key. Every device settles them alike,
// whatever order the two rows and their changes arrive in: it holds the one written last, and
// what names the other by its id names that one.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "db/connection.hpp"
#include "sync/wire.hpp"

namespace marvolt::sync {

// The rows that stand for one thing of the user's, and the columns that say which: a unique key
// of the table besides its id, with the value a column must hold for the key to apply. Such rows
// take an id derived from those columns (db/queries/derived_ids.hpp), so that two devices make
// one thing under one id; rows made before carry random ids, and the server may hold two of
// them for one thing, one from each device.
struct UniqueBesidesId {
  std::string_view type;
  std::array<std::string_view, 3> columns;
  std::string_view only_when_column, only_when_value;
};

// The key of the type, or none.
const UniqueBesidesId* unique_besides_id(std::string_view type);

// Every type with such a key, for the test that holds the list against the schema.
std::vector<const UniqueBesidesId*> every_unique_besides_id();

enum class SameThing { NoneHeld, HeldIsNewer, HeldDropped };

// A link held here that named the dropped row, taken out until the pulled row is written.
struct LinkTakenOut {
  std::string_view type;
  std::string other;  // the link's other key
  bool waiting = false;  // its change had not been sent
};

// What the settle did with the row held for the same thing as a pulled row not held.
struct SettledHeld {
  SameThing outcome = SameThing::NoneHeld;
  std::string held_id;
  std::vector<LinkTakenOut> links;
  bool held_waiting = false;  // the dropped row's latest change had not been sent
};

// The row held for the same thing as a pulled row under another id: its id, and the time that
// orders the two (its deletion's, when it is deleted).
struct HeldSameThing {
  std::string id;
  std::string at;
};
Result<std::optional<HeldSameThing>> find_same_thing_held(db::Connection& conn, const PullEntity& e,
                                                          const UniqueBesidesId& unique);

// Settles the pulled row (not held under its id) with the row held for the same thing under
// another id: the older of the two is left out, or dropped with its waiting changes.
Result<SettledHeld> settle_same_thing_held(db::Connection& conn, const PullEntity& e, const HeldSameThing& held);

// Once the pulled row is written in the place of the held one it dropped: what named the held
// row names the pulled one.
Result<void> name_the_kept_row(db::Connection& conn, const PullEntity& e, const SettledHeld& settled);

// A pulled link that names a row this device did not keep of two of one thing, named as the row
// kept instead (none when it names none such).
Result<std::optional<PullEntity>> naming_the_kept_row(db::Connection& conn, const PullEntity& e);

// A pulled live link named as the row kept (`renamed`, from naming_the_kept_row) is one change,
// the pulled link's, at its time; this device's removal of the link under the kept name, made
// later, is the later word. Link rows hold no time of their own here, so the removal is told by
// the outbox's latest change of the link. Then the pulled link is not applied, and its removal
// under the pulled name is queued at the time of the removal here, so that every device that
// names it as the kept row takes it off as well. Answers whether it was left out so.
Result<bool> renamed_link_removed_later(db::Connection& conn, const PullEntity& pulled, const PullEntity& renamed);

}  // namespace marvolt::sync
