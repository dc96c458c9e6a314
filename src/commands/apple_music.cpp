/*
 * Links the front end's Apple Music commands to the routines that do the work. A command typically
 * checks its input or the user, obtains a token or client, fetches from Apple Music and passes the
 * result on; an error at one step ends it there. Playlists come from two sources, the user's
 * library, which needs the user's token, and a public address, which is read without loading one.
 * Imports go to two targets, a session or a song set, and private helpers do the last step shared
 * by both sources.
 */
#include "commands/apple_music.hpp"

#include "apple_music/imports.hpp"
#include "apple_music/links.hpp"
#include "apple_music/playlist_reads.hpp"
#include "apple_music/user_token.hpp"
#include "commands/acting_user.hpp"
#include "session/authed_requests.hpp"
#include "core/digest.hpp"
#include "dispatch/command_table.hpp"
#include "security/keychain.hpp"

namespace marvolt::commands {

namespace {

// A library client: the user's Apple Music token first, so that without one nothing is sent.
Result<http::AppleMusicClient> library_client(shell::AppHandle& app, db::DbPool& pool) {
  // Held in a local for the whole function, because the client builder receives only a view of it
  // and the text must outlive that call.
  const SecretString user_token = MV_TRY(apple_music::load_apple_music_user_token(pool));
  return http::build_apple_music_client(app, pool, user_token.view());
}

}  // namespace

Result<http::DeveloperTokenResponse> streaming_fetch_developer_token(shell::AppHandle& app, db::DbPool& pool) {
  // A failed fetch returns here, so a token stored earlier is left as it was.
  http::DeveloperTokenResponse fetched = MV_TRY(http::fetch_developer_token(app, pool));
  // Only the token text goes to the store; the caller gets the whole response.
  http::store_developer_token(fetched.token);
  return fetched;
}

// Three steps whose order matters: find out that someone is signed in, bring their token up to
// date, then post with it.
Result<AppleMusicAuthTicketResponse> streaming_fetch_apple_music_auth_ticket(shell::AppHandle& app, db::DbPool& pool) {
  {
    // The inner block destroys this copy of the token before the refresh, after which it could be
    // out of date. A keychain failure is returned as its own error and is not reported as being
    // signed out.
    const auto stored = MV_TRY(security::get_access_token());
    // Both a missing entry and an empty one count as signed out.
    if (!stored || stored->empty())
      return fail(AppError::unauthorized("Must be logged in to request an Apple Music auth ticket"));
  }
  MV_TRYV(session::ensure_fresh_token(pool));
  // The endpoint needs no input, so the body is an empty JSON object; the reply is decoded into
  // the ticket record.
  return session::authed_post_bytes<AppleMusicAuthTicketResponse>(app, pool, APPLE_MUSIC_AUTH_TICKET_PATH, "{}");
}

Result<apple_music::LibraryPlaylistList> streaming_list_apple_music_library_playlists(shell::AppHandle& app,
                                                                                      db::DbPool& pool,
                                                                                      std::optional<std::string> cursor) {
  // The path is built only for its check and then dropped; the cursor itself goes to the listing
  // call below. It has to come before the client is made, as that step loads the user's token.
  MV_TRY(apple_music::library_playlists_path(cursor));  // a foreign cursor sends nothing at all
  const auto client = MV_TRY(library_client(app, pool));
  return apple_music::list_library_playlists(client, cursor);
}

// Reads the playlist through a client with the user's token, then builds the preview with the
// database pool. The "Library" text marks the source, as "Catalog" does in the next command.
Result<apple_music::PlaylistPreview> streaming_preview_apple_library_playlist(shell::AppHandle& app, db::DbPool& pool,
                                                                              std::string playlist_id) {
  const auto client = MV_TRY(library_client(app, pool));
  const auto playlist = MV_TRY(apple_music::fetch_library_playlist_tracks(client, playlist_id));
  return apple_music::build_playlist_preview(pool, playlist, "Library");
}

// Takes catalog addresses only. Text that does not parse and a library address are told apart, so
// the caller learns when the other preview is the right one; both are refused before a client is
// built.
Result<apple_music::PlaylistPreview> streaming_preview_apple_playlist_import(shell::AppHandle& app, db::DbPool& pool,
                                                                             std::string playlist_url) {
  const auto ref = apple_music::parse_apple_playlist_url(playlist_url);
  if (!ref) return fail(AppError::validation("Invalid Apple Music playlist URL"));
  if (ref->is_library)
    return fail(AppError::validation("Apple Music library playlists require the library preview flow"));
  // nullopt means no user token, so this preview also works for a user who has not linked Apple
  // Music.
  const auto client = MV_TRY(http::build_apple_music_client(app, pool, std::nullopt));
  // The storefront comes from the address itself, since a catalog playlist is looked up within one
  // storefront.
  const auto playlist = MV_TRY(apple_music::fetch_catalog_playlist_tracks(client, ref->storefront, ref->playlist_id));
  return apple_music::build_playlist_preview(pool, playlist, "Catalog");
}

// Checks run from the input to the user to the set, and the write comes last, so a refused call
// adds nothing. A missing duration is reported before a missing sign-in.
Result<AddStreamingTrackResult> streaming_add_streaming_track(db::DbPool& pool, std::string elenco_id,
                                                              apple_music::StreamingTrackInput input) {
  auto conn = MV_TRY(pool.get());
  // Only a proposed id: the answer takes its id from the write's result, because the song may
  // already be known under another one.
  const std::string new_id = new_uuid_v4();
  if (!input.duration_secs) return fail(AppError::validation("Streaming track missing duration"));
  const std::string me = MV_TRY(require_signed_in_user());
  // Tested on the same connection that does the write. The user must own the set, and it must be a
  // personal one.
  MV_TRYV(apple_music::require_own_personal_elenco(*conn, elenco_id, me));
  auto added = MV_TRY(apple_music::add_streaming_track_to_elenco(*conn, elenco_id, std::move(input), new_id));
  // Filled by position: created becomes was_new, false when an existing song was used.
  return AddStreamingTrackResult{std::move(added.cancion_id), added.created};
}

// Takes no app handle and loads no Apple Music token, so a session can be previewed before the
// account is linked.
Result<apple_music::AppleExportPreview> streaming_preview_export_sesion_to_apple_music(db::DbPool& pool,
                                                                                     std::string sesion_id) {
  MV_TRY(require_sesion_reader(pool, sesion_id));
  return apple_music::preview_export_sesion(pool, sesion_id);
}

Result<apple_music::AppleExportResult> streaming_export_sesion_to_apple_music(shell::AppHandle& app, db::DbPool& pool,
                                                                              std::string sesion_id, std::string title,
                                                                              std::string description) {
  // Only the check matters, so its value is dropped. It comes before the token is loaded and
  // before the export starts.
  MV_TRY(require_sesion_reader(pool, sesion_id));
  const auto client = MV_TRY(library_client(app, pool));
  return apple_music::export_sesion_to_apple_music(pool, app, client, sesion_id, title, description);
}

namespace {

// Last step of both session imports. The caller supplies the reason to record for tracks that
// cannot be imported, as it depends on where the playlist came from.
Result<json> import_as_sesion(shell::AppHandle& app, db::DbPool& pool, const apple_music::AppleMusicPlaylist& playlist,
                              apple_music::SesionImportRequest request,
                              streaming::UnimportableReason::Kind reason) {
  const auto outcome = MV_TRY(apple_music::import_playlist_as_sesion(app, pool, playlist, request, reason));
  return apple_music::apple_import_outcome_json(outcome);
}

// The signed-in user, when the set is theirs to pour songs into.
Result<std::string> elenco_owner(db::DbPool& pool, const std::string& elenco_id) {
  // The user is checked before a connection is taken from the pool, so a signed-out call does not
  // occupy one. The connection is a local and is released on return, before the caller starts its
  // slow playlist fetch.
  std::string me = MV_TRY(require_signed_in_user());
  auto conn = MV_TRY(pool.get());
  MV_TRYV(apple_music::require_own_personal_elenco(*conn, elenco_id, me));
  return me;
}

// Last step of both set imports. It does not check ownership itself, so me must come from
// elenco_owner for this same elenco_id.
Result<json> import_to_elenco(shell::AppHandle& app, db::DbPool& pool, const apple_music::AppleMusicPlaylist& playlist,
                              const std::string& elenco_id, const std::string& me,
                              const std::optional<std::vector<int32_t>>& selected, bool library) {
  const auto outcome =
      MV_TRY(apple_music::import_playlist_to_elenco(app, pool, playlist, elenco_id, me, selected, library));
  return apple_music::apple_import_outcome_json(outcome);
}

}  // namespace

Result<json> streaming_import_apple_library_playlist_as_sesion(shell::AppHandle& app, db::DbPool& pool,
                                                               std::string playlist_id, std::string usuario_id,
                                                               std::string sesion_title,
                                                               std::optional<std::string> sesion_description,
                                                               bool /*download_covers*/,
                                                               std::optional<std::vector<int32_t>> selected_positions) {
  // The id sent by the front end is only a claim; from here on the value returned by the check is
  // used, not usuario_id.
  std::string me = MV_TRY(require_acting_user(usuario_id));
  // Loaded directly and not through library_client, because the fetch below takes the token and
  // not a client.
  const SecretString user_token = MV_TRY(apple_music::load_apple_music_user_token(pool));
  const auto playlist = MV_TRY(apple_music::fetch_library_apple_playlist(app, pool, user_token, playlist_id));
  // The braces fill the request by position: user, title, description, selected positions. User
  // and title are both strings, so swapping them would still compile.
  return import_as_sesion(app, pool, playlist,
                          {std::move(me), std::move(sesion_title), std::move(sesion_description),
                           std::move(selected_positions)},
                          streaming::UnimportableReason::Kind::library_local_without_catalog);
}

// Differs from the library version in needing no user token and in the reason it gives: here a
// track fails for lack of a catalog id, there for being local to the library.
Result<json> streaming_import_apple_playlist_as_sesion(shell::AppHandle& app, db::DbPool& pool,
                                                       std::string playlist_url, std::string usuario_id,
                                                       std::string sesion_title,
                                                       std::optional<std::string> sesion_description,
                                                       bool /*download_covers*/,
                                                       std::optional<std::vector<int32_t>> selected_positions) {
  std::string me = MV_TRY(require_acting_user(usuario_id));
  const auto playlist = MV_TRY(apple_music::fetch_public_apple_playlist(app, pool, playlist_url));
  return import_as_sesion(app, pool, playlist,
                          {std::move(me), std::move(sesion_title), std::move(sesion_description),
                           std::move(selected_positions)},
                          streaming::UnimportableReason::Kind::no_catalog_id);
}

Result<json> streaming_import_apple_library_playlist_to_elenco(shell::AppHandle& app, db::DbPool& pool,
                                                               std::string playlist_id, std::string elenco_id,
                                                               bool /*download_covers*/,
                                                               std::optional<std::vector<int32_t>> selected_positions) {
  // Ownership is settled before the token is read or the playlist fetched, so a set that is not
  // the user's costs no request.
  const std::string me = MV_TRY(elenco_owner(pool, elenco_id));
  const SecretString user_token = MV_TRY(apple_music::load_apple_music_user_token(pool));
  const auto playlist = MV_TRY(apple_music::fetch_library_apple_playlist(app, pool, user_token, playlist_id));
  // The final true tells the import that the tracks come from the user's library.
  return import_to_elenco(app, pool, playlist, elenco_id, me, selected_positions, true);
}

Result<json> streaming_import_apple_playlist_to_elenco(shell::AppHandle& app, db::DbPool& pool,
                                                       std::string playlist_url, std::string elenco_id,
                                                       bool /*download_covers*/,
                                                       std::optional<std::vector<int32_t>> selected_positions) {
  const std::string me = MV_TRY(elenco_owner(pool, elenco_id));
  const auto playlist = MV_TRY(apple_music::fetch_public_apple_playlist(app, pool, playlist_url));
  // The final false marks a public playlist; with true, the tracks would be handled as library
  // ones.
  return import_to_elenco(app, pool, playlist, elenco_id, me, selected_positions, false);
}

// The name lists cover only what the front end sends. The app handle and the pool are not named,
// so a command that takes nothing else has no list. Order follows the function's parameters, and
// the names are camel case: playlist_id is playlistId.
void register_apple_music(dispatch::CommandTable& t) {
  t.family("marvolt_lib::commands::streaming")
      .async("streaming_fetch_developer_token", streaming_fetch_developer_token)
      .async("streaming_fetch_apple_music_auth_ticket", streaming_fetch_apple_music_auth_ticket)
      .async("streaming_list_apple_music_library_playlists", streaming_list_apple_music_library_playlists, {"cursor"})
      .async("streaming_preview_apple_library_playlist", streaming_preview_apple_library_playlist, {"playlistId"})
      .async("streaming_preview_apple_playlist_import", streaming_preview_apple_playlist_import, {"playlistUrl"})
      .async("streaming_add_streaming_track", streaming_add_streaming_track, {"elencoId", "input"})
      .async("streaming_preview_export_sesion_to_apple_music", streaming_preview_export_sesion_to_apple_music,
             {"sesionId"})
      .async("streaming_export_sesion_to_apple_music", streaming_export_sesion_to_apple_music,
             {"sesionId", "title", "description"})
      .async("streaming_import_apple_library_playlist_as_sesion", streaming_import_apple_library_playlist_as_sesion,
             {"playlistId", "usuarioId", "sesionTitle", "sesionDescription", "downloadCovers", "selectedPositions"})
      .async("streaming_import_apple_playlist_as_sesion", streaming_import_apple_playlist_as_sesion,
             {"playlistUrl", "usuarioId", "sesionTitle", "sesionDescription", "downloadCovers", "selectedPositions"})
      .async("streaming_import_apple_library_playlist_to_elenco", streaming_import_apple_library_playlist_to_elenco,
             {"playlistId", "elencoId", "downloadCovers", "selectedPositions"})
      .async("streaming_import_apple_playlist_to_elenco", streaming_import_apple_playlist_to_elenco,
             {"playlistUrl", "elencoId", "downloadCovers", "selectedPositions"});
}

}  // namespace marvolt::commands
