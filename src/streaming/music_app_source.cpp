/*
 * Decides which Music library file is read and opens it as a playlist source. A path set for the
 * process wins over the stored setting, which is queried afresh on each call.
 */
#include "streaming/music_app_source.hpp"

#include <mutex>
#include <optional>

#include "core/text.hpp"
#include "db/queries/configuracion_local.hpp"

namespace marvolt::streaming {

namespace {
// Guards path_override; hold it for every read or write.
std::mutex override_mutex;
std::optional<std::filesystem::path> path_override;
}  // namespace

void override_music_app_library_path(std::filesystem::path path) {
  std::lock_guard lock(override_mutex);
  path_override = std::move(path);
}

Result<std::filesystem::path> music_app_library_path(db::DbPool& pool) {
  {
    std::lock_guard lock(override_mutex);
    // Returns a copy made under the lock, without the checks below that apply to the stored path.
    if (path_override) return *path_override;
  }
  std::optional<std::string> stored;
  {
    auto conn = MV_TRY(pool.get());
    stored = MV_TRY(db::get_config_value(*conn, MUSIC_APP_LIBRARY_PATH_KEY));
  }
  // A setting holding only blanks counts as not set.
  if (!stored || is_blank(*stored))
    return fail(AppError::audio("music_app_script: no Music library file is set (music_app_library_path)"));
  std::filesystem::path path(std::string(trim_unicode(*stored)));
  if (!path.is_absolute())
    return fail(AppError::audio("music_app_script: the Music library file path is not absolute"));
  return path;
}

Result<std::unique_ptr<platform::MusicAppPlaylistSource>> configured_music_app_source(db::DbPool& pool) {
  auto path = MV_TRY(music_app_library_path(pool));
  return std::unique_ptr<platform::MusicAppPlaylistSource>(std::make_unique<platform::MusicAppLibraryFile>(std::move(path)));
}

}  // namespace marvolt::streaming
