#include "session/orphan_dump_writer.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fmt/format.h>

#include "config/paths.hpp"
#include "core/durable.hpp"
#include "core/time.hpp"
#include "db/queries/cola_pendiente.hpp"
#include "db/queries/sync_queue.hpp"

namespace marvolt::session {

namespace {

// The id becomes part of a file name: nothing in it may lead out of the data directory.
bool safe_in_file_name(std::string_view id) {
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
         id.find('\0') == std::string_view::npos;
}

// One attempt at the dump's file: 0 or the errno, and the step that failed.
struct DumpWrite {
  int error = 0;
  durable::CreateStep step = durable::CreateStep::temporary;
};

// The whole dump under a temporary name, synced, then given its name only where that name is
// free, and the folder synced: the replay never finds a cut dump under a dump's name.
DumpWrite create_dump_file(const std::filesystem::path& path, std::string_view bytes) {
  DumpWrite w;
  w.error = durable::create_file(path, bytes, 0600, &w.step);
  return w;
}

AppError dump_write_error(const DumpWrite& w) {
  const char* what = "write orphan dump";
  if (w.step == durable::CreateStep::temporary) what = "open orphan dump for write";
  else if (w.step == durable::CreateStep::sync || w.step == durable::CreateStep::folder_sync) what = "sync orphan dump";
  return AppError::io(fmt::format("{}: {}", what, std::strerror(w.error)));
}

}  // namespace

Result<std::string> serialize_orphan_dump(const OrphanDump& dump) {
  try {
    return codec::write(dump).dump(2);
  } catch (const std::exception& e) {
    return fail(AppError::io(fmt::format("serialize orphan dump: {}", e.what())));
  }
}

Result<void> write_orphan_dump(const std::filesystem::path& path, std::string_view bytes) {
  const DumpWrite w = create_dump_file(path, bytes);
  if (w.error != 0) return fail(dump_write_error(w));
  return {};
}

Result<std::optional<std::filesystem::path>> dump_unsynced_rows(db::Connection& conn,
                                                                const std::string& previous_user_id) {
  std::vector<OrphanRow> rows;
  std::vector<OrphanContextRow> context;
  {
    // A failed row that a newer change the server has taken supersedes is not the user's work
    // any more: put back, it would write its older values over the server's in the tables.
    MV_TRY(db::drop_superseded_failed_queue_rows(conn));
    auto waiting = MV_TRY(db::list_waiting_changes(conn));
    rows.reserve(waiting.size());
    for (db::WaitingChange& w : waiting)
      rows.push_back(OrphanRow{std::move(w.id), std::move(w.entidad_tipo), std::move(w.entidad_id),
                               std::move(w.operacion), std::move(w.datos), std::move(w.created_at)});
    if (rows.empty()) return std::optional<std::filesystem::path>();
    // The rows these changes refer to go with the wipe too (a payment's student synced long ago):
    // kept beside them, they let the replay write the changes back before the server is reached.
    context = MV_TRY(sync::orphan_dump::referred_rows(conn, rows, previous_user_id));
  }

  const auto* data_dir = config::APP_DATA_DIR.get();
  if (!data_dir)
    return fail(AppError::io("app_data_dir not initialized — login attempted before application setup completed"));
  if (!safe_in_file_name(previous_user_id))
    return fail(AppError::io(fmt::format("open orphan dump for write: unusable user id {}", previous_user_id)));
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return fail(AppError::io("system clock before Unix epoch: negative time"));
  int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();

  const OrphanDump dump{sync::orphan_dump::kSchemaVersion, previous_user_id, utc_now_iso(), std::move(rows),
                        std::move(context)};
  const std::string bytes = MV_TRY(serialize_orphan_dump(dump));
  // A dump never replaces an earlier one: a second switch away from the same user within one
  // second takes the next free second.
  for (;;) {
    const std::filesystem::path path = *data_dir / sync::orphan_dump::dump_file_name(previous_user_id, secs);
    const DumpWrite w = create_dump_file(path, bytes);
    if (w.error == 0) return std::optional<std::filesystem::path>(path);
    if (w.error != EEXIST || w.step != durable::CreateStep::name) return fail(dump_write_error(w));
    ++secs;
  }
}

}  // namespace marvolt::session
