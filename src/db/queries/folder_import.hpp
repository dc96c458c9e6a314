// The rows the music-folder import reads and writes besides the file inserts of
// archivos_audio: counts, the relink of missing files, the songs waiting for enrichment, the
// artists found from tags and the import statistics. All of it is device-local bookkeeping:
// nothing here is recorded in the change outbox.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/connection.hpp"
#include "db/queries/artistas.hpp"
#include "db/row_reader.hpp"

namespace marvolt::db {

// Whether the song has at least one file with es_principal = 1, available or not.
Result<bool> count_principal_audio_files(Connection& c, std::string_view cancion_id);

// Deletes every row of archivo_no_asociado; answers how many went.
Result<uint32_t> clear_unmatched_files(Connection& c);

// Every cancion_fingerprint row, whatever its song's state.
Result<uint32_t> count_catalog_fingerprints(Connection& c);

// Every archivo_audio_local row.
Result<uint32_t> count_local_audio_files(Connection& c);

struct MissingLocalFile {
  std::string id;
  std::string cancion_id;
};
// The file rows marked unavailable, read in full.
Result<std::vector<MissingLocalFile>> list_missing_local_files(Connection& c);

// The id of the file row that holds the path, if any.
Result<std::optional<std::string>> local_file_holding_path(Connection& c, std::string_view ruta_local);

// Gives the row its new path and marks it available; its other columns stay.
Result<void> relink_local_file(Connection& c, std::string_view id, std::string_view ruta_local);

// A principal file of a live song of local origin that has neither waveform nor enrichment
// stamp.
struct UnenrichedFile {
  std::string cancion_id;
  std::string ruta_local;
  bool es_personal = false;
  std::string artista_id;  // the first principal artist by orden; "" when none
  std::optional<std::string> album;
  bool has_cover = false;
};
// In the order the database gives them; the first column that cannot be read ends the list
// with its error.
Result<std::vector<UnenrichedFile>> get_unenriched_files(Connection& c);

// Sets enrichment_attempted_at, whatever the song's state.
Result<void> mark_enrichment_attempted(Connection& c, std::string_view cancion_id, std::string_view now);

// The first live artist whose normalised name is the key.
Result<std::optional<ArtistaView>> find_artista_by_normalized_name(Connection& c, std::string_view key);

// Inserts the artist's ten columns (has_foto is not one: a new artist has no photo).
Result<void> insert_artista(Connection& c, const ArtistaView& a);

struct ImportStats {
  uint32_t total_files = 0;
  uint32_t matched_to_catalog = 0;
  uint32_t personal_songs = 0;
  uint32_t enriched = 0;
};
// Four counts, one query each; the first failure ends it.
Result<ImportStats> read_import_stats(Connection& c);

}  // namespace marvolt::db

MV_ROW(marvolt::db::MissingLocalFile, id, cancion_id);
MV_ROW(marvolt::db::UnenrichedFile, cancion_id, ruta_local, es_personal, artista_id, album, has_cover);
MV_RECORD(marvolt::db::ImportStats, total_files, matched_to_catalog, personal_songs, enriched);
