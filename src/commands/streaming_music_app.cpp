/*
 * Turns the front end's playlist commands into calls on a library-file source. The two imports and
 * the preview first require a signed-in user, then check the playlist id, and only then ask for
 * the configured source, so a refused call ends before the library is touched. The imports also
 * gather the pool core's services and a progress callback and hand them to the streaming functions
 * together with the source and the user. Listing playlists and checking availability need no user.
 */
#include <filesystem>

#include <unistd.h>

#include "audio/essentia_queue.hpp"
#include "commands/acting_user.hpp"
#include "commands/streaming.hpp"
#include "dispatch/command_table.hpp"
#include "streaming/music_app_import.hpp"
#include "streaming/music_app_preview.hpp"
#include "streaming/music_app_source.hpp"

namespace marvolt::commands {

namespace {

constexpr const char* kImportRequiresSession = "import requires session";

// The pool core's services for an import: its events go out through the command's handle;
// background work reports through the program's published handle, which outlives the command.
song_pool::PoolServices import_services(shell::AppHandle& app, db::DbPool& pool) {
  // Stays null unless the published handle is the very app that runs this command, so background
  // work never reports through a different application object.
  std::shared_ptr<shell::AppHandle> background;
  if (const auto* h = shell::APP_HANDLE.get(); h && h->get() == &app) background = *h;
  // The app is wrapped in a shared_ptr built on an empty owner: it points at the app but neither
  // counts nor deletes it. It is valid only as long as the command's own reference, which is why
  // background work gets a separate handle.
  song_pool::PoolServices services{app.state().get<db::DbPool>(), app.state().get<audio::EssentiaQueue>(),
                              std::shared_ptr<shell::AppHandle>(std::shared_ptr<void>{}, &app), std::move(background)};
  // The import must write through the pool the command was given. If the app state holds pool A
  // but the command received pool B, or the state holds none, the services get a non-owning
  // pointer to B.
  if (!services.pool || services.pool.get() != &pool)
    services.pool = std::shared_ptr<db::DbPool>(std::shared_ptr<void>{}, &pool);
  return services;
}

streaming::ImportProgress progress_events(shell::AppHandle& app) {
  // The callback holds the app by reference, so it must not be kept beyond the command that made
  // it.
  return [&app](const json& payload) { app.emit("streaming-import-progress", payload); };
}

Result<streaming::ImportOutcome> import_music_app_playlist_as_sesion(shell::AppHandle& app, db::DbPool& pool,
                                                                     std::string playlist_id, std::string title,
                                                                     std::optional<std::string> description,
                                                                     bool am_connected) {
  const std::string user = MV_TRY(require_signed_in_user(kImportRequiresSession));
  MV_TRYV(platform::validate_persistent_id(playlist_id));
  auto source = MV_TRY(streaming::configured_music_app_source(pool));
  // The source and the services stay in locals until the import returns, so whatever it borrows
  // from them remains valid throughout the call.
  const song_pool::PoolServices services = import_services(app, pool);
  return streaming::import_music_app_playlist_as_sesion({*source, services, user, progress_events(app)}, playlist_id,
                                                        std::move(title), std::move(description), am_connected);
}

Result<streaming::ImportOutcome> import_music_app_playlist_to_elenco(shell::AppHandle& app, db::DbPool& pool,
                                                                     std::string playlist_id, std::string elenco_id,
                                                                     bool am_connected) {
  const std::string user = MV_TRY(require_signed_in_user(kImportRequiresSession));
  MV_TRYV(platform::validate_persistent_id(playlist_id));
  auto source = MV_TRY(streaming::configured_music_app_source(pool));
  const song_pool::PoolServices services = import_services(app, pool);
  return streaming::import_music_app_playlist_to_elenco({*source, services, user, progress_events(app)}, playlist_id,
                                                        elenco_id, am_connected);
}

Result<streaming::MusicAppPlaylistPreview> preview_music_app_playlist(db::DbPool& pool, std::string playlist_id,
                                                                      std::optional<std::string> elenco_id,
                                                                      bool am_connected) {
  const std::string user = MV_TRY(require_signed_in_user("Preview requires a logged-in session"));
  MV_TRYV(platform::validate_persistent_id(playlist_id));
  auto source = MV_TRY(streaming::configured_music_app_source(pool));
  return streaming::preview_music_app_playlist(*source, pool, user, playlist_id, elenco_id, am_connected);
}

// "available" when the configured library file can be read.
Result<std::string> music_app_is_available(db::DbPool& pool) {
  const auto path = streaming::music_app_library_path(pool);
  std::error_code ec;
  // The path is tested before it is dereferenced, and the error_code overload keeps a missing or
  // unreachable file from throwing. No configured path, a directory, or a file without read
  // permission all answer "not_installed", as a successful result and not as an error.
  const bool readable = path && std::filesystem::is_regular_file(*path, ec) && ::access(path->c_str(), R_OK) == 0;
  return std::string(readable ? "available" : "not_installed");
}

Result<std::vector<platform::MusicAppPlaylist>> list_music_app_playlists(db::DbPool& pool) {
  auto source = MV_TRY(streaming::configured_music_app_source(pool));
  return source->list_playlists();
}

// There is no automation permission to grant for a library file, so there is no page to open.
Result<void> open_system_settings_automation() { return {}; }

}  // namespace

void register_streaming_music_app(dispatch::CommandTable& t) {
  // The argument names stand in the order of each function's parameters after the app and the
  // pool, so reordering parameters means reordering names too.
  t.family("marvolt_lib::commands::streaming")
      .async("import_music_app_playlist_as_sesion", import_music_app_playlist_as_sesion,
             {"playlistId", "title", "description", "amConnected"})
      .async("import_music_app_playlist_to_elenco", import_music_app_playlist_to_elenco,
             {"playlistId", "elencoId", "amConnected"})
      .async("preview_music_app_playlist", preview_music_app_playlist, {"playlistId", "elencoId", "amConnected"})
      .async("music_app_is_available", music_app_is_available)
      .async("list_music_app_playlists", list_music_app_playlists)
      .sync("open_system_settings_automation", open_system_settings_automation);
}

}  // namespace marvolt::commands
