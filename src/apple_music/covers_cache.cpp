/*
 * Prepares a picture for later upload as a session cover: checks its bytes, writes it to the
 * private cache folder and queues its path. The queue receives the path and not the picture, so
 * the file has to be written first and stay in place until it is sent.
 */
#include "apple_music/covers_cache.hpp"

#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "build_config.hpp"
#include "core/fs_util.hpp"
#include "core/image_kind.hpp"
#include "core/time.hpp"
#include "db/queries/sesion_portada_pendiente.hpp"

namespace marvolt::apple_music {

namespace fs = std::filesystem;

namespace {

Result<fs::path> user_cache_root() {
  // An unset, empty or relative value is passed over, so a cache folder never depends on the
  // working directory.
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg == '/') return fs::path(xdg);
  if (const char* home = std::getenv("HOME"); home && *home == '/') return fs::path(home) / ".cache";
  return fail(AppError::io("cache dir: no home directory"));
}

}  // namespace

Result<fs::path> covers_cache_dir() {
  const fs::path dir = MV_TRY(user_cache_root()) / build::APP_IDENTIFIER / "music-import-covers";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(AppError::io(fmt::format("cache dir: {}", ec.message())));
  // Set on every call, which also narrows a folder that already existed with a wider mode; the
  // parent folders keep theirs.
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) return fail(AppError::io(fmt::format("cache dir: {}", ec.message())));
  return dir;
}

Result<fs::path> write_cover_file(const fs::path& dir, std::string_view sesion_id, std::string_view bytes) {
  // The id becomes part of a path, so a separator in it, as in "../a", could place the file
  // outside `dir`.
  if (sesion_id.empty() || sesion_id.find_first_of("/\\") != std::string_view::npos || sesion_id == "." ||
      sesion_id == "..")
    return fail(AppError::validation(fmt::format("Invalid session id for a cover file: {}", sesion_id)));
  const fs::path file = dir / fmt::format("{}.img", sesion_id);
  if (auto written = write_file_atomically(file, bytes, 0600, MissingFolders::refuse); !written)
    return fail(AppError::io(fmt::format("cover file: {}", written.error().message())));
  return file;
}

Result<void> queue_session_cover(db::Connection& c, std::string_view sesion_id, const fs::path& file) {
  return db::queue_sesion_portada(c, sesion_id, file.string(), utc_now_iso());
}

Result<std::string_view> check_cover_bytes(std::string_view bytes) {
  // Exactly MAX_PHOTO_BYTES still passes; the size is checked before the format.
  if (bytes.size() > MAX_PHOTO_BYTES)
    return fail(
        AppError::validation(fmt::format("Photo file is too large (max {} bytes)", MAX_PHOTO_BYTES)));
  return detect_image_extension(bytes);
}

}  // namespace marvolt::apple_music
