// The song pool's commands: adding a song, resolving a list of songs against the server, and
// sending a file's embedded cover as a song's cover.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/pool.hpp"
#include "song_pool/pool_add.hpp"
#include "shell/app_handle.hpp"

namespace marvolt::dispatch {
class CommandTable;
}

namespace marvolt::commands {

// The answer of `add_cancion_to_pool`: the outcome without its local path.
struct AddToPoolResult {
  std::string cancion_id;
  bool was_created = false;
  bool was_provisional = false;
  std::string match_step;
  bool uc_was_created = false;
  bool uc_was_resurrected = false;
};

Result<AddToPoolResult> add_cancion_to_pool(shell::AppHandle& app, db::DbPool& pool, song_pool::CancionPoolSource source,
                                            std::optional<std::string> file_path,
                                            std::optional<song_pool::StreamingInput> streaming,
                                            std::optional<std::string> session_id,
                                            std::optional<int32_t> session_position,
                                            std::optional<std::string> elenco_id);

struct ResolveBatchItem {
  song_pool::CancionPoolSource source = song_pool::CancionPoolSource::LocalFile;
  std::optional<std::string> client_provisional_id;
  std::optional<std::string> title;
  std::optional<std::string> artist;
  std::optional<double> duration_sec;
  std::optional<std::string> isrc;
  std::optional<std::string> mbid;
  std::optional<std::string> fingerprint;
  std::optional<std::string> spotify_uri;
  std::optional<std::string> apple_music_url;
};

struct ResolveBatchResult {
  std::string cancion_id;
  bool was_created = false;
  std::string match_step;
  std::optional<std::string> error;
  std::optional<std::string> code;
  std::optional<std::string> message;
};

struct ResolveBatchResponse {
  std::vector<ResolveBatchResult> results;
};

// One reply entry of the batch resolve, whatever its shape.
ResolveBatchResult map_batch_entry(const json& entry);
json resolve_batch_body(const std::vector<ResolveBatchItem>& items);

Result<ResolveBatchResponse> resolve_canciones_batch(std::vector<ResolveBatchItem> items);

void register_pool_commands(dispatch::CommandTable& t);

}  // namespace marvolt::commands

MV_RECORD(marvolt::commands::AddToPoolResult, cancion_id, was_created, was_provisional, match_step, uc_was_created,
          uc_was_resurrected);
MV_RECORD(marvolt::commands::ResolveBatchItem, source, client_provisional_id, title, artist, duration_sec, isrc, mbid,
          fingerprint, spotify_uri, apple_music_url);
MV_RECORD(marvolt::commands::ResolveBatchResult, cancion_id, was_created, match_step, error, code, message);
MV_RECORD(marvolt::commands::ResolveBatchResponse, results);
