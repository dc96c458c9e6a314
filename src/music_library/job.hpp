// The import job: one background task that rebuilds the plan from the listing held in the
// state, reads the planned playlists' tracks, links every track to a song of the user's pool
// (a remembered link, the local file, or Apple Music), writes each session whole in one
// transaction and queues its cover, reports progress, honours a cancel at its next check, and
// leaves its result in the job slot however it ends.
#pragma once

#include <memory>
#include <string>

#include "audio/essentia_queue.hpp"
#include "db/pool.hpp"
#include "music_library/job_helpers.hpp"
#include "music_library/selection.hpp"
#include "music_library/state.hpp"
#include "runtime/clock.hpp"
#include "shell/app_handle.hpp"

namespace marvolt::music_library {

inline constexpr const char* kProgressEvent = "music-library-import-progress";
inline constexpr const char* kFinishedEvent = "music-library-import-finished";
inline constexpr std::chrono::milliseconds kProgressThrottle{250};
inline constexpr std::chrono::milliseconds kPoolAddInterval{300};
inline constexpr std::chrono::milliseconds kProvisionalPoolAddInterval{1500};
inline constexpr uint32_t kSyncAppliedEvery = 10;

struct ImportJobContext {
  std::string job_id;
  std::string usuario_id;
  MusicLibrarySelection selection;
  MusicImportDecisions decisions;
  MusicImportLabels labels;
  CancelFlag cancel;
  std::shared_ptr<MusicLibrarySource> source;
  std::shared_ptr<shell::AppHandle> app;
  std::shared_ptr<MusicLibraryState> state;
  std::shared_ptr<db::DbPool> pool;
  std::shared_ptr<audio::EssentiaQueue> essentia;
  std::shared_ptr<const runtime::Clock> clock = runtime::current_clock();
};

// The task body: runs the job, then stores the result, clears `running` and sends the final
// events, whatever happened inside.
void run_import_job(ImportJobContext ctx);

// Starts run_import_job on the runtime, detached.
void spawn_import_job(ImportJobContext ctx);

// "sync-applied" for the tables the import writes.
void emit_library_import_sync_applied(shell::AppHandle& app);

}  // namespace marvolt::music_library
