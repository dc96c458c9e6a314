// The songs the sync engine keeps track of: provisional songs waiting for the server's
// resolver and their attempt counts, songs flagged for it after a rejection or a repair, and the
// user's own songs and dances not yet filed in the root song set.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "db/connection.hpp"
#include "db/row_reader.hpp"

namespace marvolt::db {

// A provisional song as the resolver is asked about it.
struct PendingSongRow {
  std::string id;
  std::optional<std::string> client_provisional_id;
  std::string titulo;
  std::optional<std::string> artist;
  std::optional<double> duracion_segundos;
  std::optional<std::string> isrc;
  std::optional<std::string> musicbrainz_recording_id;
  std::optional<std::string> fingerprint_chromaprint;
  std::optional<std::string> uri_spotify;
  std::optional<std::string> uri_apple_music;
  std::optional<std::string> path_relative;
  std::optional<int64_t> file_size_bytes;
  bool file_managed_by_app = false;
  int64_t reconciliation_attempts = 0;
};

// The live songs waiting for reconciliation, with their main artist and the user's file.
Result<std::vector<PendingSongRow>> query_pending_songs(Connection& c);

// One more failed attempt, with its text.
Result<void> record_reconciliation_failure(Connection& c, std::string_view cancion_id, std::string_view error);
Result<int64_t> reconciliation_attempts(Connection& c, std::string_view cancion_id);
// One more attempt skipped by the backoff.
Result<void> advance_reconciliation_backoff(Connection& c, std::string_view cancion_id);
// The song is its own canonical song: no longer waiting.
Result<void> promote_provisional_cancion(Connection& c, std::string_view cancion_id);
// Clears the attempt counts of the waiting songs; answers how many changed.
Result<int64_t> reset_reconciliation_attempts(Connection& c);

// Flags the local song with no catalog code for reconciliation, unless it is waiting or deleted;
// answers the number of rows changed.
Result<int64_t> flag_cancion_for_reconciliation(Connection& c, std::string_view cancion_id, std::string_view now);

// Flags every local song with no catalog code that the user's rows reference but the user's
// pool lacks; answers how many.
Result<int64_t> flag_orphan_canciones(Connection& c, std::string_view user_id, std::string_view now);

// The song's waiting mark, if the song is there.
Result<std::optional<int64_t>> cancion_pending_reconciliation(Connection& c, std::string_view cancion_id);

// The song's catalog code (none for a local song), if the song is there.
Result<std::optional<std::optional<std::string>>> cancion_code(Connection& c, std::string_view cancion_id);

// The user's live songs and own dances that the user's live root song set does not hold.
Result<std::vector<std::string>> canciones_missing_from_root(Connection& c, std::string_view user_id);
Result<std::vector<std::string>> danzas_missing_from_root(Connection& c, std::string_view user_id);

// Stores a pull watermark (or any setting) stamped with the engine's own clock.
Result<void> store_config_value_now(Connection& c, std::string_view key, std::string_view value);

}  // namespace marvolt::db

MV_ROW(marvolt::db::PendingSongRow, id, client_provisional_id, titulo, artist, duracion_segundos, isrc,
       musicbrainz_recording_id, fingerprint_chromaprint, uri_spotify, uri_apple_music, path_relative, file_size_bytes,
       file_managed_by_app, reconciliation_attempts);
