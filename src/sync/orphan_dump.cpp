#include "sync/orphan_dump.hpp"

#include <algorithm>
#include <optional>
#include <system_error>

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/durable.hpp"
#include "core/fs_util.hpp"
#include "core/json_tree.hpp"
#include "core/text.hpp"
#include "db/connection.hpp"
#include "db/outbox.hpp"
#include "db/queries/sync_queue.hpp"
#include "log/log.hpp"

namespace marvolt::sync::orphan_dump {

namespace fs = std::filesystem;

namespace {

constexpr const char* kOrphanDumpLogTarget = "sync::orphan_dump";

// The entry's name when it names a dump; a regular file only (a link to one does not count).
bool is_dump_entry(const fs::directory_entry& entry) {
  const std::string name = entry.path().filename().string();
  if (!is_valid_utf8(name) || !is_dump_file_name(name)) return false;
  std::error_code ec;
  const fs::file_status st = entry.symlink_status(ec);
  return !ec && fs::is_regular_file(st);
}

// Whether the file's name is that of a dump of `user_id`: "unsynced_", the id, "_", the
// seconds, ".json". A file that says it holds someone else's rows than its name does is not
// taken at its word.
bool named_for_user(std::string_view name, std::string_view user_id) {
  if (!is_dump_file_name(name)) return false;
  std::string_view middle = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  if (!middle.starts_with(user_id) || middle.size() <= user_id.size() + 1 || middle[user_id.size()] != '_')
    return false;
  const std::string_view secs = middle.substr(user_id.size() + 1);
  return std::all_of(secs.begin(), secs.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Why a row cannot go back into the outbox, if it cannot: the outbox takes only the syncable
// types (they become table names on the way to and from the server) and the three operations.
std::optional<std::string> unreplayable(const OrphanRow& r) {
  if (!db::is_syncable(r.entidad_tipo)) return fmt::format("entity type '{}' is not syncable", r.entidad_tipo);
  if (r.operacion != "crear" && r.operacion != "actualizar" && r.operacion != "eliminar")
    return fmt::format("unknown operation '{}'", r.operacion);
  return std::nullopt;
}

// All rows of one dump in one transaction: either every row is in the outbox or none.
Result<uint64_t> replay_rows(db::Connection& conn, const std::vector<OrphanRow>& rows) {
  db::Transaction tx = MV_TRY(db::Transaction::begin(conn, db::Transaction::Kind::Immediate));
  for (const OrphanRow& r : rows)
    MV_TRY(db::insert_replayed_queue_row(conn, r.id, r.entidad_tipo, r.entidad_id, r.operacion, r.datos, r.created_at));
  MV_TRYV(tx.commit());
  return rows.size();
}

}  // namespace

std::string dump_file_name(std::string_view user_id, int64_t unix_seconds) {
  return fmt::format("{}{}_{}{}", kPrefix, user_id, unix_seconds, kSuffix);
}

bool is_dump_file_name(std::string_view name) { return name.starts_with(kPrefix) && name.ends_with(kSuffix); }

bool is_dump_leftover(std::string_view name) {
  const auto target = durable::create_leftover_target(name);
  return target && is_dump_file_name(*target);
}

Result<OrphanDump> parse_orphan_dump(std::string_view text) {
  auto value = parse_json(text);
  if (!value) return fail(AppError::validation(std::move(value).error()));
  // The file holds objects only; the record codec's array form is not a dump.
  if (!value->is_object()) return fail(AppError::validation(codec::invalid_type(*value, "struct OrphanDump")));
  const auto rows = value->find("rows");
  if (rows != value->end() && rows->is_array())
    for (const json& row : *rows)
      if (!row.is_object()) return fail(AppError::validation(codec::invalid_type(row, "struct OrphanRow")));
  auto dump = codec::read<OrphanDump>(*value);
  if (!dump) return fail(AppError::validation(std::move(dump).error()));
  return std::move(*dump);
}

Result<uint64_t> replay_orphan_dumps(db::DbPool& pool, const fs::path& dir, std::string_view user_id) {
  std::error_code ec;
  (void)fs::status(dir, ec);
  if (ec || !fs::exists(dir, ec)) return 0;

  fs::directory_iterator it(dir, ec);
  if (ec) return fail(AppError::io(ec.message()));
  uint64_t count = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(AppError::io(ec.message()));
    if (!is_dump_entry(*it)) continue;
    const fs::path path = it->path();

    auto text = read_file(path);
    if (!text) {
      MV_WARN(kOrphanDumpLogTarget, fmt::format("orphan dump {} unreadable: {}", path.string(), text.error().message()));
      continue;
    }
    auto dump = parse_orphan_dump(*text);
    if (!dump) {
      MV_WARN(kOrphanDumpLogTarget, fmt::format("orphan dump {} unparseable: {}", path.string(), dump.error().message()));
      continue;
    }
    if (dump->schema_version != kSchemaVersion) {
      MV_WARN(kOrphanDumpLogTarget, fmt::format("orphan dump {} schema version mismatch (got {}, want {})", path.string(),
                                   dump->schema_version, kSchemaVersion));
      continue;
    }
    // Another user's rows wait for that user's own start-up.
    if (dump->user_id != user_id) continue;
    if (!named_for_user(path.filename().string(), dump->user_id)) {
      MV_WARN(kOrphanDumpLogTarget,
              fmt::format("orphan dump {} holds the rows of user {}, whom its name does not name", path.string(),
                          dump->user_id));
      continue;
    }
    const auto bad = std::find_if(dump->rows.begin(), dump->rows.end(),
                                  [](const OrphanRow& r) { return unreplayable(r).has_value(); });
    if (bad != dump->rows.end()) {
      MV_WARN(kOrphanDumpLogTarget,
              fmt::format("orphan dump {} holds a row that cannot be replayed: {}", path.string(), *unreplayable(*bad)));
      continue;
    }


    auto conn = pool.get();
    if (!conn) return fail(AppError::database(conn.error().message()));
    count += MV_TRY(replay_rows(**conn, dump->rows));

    std::error_code rec;
    if (!fs::remove(path, rec) || rec)
      MV_WARN(kOrphanDumpLogTarget, fmt::format("orphan dump {} replayed but couldn't delete file: {}", path.string(),
                                   rec ? rec.message() : std::string("file vanished")));
  }
  if (ec) return fail(AppError::io(ec.message()));
  return count;
}

uint64_t purge_stale_dumps(const fs::path& dir, std::chrono::system_clock::time_point now) {
  std::error_code ec;
  if (!fs::exists(dir, ec) || ec) return 0;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    MV_WARN(kOrphanDumpLogTarget, fmt::format("purge_stale_dumps: read_dir failed: {}", ec.message()));
    return 0;
  }
  uint64_t purged = 0;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (!is_dump_entry(*it)) continue;
    const fs::path path = it->path();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    const auto mtime = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                        std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (mtime > now) continue;
    const std::chrono::duration<double> age = now - mtime;
    if (age <= kTimeToLive) continue;
    std::error_code rec;
    if (fs::remove(path, rec) && !rec) {
      ++purged;
      MV_INFO(kOrphanDumpLogTarget, fmt::format("purged stale orphan dump (age {}s): {}", age.count(), path.string()));
    } else {
      MV_WARN(kOrphanDumpLogTarget, fmt::format("purge_stale_dumps: remove {} failed: {}", path.string(),
                                   rec ? rec.message() : std::string("file vanished")));
    }
  }
  return purged;
}

}  // namespace marvolt::sync::orphan_dump
