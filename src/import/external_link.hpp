// One batch pass over the personal songs that have a fingerprint and no MusicBrainz recording
// id yet: AcoustID, the MusicBrainz recording, Spotify and Apple Music by ISRC, a Cover Art
// Archive cover, and the fold of a song into an older streaming-only song of the same
// recording. No connection is held across a request to an outside service.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/event_emitter.hpp"
#include "core/json_codec.hpp"
#include "db/pool.hpp"
#include "db/queries/song_imports.hpp"
#include "external/rate_limiter.hpp"

namespace marvolt::import {

inline constexpr const char* EXTERNAL_LINK_PROGRESS_EVENT = "external-link-progress";

using db::LinkCandidate;

struct ExternalLinkResult {
  uint32_t total_processed = 0;
  uint32_t acoustid_matched = 0;
  uint32_t isrcs_found = 0;
  uint32_t spotify_linked = 0;
  uint32_t apple_music_linked = 0;
  uint32_t covers_fetched = 0;
  uint32_t streaming_merges = 0;
  uint32_t errors = 0;
  bool operator==(const ExternalLinkResult&) const = default;
};

struct ExternalLinkProgress {
  uint32_t processed = 0;
  uint32_t total = 0;
  std::string current_title;
};

// The pass on the given throttles (the command passes the process's).
Result<ExternalLinkResult> run_external_link_pass(EventEmitter& app, db::DbPool& pool,
                                                  external::ServiceLimiters& limiters);

// The command's pass, on the throttles the whole process shares.
Result<ExternalLinkResult> link_external_services(EventEmitter& app, db::DbPool& pool);

}  // namespace marvolt::import

MV_RECORD(marvolt::import::ExternalLinkResult, total_processed, acoustid_matched, isrcs_found, spotify_linked,
          apple_music_linked, covers_fetched, streaming_merges, errors);
MV_RECORD(marvolt::import::ExternalLinkProgress, processed, total, current_title);
