// The Apple Music commands of the front end: the tokens it needs, the user's library playlists
// and playlist previews, playlist imports as a session or into a song set, one streaming track
// into a song set, and the export of a session as a library playlist.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "apple_music/export.hpp"
#include "apple_music/previews.hpp"
#include "apple_music/song_writes.hpp"
#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/pool.hpp"
#include "apple_music/client.hpp"
#include "shell/app_handle.hpp"

namespace marvolt::dispatch {
// Only a reference to the table is used here, so the full dispatch header is not needed.
class CommandTable;
}

namespace marvolt::commands {

// A path without a host, to be joined to the server's address by the request routine. Being
// inline, it is one object across all files that include this header.
inline constexpr const char* APPLE_MUSIC_AUTH_TICKET_PATH = "/api/apple-music/auth-ticket";

// expires_at stays as the text received; nothing here parses it, so do not compare it as a time
// without converting it first.
struct AppleMusicAuthTicketResponse {
  std::string ticket;
  std::string expires_at;
};

// cancion_id is the song now in the set, which can be one that existed before; was_new tells the
// two cases apart.
struct AddStreamingTrackResult {
  std::string cancion_id;
  bool was_new = false;
};

// Always asks the server; the token it gets also goes into the client's cache.
Result<http::DeveloperTokenResponse> streaming_fetch_developer_token(shell::AppHandle& app, db::DbPool& pool);

// Fails as unauthorized when no access token is stored, and refreshes the session before it asks.
Result<AppleMusicAuthTicketResponse> streaming_fetch_apple_music_auth_ticket(shell::AppHandle& app, db::DbPool& pool);

// The cursor is optional and is checked before anything else, so one that does not belong to this
// listing is an error even for a user without a token.
Result<apple_music::LibraryPlaylistList> streaming_list_apple_music_library_playlists(shell::AppHandle& app,
                                                                                      db::DbPool& pool,
                                                                                      std::optional<std::string> cursor);
// Needs the user's Apple Music token, unlike the preview by address that follows.
Result<apple_music::PlaylistPreview> streaming_preview_apple_library_playlist(shell::AppHandle& app, db::DbPool& pool,
                                                                              std::string playlist_id);
// Answers a validation error for a library address; those playlists go through the preview above,
// by id.
Result<apple_music::PlaylistPreview> streaming_preview_apple_playlist_import(shell::AppHandle& app, db::DbPool& pool,
                                                                             std::string playlist_url);

// Works on the local database alone, which is why it takes no app handle. The input must have a
// duration, and the set must be the signed-in user's own personal one.
Result<AddStreamingTrackResult> streaming_add_streaming_track(db::DbPool& pool, std::string elenco_id,
                                                              apple_music::StreamingTrackInput input);

Result<apple_music::AppleExportPreview> streaming_preview_export_sesion_to_apple_music(db::DbPool& pool,
                                                                                     std::string sesion_id);
// Being allowed to read the session is what is checked here; the user's Apple Music token is
// needed as well, which the preview does without.
Result<apple_music::AppleExportResult> streaming_export_sesion_to_apple_music(shell::AppHandle& app, db::DbPool& pool,
                                                                              std::string sesion_id, std::string title,
                                                                              std::string description);

// The playlist imports answer the outcome's JSON.
Result<json> streaming_import_apple_library_playlist_as_sesion(shell::AppHandle& app, db::DbPool& pool,
                                                               std::string playlist_id, std::string usuario_id,
                                                               std::string sesion_title,
                                                               std::optional<std::string> sesion_description,
                                                               bool download_covers,
                                                               std::optional<std::vector<int32_t>> selected_positions);
// usuario_id has to pass the acting-user check, or the import stops before the playlist is
// fetched.
Result<json> streaming_import_apple_playlist_as_sesion(shell::AppHandle& app, db::DbPool& pool,
                                                       std::string playlist_url, std::string usuario_id,
                                                       std::string sesion_title,
                                                       std::optional<std::string> sesion_description,
                                                       bool download_covers,
                                                       std::optional<std::vector<int32_t>> selected_positions);
// Takes no user id: the owner is the signed-in user, checked against elenco_id. An absent
// selection and an empty list are different values, and each is passed on as given.
Result<json> streaming_import_apple_library_playlist_to_elenco(shell::AppHandle& app, db::DbPool& pool,
                                                               std::string playlist_id, std::string elenco_id,
                                                               bool download_covers,
                                                               std::optional<std::vector<int32_t>> selected_positions);
// Reads the playlist by its public address, so the user needs to be signed in and own the set but
// needs no Apple Music token.
Result<json> streaming_import_apple_playlist_to_elenco(shell::AppHandle& app, db::DbPool& pool,
                                                       std::string playlist_url, std::string elenco_id,
                                                       bool download_covers,
                                                       std::optional<std::vector<int32_t>> selected_positions);

void register_apple_music(dispatch::CommandTable& t);

}  // namespace marvolt::commands

// Keeps the names as they are, so the key is expires_at in snake case. Switching to the camel form
// would look for expiresAt in the server's reply.
MV_RECORD(marvolt::commands::AppleMusicAuthTicketResponse, ticket, expires_at);
// Written for the front end, so the keys are cancionId and wasNew.
MV_RECORD_CAMEL(marvolt::commands::AddStreamingTrackResult, cancion_id, was_new);
