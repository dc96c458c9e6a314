// Apple Music playlists imported as a new class session or into one of the user's personal song
// sets. The whole selection is resolved against the server in one request; then each track is
// handled on its own, its failure a text in the outcome, and nothing is held across a request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "apple_music/records.hpp"
#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/pool.hpp"
#include "shell/app_handle.hpp"
#include "streaming/import_outcome.hpp"

namespace marvolt::apple_music {

using AppleImportOutcome = streaming::ImportOutcome;

// The Apple Music imports' own key order: the counts first, then the lists and the destination.
json apple_import_outcome_json(const AppleImportOutcome& outcome);

struct SesionImportRequest {
  std::string usuario_id;  // the signed-in user, checked by the caller
  std::string titulo;
  std::optional<std::string> descripcion;
  std::optional<std::vector<int32_t>> selected_positions;
};

// The playlist as a new session of the user; items from 1.
// `unimportable_reason` is what a track without local match and catalogue id is listed with.
Result<AppleImportOutcome> import_playlist_as_sesion(shell::AppHandle& app, db::DbPool& pool,
                                                     const AppleMusicPlaylist& playlist,
                                                     const SesionImportRequest& request,
                                                     streaming::UnimportableReason::Kind unimportable_reason);

// The playlist into the user's own personal set (checked by the caller). Library playlists
// (`library`) look their tracks without catalogue id up locally; public ones list them as
// unimportable.
Result<AppleImportOutcome> import_playlist_to_elenco(shell::AppHandle& app, db::DbPool& pool,
                                                     const AppleMusicPlaylist& playlist, const std::string& elenco_id,
                                                     const std::string& user_id,
                                                     const std::optional<std::vector<int32_t>>& selected_positions,
                                                     bool library);

}  // namespace marvolt::apple_music
