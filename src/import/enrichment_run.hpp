// The enrichment of local songs: every live song of local origin whose principal file has not
// been enriched or attempted yet is completed from that file (analysis, loudness on its
// fingerprint row, tags, artist, cover) on a worker thread of its own, one file after another.
// Events: "enrichment-progress", "enrichment-complete".
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/queries/folder_import.hpp"

namespace marvolt::db {
class DbPool;
}
namespace marvolt {
class EventEmitter;
}

namespace marvolt::import {

struct EnrichmentStats {
  uint32_t total_processed = 0;
  uint32_t artists_created = 0;
  uint32_t covers_extracted = 0;
  uint32_t errors = 0;
};

// Selects the waiting files and starts the worker; with none, "enrichment-complete" with zeros
// goes out before it returns. One run at a time: while one runs, a call starts nothing and
// answers success.
Result<void> start_enrichment(std::shared_ptr<db::DbPool> pool, std::shared_ptr<EventEmitter> app);

// The worker's body, on the calling thread.
EnrichmentStats enrichment_worker(EventEmitter* app, db::DbPool& pool, const std::vector<db::UnenrichedFile>& files);

bool enrichment_running();

}  // namespace marvolt::import

MV_RECORD(marvolt::import::EnrichmentStats, total_processed, artists_created, covers_extracted, errors);
