#include "session/orphan_dump_writer.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "config/paths.hpp"
#include "core/durable.hpp"
#include "core/time.hpp"
#include "db/queries/cola_pendiente.hpp"
#include "log/log.hpp"
#include "session/log_target.hpp"

namespace marvolt::session {

namespace {

std::string os_error(int err) { return std::strerror(err); }

// The id becomes part of a file name: nothing in it may lead out of the data directory.
bool safe_in_file_name(std::string_view id) {
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
         id.find('\0') == std::string_view::npos;
}

// Makes the new entry durable; the dump itself is already on disk, so a failure is only logged.
void sync_folder(const std::filesystem::path& dir) {
  if (auto synced = durable::sync_folder(dir); !synced)
    MV_WARN(kLogTarget, "orphan dump folder sync failed", log::text("error", synced.error().message()));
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
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(AppError::io(fmt::format("open orphan dump for write: {}", os_error(errno))));
  auto result = [&]() -> Result<void> {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(AppError::io(fmt::format("write orphan dump: {}", os_error(errno))));
      }
      done += static_cast<size_t>(n);
    }
    while (::fsync(fd) != 0) {
      if (errno != EINTR) return fail(AppError::io(fmt::format("sync orphan dump: {}", os_error(errno))));
    }
    return {};
  }();
  ::close(fd);
  if (!result) {
    // A partial dump would be replayed as if it were whole.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return result;
  }
  sync_folder(path.parent_path());
  return {};
}

Result<std::optional<std::filesystem::path>> dump_unsynced_rows(db::DbPool& pool, const std::string& previous_user_id) {
  std::vector<OrphanRow> rows;
  {
    auto conn = MV_TRY(pool.get());
    auto waiting = MV_TRY(db::list_waiting_changes(*conn));
    rows.reserve(waiting.size());
    for (db::WaitingChange& w : waiting)
      rows.push_back(OrphanRow{std::move(w.id), std::move(w.entidad_tipo), std::move(w.entidad_id),
                               std::move(w.operacion), std::move(w.datos), std::move(w.created_at)});
  }
  if (rows.empty()) return std::optional<std::filesystem::path>();

  const auto* data_dir = config::APP_DATA_DIR.get();
  if (!data_dir)
    return fail(AppError::io("app_data_dir not initialized — login attempted before application setup completed"));
  if (!safe_in_file_name(previous_user_id))
    return fail(AppError::io(fmt::format("open orphan dump for write: unusable user id {}", previous_user_id)));
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return fail(AppError::io("system clock before Unix epoch: negative time"));
  int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();

  const OrphanDump dump{sync::orphan_dump::kSchemaVersion, previous_user_id, utc_now_iso(), std::move(rows)};
  const std::string bytes = MV_TRY(serialize_orphan_dump(dump));
  // A dump never replaces an earlier one: a second switch away from the same user within one
  // second takes the next free second.
  for (;;) {
    const std::filesystem::path path = *data_dir / sync::orphan_dump::dump_file_name(previous_user_id, secs);
    auto written = write_orphan_dump(path, bytes);
    if (written) return std::optional<std::filesystem::path>(path);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) || ec) return fail(std::move(written).error());
    ++secs;
  }
}

}  // namespace marvolt::session
