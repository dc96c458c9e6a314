// A class session as a playlist of the user's Apple Music library. Songs with a stored
// "apple:track:{id}" link go in as they are; songs without one are searched in the catalogue by
// ISRC, at most five searches at a time, and every id found is stored on the song; the rest are
// listed as left out. The playlist is created with one request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/pool.hpp"
#include "apple_music/client.hpp"
#include "shell/app_handle.hpp"
#include "streaming/import_outcome.hpp"

namespace marvolt::apple_music {

inline constexpr const char* STOREFRONT_KEY = "apple_music_storefront";
inline constexpr size_t kExportSearchSlots = 5;
inline constexpr size_t kDescriptionCap = 255;

struct AppleExportResult {
  std::string playlist_id;
  uint32_t included = 0;
  uint32_t enriched = 0;
  std::vector<streaming::UnimportableTrack> excluded;  // "no_isrc", then "isrc_no_match_in_apple_music"
};

struct AppleExportPreview {
  std::string sesion_id;
  std::string sesion_title;
  uint32_t count_with_apple_uri = 0;
  uint32_t count_resolvable_by_isrc = 0;
  uint32_t count_excluded_no_isrc = 0;
};

// The catalogue id of a stored link "apple:track:{id}" (trimmed); none for any other form.
std::optional<std::string> apple_track_id(const std::optional<std::string>& link);

// The description as sent: up to 255 characters unchanged, else the first 254 and "…".
std::string cap_description(std::string_view description);

// The cached storefront, else the user's from Apple (cached), else "us". Only a 401 and a
// failing read of the cache are errors.
Result<std::string> resolve_apple_storefront(db::DbPool& pool, const http::AppleMusicClient& client);

// The catalogue id of the storefront's song with that ISRC; none when there is none or the
// search failed for any reason but a 401 (Unauthorized "apple_music").
Result<std::optional<std::string>> search_isrc_for_export(const http::AppleMusicClient& client,
                                                          std::string_view storefront, std::string_view isrc);

// Counts from the local store only: no request.
Result<AppleExportPreview> preview_export_sesion(db::DbPool& pool, std::string_view sesion_id);

Result<AppleExportResult> export_sesion_to_apple_music(db::DbPool& pool, shell::AppHandle& app,
                                                       const http::AppleMusicClient& client,
                                                       std::string_view sesion_id, std::string_view name,
                                                       std::string_view description);

}  // namespace marvolt::apple_music

MV_RECORD(marvolt::apple_music::AppleExportResult, playlist_id, included, enriched, excluded);
MV_RECORD(marvolt::apple_music::AppleExportPreview, sesion_id, sesion_title, count_with_apple_uri,
          count_resolvable_by_isrc, count_excluded_no_isrc);
