// The background completion of a song made by the single-file import: what the file tells
// (tags, cover, loudness, tempo, energy, density, waveform), then who the recording is
// (AcoustID, else a MusicBrainz search on the tags) with its canonical title, artist, ISRC and
// a Cover Art Archive cover. Every failure is logged and swallowed; the end is announced by
// "import-enrichment-complete" with the song id whatever happened.
#pragma once

#include <memory>
#include <string>

#include "core/event_emitter.hpp"
#include "db/pool.hpp"
#include "external/rate_limiter.hpp"

namespace marvolt::import {

inline constexpr const char* IMPORT_ENRICHMENT_COMPLETE_EVENT = "import-enrichment-complete";
inline constexpr uint32_t kMinSearchScore = 85;
inline constexpr size_t kMaxCoverCandidates = 3;

struct ImportEnrichmentJob {
  std::shared_ptr<EventEmitter> app;  // may be none: no event
  std::shared_ptr<db::DbPool> pool;
  std::string cancion_id;
  std::string path;
  std::string fingerprint;
  std::string fingerprint_compressed;
  double duration_secs = 0;
};

// The steps, to their end; never fails.
void inline_enrichment(const ImportEnrichmentJob& job, external::ServiceLimiters& limiters);

// The steps, then the event.
void import_enrichment_task(const ImportEnrichmentJob& job, external::ServiceLimiters& limiters);

// Starts the task on the runtime and returns at once. The throttles outlive every task.
void spawn_import_enrichment(ImportEnrichmentJob job, external::ServiceLimiters& limiters);

}  // namespace marvolt::import
