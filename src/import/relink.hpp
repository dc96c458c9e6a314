// The relink of moved files: the music folder is walked and fingerprinted, and every file row
// marked unavailable gets the path of a scanned file whose fingerprint is one of its song's
// catalogue fingerprints. A new relink stops the previous one at its next checkpoint. Events:
// "scan-progress", "reconnect-progress", "reconnect-complete".
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/error.hpp"
#include "core/json_codec.hpp"

namespace marvolt::db {
class DbPool;
}
namespace marvolt {
class EventEmitter;
}

namespace marvolt::import {

// The cancel flag of the most recently started relink worker; empty until the first one.
struct ReconnectCancel {
  static constexpr const char* kStateName = "cancel";
  std::mutex mutex;
  std::shared_ptr<std::atomic<bool>> flag;
};

struct ReconnectResult {
  uint32_t reconnected = 0;
  uint32_t unmatched = 0;
};

// Checks the configured folder, signals the previous worker to stop and starts a new one.
Result<void> start_relink(std::shared_ptr<db::DbPool> pool, std::shared_ptr<EventEmitter> app,
                          ReconnectCancel& cancel);

// The worker's body, on the calling thread: emits and answers the "reconnect-complete" payload.
json reconnect_missing_files(EventEmitter* app, db::DbPool& pool, const std::string& folder,
                             const std::shared_ptr<std::atomic<bool>>& cancel);

}  // namespace marvolt::import

MV_RECORD(marvolt::import::ReconnectResult, reconnected, unmatched);
