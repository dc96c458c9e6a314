// The Music app library file the user chose ("music_app_library_path" of the device's local
// settings) as the playlist source of the Music app commands.
#pragma once

#include <filesystem>
#include <memory>

#include "core/error.hpp"
#include "db/pool.hpp"
#include "platform/music_app_library.hpp"

namespace marvolt::streaming {

inline constexpr const char* MUSIC_APP_LIBRARY_PATH_KEY = "music_app_library_path";

// The configured path; Audio "music_app_script: …" when it is not set or not absolute.
Result<std::filesystem::path> music_app_library_path(db::DbPool& pool);

// Makes every later read take this file instead of the configured one, for the rest of the
// process (the development fixture of the Music app import).
void override_music_app_library_path(std::filesystem::path path);

// The source over the configured file.
Result<std::unique_ptr<platform::MusicAppPlaylistSource>> configured_music_app_source(db::DbPool& pool);

}  // namespace marvolt::streaming
