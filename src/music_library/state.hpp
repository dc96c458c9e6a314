// The import's process-wide state: the job slot that the start, cancel and status commands and
// the job meet in, the last listing of the library, and a cache of playlist tracks. Each slot
// has its own mutex, held only to copy a value in or out, never two at once; the cancel flag is
// an atomic the job reads without a lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/pool.hpp"
#include "music_library/library.hpp"
#include "music_library/plan.hpp"

namespace marvolt::music_library {

enum class MusicImportPhase { ReadingLibrary, LinkingSongs, UploadingCovers, Done };
enum class MusicImportGapReason { CloudOnly, Drm, NotInAppleMusic, Failed };

struct MusicLibraryImportProgress {
  std::string job_id;
  MusicImportPhase phase = MusicImportPhase::ReadingLibrary;
  uint32_t sessions_done = 0;
  uint32_t sessions_total = 0;
  uint32_t tracks_done = 0;
  uint32_t tracks_total = 0;
  uint32_t covers_done = 0;
  uint32_t covers_total = 0;
  std::string current_label;
};

struct MusicLibraryImportGap {
  std::string sesion_id;
  std::string sesion_title;
  uint32_t position = 0;
  std::string track_title;
  std::optional<std::string> track_artist;
  MusicImportGapReason reason = MusicImportGapReason::Failed;
};

struct MusicLibraryImportResult {
  std::string job_id;
  bool cancelled = false;
  uint32_t sessions_created = 0;
  uint32_t collections_created = 0;
  uint32_t songs_linked = 0;
  uint32_t songs_new_in_catalog = 0;
  uint32_t covers_queued = 0;
  std::vector<MusicLibraryImportGap> gaps;
  std::vector<std::string> errors;
  std::optional<std::string> first_coleccion_id;
};

struct MusicLibraryImportStatus {
  bool running = false;
  std::optional<MusicLibraryImportProgress> progress;
  std::optional<MusicLibraryImportResult> result;
};

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

struct MusicImportJobSlot {
  std::optional<std::string> job_id;
  bool running = false;
  CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  std::optional<MusicLibraryImportProgress> progress;
  std::optional<MusicLibraryImportResult> result;
};

class MusicLibraryState {
 public:
  static constexpr const char* kStateName = "music_library";

  explicit MusicLibraryState(std::shared_ptr<MusicLibrarySource> source) : source_(std::move(source)) {}

  // The object the library is read through.
  Result<std::shared_ptr<MusicLibrarySource>> library_source() const;
  // Points every later read at another source (the development fixture).
  void set_library_source(std::shared_ptr<MusicLibrarySource> source);

  std::optional<std::vector<MusicLibraryRow>> rows() const;
  // Replaces the listing and empties the tracks cache.
  void replace_rows(std::vector<MusicLibraryRow> rows);

  void add_tracks(PlaylistTracks tracks);
  // Copies of the cached lists of the requested ids.
  PlaylistTracks cached_tracks(const std::vector<std::string>& ids) const;

  // Admits a job when none runs: fills the slot for it and answers its cancel flag.
  Result<CancelFlag> admit_job(const std::string& job_id);
  // Sets the flag when the id is the slot's job; nothing otherwise.
  void cancel_job(std::string_view job_id);
  void publish_progress(const MusicLibraryImportProgress& progress);
  // The runner's last word: not running, with the result.
  void finish_job(const MusicLibraryImportResult& result);
  MusicLibraryImportStatus status() const;

 private:
  mutable std::mutex source_mutex_;
  std::shared_ptr<MusicLibrarySource> source_;
  mutable std::mutex job_mutex_;
  MusicImportJobSlot job_;
  mutable std::mutex rows_mutex_;
  std::optional<std::vector<MusicLibraryRow>> rows_;
  mutable std::mutex tracks_mutex_;
  PlaylistTracks tracks_;
};

// The user's live collections and owned sessions read on one pooled connection, then the plan.
Result<MusicImportPlan> load_import_plan(db::DbPool& pool, const std::string& usuario_id,
                                         const std::vector<MusicLibraryNode>& roots,
                                         const MusicLibrarySelection& selection,
                                         const MusicImportDecisions& decisions);

// The same on a connection the caller holds.
Result<MusicImportPlan> load_import_plan_on(db::Connection& conn, const std::string& usuario_id,
                                            const std::vector<MusicLibraryNode>& roots,
                                            const MusicLibrarySelection& selection,
                                            const MusicImportDecisions& decisions);

}  // namespace marvolt::music_library

MV_ENUM_TEXTS(marvolt::music_library::MusicImportPhase, (ReadingLibrary, "reading_library"),
              (LinkingSongs, "linking_songs"), (UploadingCovers, "uploading_covers"), (Done, "done"));
MV_ENUM_TEXTS(marvolt::music_library::MusicImportGapReason, (CloudOnly, "cloud_only"), (Drm, "drm"),
              (NotInAppleMusic, "not_in_apple_music"), (Failed, "failed"));
MV_RECORD(marvolt::music_library::MusicLibraryImportProgress, job_id, phase, sessions_done, sessions_total,
          tracks_done, tracks_total, covers_done, covers_total, current_label);
MV_RECORD(marvolt::music_library::MusicLibraryImportGap, sesion_id, sesion_title, position, track_title, track_artist,
          reason);
MV_RECORD(marvolt::music_library::MusicLibraryImportResult, job_id, cancelled, sessions_created, collections_created,
          songs_linked, songs_new_in_catalog, covers_queued, gaps, errors, first_coleccion_id);
MV_RECORD(marvolt::music_library::MusicLibraryImportStatus, running, progress, result);
