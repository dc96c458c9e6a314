#include "sync/orphan_dump.hpp"

#include <system_error>

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/fs_util.hpp"
#include "core/json_tree.hpp"
#include "core/text.hpp"
#include "db/connection.hpp"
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
    if (!text) continue;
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
