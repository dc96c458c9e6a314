// Reading an Apple Music playlist with all its tracks: one of the user's library (the client
// carries the user's token) or a public catalogue playlist, in pages of 100 by offset. There is
// no partial result: a failing page fails the read. Ids and storefronts go into the paths as
// one percent-encoded segment each.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "apple_music/records.hpp"
#include "core/error.hpp"
#include "db/pool.hpp"
#include "apple_music/client.hpp"
#include "shell/app_handle.hpp"

namespace marvolt::apple_music {

inline constexpr uint32_t kTracksPageSize = 100;

// NotFound "Apple Music library playlist not found: {}" when the answer holds no playlist.
Result<AppleMusicPlaylist> fetch_library_playlist_tracks(const http::AppleMusicClient& client,
                                                         std::string_view playlist_id);

// NotFound "Apple Music playlist not found: {}" when the answer holds no playlist.
Result<AppleMusicPlaylist> fetch_catalog_playlist_tracks(const http::AppleMusicClient& client,
                                                         std::string_view storefront, std::string_view playlist_id);

// A library playlist on a client built for this call with the user's token.
Result<AppleMusicPlaylist> fetch_library_apple_playlist(shell::AppHandle& app, db::DbPool& pool,
                                                        const SecretString& user_token, std::string_view playlist_id);

// A public playlist from its web link, on a client without user token. Validation "Invalid
// Apple Music playlist URL", or "Apple Music library playlists require the library import
// flow" for a library link.
Result<AppleMusicPlaylist> fetch_public_apple_playlist(shell::AppHandle& app, db::DbPool& pool,
                                                       std::string_view playlist_url);

// One library track from a library song; none when the song has no usable name.
std::optional<AppleMusicTrack> track_from_library_song(const LibrarySongResource& song);
// One catalogue track; none when the song has no usable name.
std::optional<AppleMusicTrack> track_from_catalog_song(const SongResource& song);

// "/v1/me/library/playlist-folders/{id}/children?limit={limit}".
std::string library_folder_children_path(std::string_view folder_id, uint32_t limit);

}  // namespace marvolt::apple_music
