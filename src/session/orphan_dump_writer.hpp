// The orphan dump: the previous user's unpushed outbox rows, saved to
// "unsynced_<user>_<unix seconds>.json" in the data directory just before a user switch wipes
// the outbox, so the sync engine can put them back when that user signs in again.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "db/connection.hpp"
#include "sync/orphan_dump.hpp"

namespace marvolt::session {

using sync::orphan_dump::OrphanContextRow;
using sync::orphan_dump::OrphanDump;
using sync::orphan_dump::OrphanRow;

// Pretty JSON, two spaces per level, no final line break.
Result<std::string> serialize_orphan_dump(const OrphanDump& dump);
// Creates the file through durable::create_file (never over an existing one), mode 0600: every
// byte under a temporary name, synced, then the dump's name and the folder synced, so the name
// holds the whole dump or nothing.
Result<void> write_orphan_dump(const std::filesystem::path& path, std::string_view bytes);

// The path of the written dump, or none when no row was pending or in error. Beside the rows it
// keeps the user's rows they refer to (sync::orphan_dump::referred_rows). It reads on the
// caller's connection: the switch reads, dumps and wipes in one write transaction, so that no
// change committed between the dump and the wipe is lost.
Result<std::optional<std::filesystem::path>> dump_unsynced_rows(db::Connection& conn,
                                                                const std::string& previous_user_id);

}  // namespace marvolt::session

