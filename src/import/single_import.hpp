// One audio file the user picks becomes a song of the local library: placed in the music
// folder (copied there when it lies elsewhere, never over another file), recognised by its
// fingerprint, and attached to the song it matches or made a new personal song, which the
// background enrichment then completes.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "db/connection.hpp"
#include "db/pool.hpp"
#include "external/rate_limiter.hpp"
#include "shell/app_handle.hpp"

namespace marvolt::import {

struct SingleImportServices {
  std::shared_ptr<db::DbPool> pool;
  std::shared_ptr<EventEmitter> app;  // the enrichment's event; none sends none
  external::ServiceLimiters* limiters = nullptr;  // the enrichment's; none starts no enrichment
};

// Where the import uses the file from, and whether the file is a copy that imports running now
// made (this one, or one beside it whose copy this one reuses).
struct PlacedFile {
  std::filesystem::path path;
  bool running_copy = false;
};

// The path the file is used from: its own inside the folder (every path lies inside an empty
// folder text), else a copy directly in the folder. A copy never replaces a file: an earlier
// copy with the same bytes is reused, an earlier copy that a row records whole but a power cut
// cut short is made whole again, another file of that name leaves the copy the next free
// "name (n).ext". The copy is whole on disk and in the folder before this answers. A running
// copy is held for the import until let_go_of_placed_file.
Result<PlacedFile> place_single_file(db::DbPool& pool, const std::string& file_path, const std::string& music_folder);

// Ends the import's hold on its file. A running copy that the last import holding it failed to
// store is removed, unless a file row records its path; a file that was in the folder before
// the import always stays.
void let_go_of_placed_file(db::DbPool& pool, const PlacedFile& placed, bool stored);

// Links the song into the set (INSERT OR IGNORE; an unknown set fails on its foreign key) and
// queues a new link of a 'personalizado' set.
Result<void> link_imported_song_to_set(db::Connection& c, std::string_view elenco_id, std::string_view cancion_id);

// A new personal song with the unknown artist, its file (of `size_bytes`, read beforehand: the
// folder is not asked here) and the set link, in one write transaction (the connection's own
// when one is open).
Result<std::string> create_imported_cancion(db::Connection& c, std::string_view fingerprint, double duration,
                                            const std::string& recorded_path, int64_t size_bytes,
                                            const std::optional<std::string>& elenco_id);

// The song id: of the file's known row, of the song it matched, or of the new song. Every write
// waits its turn for the database; a failed import leaves no copy of its own in the folder.
Result<std::string> import_audio_file(const SingleImportServices& services, const std::string& file_path,
                                      const std::string& music_folder, const std::optional<std::string>& elenco_id);

// The command.
Result<std::string> import_single_audio_file(shell::AppHandle& app, db::DbPool& pool, std::string file_path,
                                             std::optional<std::string> elenco_id, std::string music_folder);

}  // namespace marvolt::import
