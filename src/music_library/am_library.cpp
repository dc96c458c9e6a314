#include "music_library/am_library.hpp"

#include <cstdlib>
#include <fstream>

#include <fmt/format.h>

#include "build_config.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "db/queries/configuracion_local.hpp"
#include "external/external_client.hpp"

namespace marvolt::music_library {

namespace fs = std::filesystem;

bool apple_music_connected_on(db::Connection& conn) {
  auto token = db::get_config_value(conn, "apple_music_user_token");
  return token && *token && !is_blank(**token);
}

AppleMusicLink connect_apple_music(shell::AppHandle&, db::DbPool& pool) {
  AppleMusicLink link;
  if (auto conn = pool.get()) link.connected = apple_music_connected_on(**conn);
  return link;
}

std::optional<SessionAppleMatch> match_session(const AppleMusicLink&, const NamePath&, const std::vector<AlignTrack>&) {
  return std::nullopt;
}

Result<fs::path> import_covers_dir() {
  fs::path base;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg == '/')
    base = xdg;
  else if (const char* home = std::getenv("HOME"); home && *home)
    base = fs::path(home) / ".cache";
  else
    return fail(AppError::io("cache dir: home directory not found"));
  const fs::path dir = base / build::APP_IDENTIFIER / "music-import-covers";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(AppError::io(fmt::format("cache dir: {}", ec.message())));
  return dir;
}

bool download_cover(const std::string&, const fs::path&) { return false; }

Result<void> queue_import_cover(db::Connection& conn, std::string_view sesion_id, const fs::path& file) {
  MV_TRYV(db::execute(conn,
                      "INSERT INTO sesion_portada_pendiente (sesion_id, ruta_archivo, created_at) VALUES (?1, ?2, ?3) "
                      "ON CONFLICT(sesion_id) DO UPDATE SET ruta_archivo = excluded.ruta_archivo, intentos = 0, "
                      "ultimo_error = NULL",
                      sesion_id, file.string(), utc_now_iso()));
  return {};
}

}  // namespace marvolt::music_library
