// Dumps of outbox rows that a user switch would otherwise have wiped: "unsynced_{user}_{secs}.json"
// directly inside the application data directory. The sign-in code writes them; here they are
// read back into the outbox when their user signs in again, and deleted once 90 days old.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/connection.hpp"
#include "db/pool.hpp"

namespace marvolt::sync::orphan_dump {

inline constexpr uint32_t kSchemaVersion = 1;
inline constexpr std::string_view kPrefix = "unsynced_";
inline constexpr std::string_view kSuffix = ".json";
// 90 days, from the file's modification time.
inline constexpr std::chrono::seconds kTimeToLive{7'776'000};

// One dumped outbox row, its columns copied unchanged.
struct OrphanRow {
  std::string id;
  std::string entidad_tipo;
  std::string entidad_id;
  std::string operacion;
  std::string datos;
  std::string created_at;
};

// A row that a dumped change refers to and that the switch's wipe takes with it (the student and
// the group a payment names, the session an item belongs to, and on up), as its table held it:
// the row is on the server already, and is here so that the change can be written back into the
// tables before the server is reached again.
struct OrphanContextRow {
  std::string entidad_tipo;
  std::string entidad_id;
  std::string datos;  // the whole row, as the backfill records one
};

// `context` came after the first dumps: a dump without it reads, and a reader that predates it
// ignores it, as it ignores every key it does not know.
struct OrphanDump {
  uint32_t schema_version = kSchemaVersion;
  std::string user_id;
  std::string dumped_at;
  std::vector<OrphanRow> rows;
  std::vector<OrphanContextRow> context;
};

// "unsynced_{user}_{unix_seconds}.json".
std::string dump_file_name(std::string_view user_id, int64_t unix_seconds);

// Whether a directory entry's name makes it a dump (exact, case-sensitive prefix and suffix).
bool is_dump_file_name(std::string_view name);
// Whether the name is the temporary a dump is written under before it gets its name, as a run
// stopped in the middle of the write leaves it.
bool is_dump_leftover(std::string_view name);

// The dump in `text`: keys in any order, unknown keys ignored; a missing or repeated key, a
// value of the wrong type or anything but white space after the object is refused with the
// reader's text.
Result<OrphanDump> parse_orphan_dump(std::string_view text);

// The rows of the syncable tables that the dumped changes of `user_id` refer to by the schema's
// foreign keys, and the rows those refer to in turn, that are the user's own: a row whose owner
// column names the user, a session the user is an author of (with the user's author row), or a
// row without an owner of its own under one of the user's; never a row the dump holds a change
// of, never one twice, parents before children. The catalogue's rows and other users' rows stay
// out (the wipe keeps the former, and the latter are not the user's to give back).
Result<std::vector<OrphanContextRow>> referred_rows(db::Connection& conn, const std::vector<OrphanRow>& rows,
                                                    std::string_view user_id);

// Gives back the rows of every dump of `user_id` in `dir`, one transaction per file: each row
// waits in the outbox again (a row whose id is already there is kept as it is; one whose entity
// already waits is merged into it as the outbox merges a change), and each entity the user owns
// is written into the user's tables as the row was last left (parents first; a removal leaves
// it deleted; a local copy changed later stays), so the work is there at once, offline too. The
// rows the dump keeps beside the changes (`context`) are written first, the same way, and are
// not queued: the server has them. An entity that cannot be written here yet (its parent is only
// on the server, in a dump written before the context was kept) waits in the outbox alone. Each file is deleted once its transaction has committed; answers the number of
// rows replayed. Files of other users are left untouched; one that cannot be read, does not
// parse, has another format version, is named for another user than it holds, or holds a row
// the outbox does not take (or a kept row of no syncable table) is kept, with a warning naming it; a database failure stops the
// replay with that file still in place. Replaying a dump twice changes nothing more.
Result<uint64_t> replay_orphan_dumps(db::DbPool& pool, const std::filesystem::path& dir, std::string_view user_id);

// Deletes dumps of any user last modified more than kTimeToLive before `now`; answers the
// number deleted. Never fails.
uint64_t purge_stale_dumps(const std::filesystem::path& dir,
                           std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace marvolt::sync::orphan_dump

MV_RECORD(marvolt::sync::orphan_dump::OrphanRow, id, entidad_tipo, entidad_id, operacion, datos, created_at);
MV_RECORD(marvolt::sync::orphan_dump::OrphanContextRow, entidad_tipo, entidad_id, datos);
MV_RECORD(marvolt::sync::orphan_dump::OrphanDump, schema_version, user_id, dumped_at, rows, (context, kDefault));
