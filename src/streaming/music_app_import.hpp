// Music app playlist imports: as a new class session (importable tracks at positions 1, 2, …)
// or into a song set the user can edit. Each track goes through the pool's add core; a track
// that fails is listed in the outcome and the import goes on.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json_tree.hpp"
#include "platform/music_app_library.hpp"
#include "song_pool/pool_add.hpp"
#include "streaming/import_outcome.hpp"

namespace marvolt::streaming {

// Receives each "streaming-import-progress" payload.
using ImportProgress = std::function<void(const json&)>;

// {"current", "currentTitle", "total"}, in that key order.
json import_progress_payload(size_t current, const std::string& title, size_t total);

struct MusicAppImport {
  platform::MusicAppPlaylistSource& source;
  const song_pool::PoolServices& services;
  std::string usuario_id;
  ImportProgress progress;
};

// Validation "no_importable_tracks" (no session made) when no track can be imported.
Result<ImportOutcome> import_music_app_playlist_as_sesion(const MusicAppImport& ctx, std::string_view playlist_id,
                                                          std::string title, std::optional<std::string> description,
                                                          bool am_connected);

// The set is checked for editing before the library is read (another user's personal set is
// not found); its refusal writes nothing.
Result<ImportOutcome> import_music_app_playlist_to_elenco(const MusicAppImport& ctx, std::string_view playlist_id,
                                                          const std::string& elenco_id, bool am_connected);

}  // namespace marvolt::streaming
