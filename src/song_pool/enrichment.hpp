// What an added file tells about its song once analysed: the measured values stored where the
// song lacks them, a cover from the file's tags, and the analysis shared with the server.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/analysis.hpp"
#include "core/error.hpp"
#include "core/event_emitter.hpp"
#include "db/connection.hpp"
#include "db/pool.hpp"

namespace marvolt::song_pool {

struct EnrichmentJob {
  std::shared_ptr<db::DbPool> pool;
  std::shared_ptr<EventEmitter> app;
  std::string cancion_id;
  std::string path;
  std::string fingerprint;
  std::optional<std::string> album;
  std::optional<std::vector<uint8_t>> picture;
};

// Analyses the file, stores the results and the tag cover, tells the front end and uploads the
// analysis. Every failure is a WARN line; the add that started it has already answered.
void run_local_enrichment(const EnrichmentJob& job);
void start_local_enrichment(EnrichmentJob job);

// The JSON body of the analysis upload; non-finite numbers are null.
std::string audio_analysis_body(const audio::AudioAnalysis& analysis, std::string_view fingerprint);

}  // namespace marvolt::song_pool
