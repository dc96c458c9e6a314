// The fingerprint phase of the music-folder import: the folder's new audio files are
// fingerprinted on the shared worker pool and matched against the catalogue; one writer thread
// records each matched file as a local copy of its song and each unmatched one as unmatched,
// so later runs skip it until the catalogue grows. Events: "fingerprint-progress",
// "fingerprint-batch-persisted", "fingerprint-complete".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/error.hpp"
#include "import/local_file_match.hpp"
#include "import/scan_walk.hpp"

namespace marvolt::db {
class DbPool;
}
namespace marvolt {
class EventEmitter;
}

namespace marvolt::import {

inline constexpr const char* kMusicFolderKey = "carpeta_musica_raiz";
inline constexpr const char* kFingerprintWatermarkKey = "catalog_fingerprint_count_at_last_scan";

struct FingerprintPhaseJob {
  std::vector<AudioFileInfo> files;  // the new files, in scan order
  std::shared_ptr<db::DbPool> pool;
  std::shared_ptr<EventEmitter> app;
  FingerprintCatalog catalog;
  uint32_t catalog_count = 0;  // the watermark written when the run ends
};

struct FingerprintStats {
  uint32_t total_processed = 0;
  uint32_t matched = 0;
  uint32_t ignored_unmatched = 0;
  uint32_t errors = 0;
};

// Walks the configured folder, keeps the files no earlier run recorded and starts the phase on
// a thread of its own; with no new file it completes at once (watermark and
// "fingerprint-complete" before it returns). One run at a time: while one runs, a call starts
// nothing and answers success, and the running one's events follow.
Result<void> start_fingerprint_phase(std::shared_ptr<db::DbPool> pool, std::shared_ptr<EventEmitter> app);

// The phase itself, on the calling thread; answers the counts that "fingerprint-complete"
// carried.
FingerprintStats run_fingerprint_phase(FingerprintPhaseJob job);

// Whether a phase is running in this process.
bool fingerprint_phase_running();

AppError map_fingerprint_spawn_error(const std::system_error& e);

// The watermark as stored: the decimal text of an unsigned 32-bit count, anything else 0.
uint32_t parse_watermark(const std::optional<std::string>& stored);

}  // namespace marvolt::import
