/*
 * Guards the state that import commands and the running job share, and loads the plan from the
 * database. A job passes through admit_job, publish_progress and finish_job, while status and
 * cancel_job may come from other threads at any point. Getters hand out copies, so callers work on
 * them without holding a lock.
 */
#include "music_library/state.hpp"

#include "db/connection.hpp"
#include "db/queries/music_library_plan.hpp"

namespace marvolt::music_library {

Result<std::shared_ptr<MusicLibrarySource>> MusicLibraryState::library_source() const {
  std::lock_guard lock(source_mutex_);
  if (!source_) return fail(AppError::audio("music library source unavailable"));
  // The caller's shared pointer keeps this source alive even if set_library_source replaces it
  // meanwhile.
  return source_;
}

void MusicLibraryState::set_library_source(std::shared_ptr<MusicLibrarySource> source) {
  std::lock_guard lock(source_mutex_);
  source_ = std::move(source);
}

// None until the first replace_rows; a library listed as empty gives an empty vector instead.
std::optional<std::vector<MusicLibraryRow>> MusicLibraryState::rows() const {
  std::lock_guard lock(rows_mutex_);
  return rows_;
}

void MusicLibraryState::replace_rows(std::vector<MusicLibraryRow> rows) {
  {
    // The inner block releases this mutex before the tracks mutex is taken, so the two never nest.
    std::lock_guard lock(rows_mutex_);
    rows_ = std::move(rows);
  }
  std::lock_guard lock(tracks_mutex_);
  tracks_.clear();
}

void MusicLibraryState::add_tracks(PlaylistTracks tracks) {
  std::lock_guard lock(tracks_mutex_);
  for (auto& [id, list] : tracks) tracks_.insert_or_assign(id, std::move(list));
}

PlaylistTracks MusicLibraryState::cached_tracks(const std::vector<std::string>& ids) const {
  PlaylistTracks out;
  std::lock_guard lock(tracks_mutex_);
  // Ids without a cached list are left out, so the result can be smaller than the request; a
  // repeated id yields one entry.
  for (const std::string& id : ids)
    if (auto it = tracks_.find(id); it != tracks_.end()) out.try_emplace(id, it->second);
  return out;
}

Result<CancelFlag> MusicLibraryState::admit_job(const std::string& job_id) {
  std::lock_guard lock(job_mutex_);
  // Checked under the same lock that claims the slot, so two starts at once cannot both be
  // admitted.
  if (job_.running) return fail(AppError::validation("music_import_already_running"));
  job_.job_id = job_id;
  job_.running = true;
  // A new flag for each job: reusing the old one would start this job cancelled if the last one
  // had been.
  job_.cancel = std::make_shared<std::atomic<bool>>(false);
  job_.progress.reset();
  job_.result.reset();
  return job_.cancel;
}

void MusicLibraryState::cancel_job(std::string_view job_id) {
  std::lock_guard lock(job_mutex_);
  // The id stays in the slot after finish_job, so a late cancel sets only the ended job's flag.
  if (job_.job_id && *job_.job_id == job_id) job_.cancel->store(true);
}

void MusicLibraryState::publish_progress(const MusicLibraryImportProgress& progress) {
  std::lock_guard lock(job_mutex_);
  job_.progress = progress;
}

void MusicLibraryState::finish_job(const MusicLibraryImportResult& result) {
  std::lock_guard lock(job_mutex_);
  // Both fields change under one lock, so status() cannot show this job stopped but without its
  // result.
  job_.running = false;
  job_.result = result;
}

MusicLibraryImportStatus MusicLibraryState::status() const {
  std::lock_guard lock(job_mutex_);
  return {job_.running, job_.progress, job_.result};
}

Result<MusicImportPlan> load_import_plan_on(db::Connection& conn, const std::string& usuario_id,
                                            const std::vector<MusicLibraryNode>& roots,
                                            const MusicLibrarySelection& selection,
                                            const MusicImportDecisions& decisions) {
  const auto collections = MV_TRY(db::list_live_collections_by_age(conn, usuario_id));
  const auto owned = MV_TRY(db::list_owned_sessions_with_collections(conn, usuario_id));
  return build_import_plan(roots, selection, decisions, collections, owned);
}

Result<MusicImportPlan> load_import_plan(db::DbPool& pool, const std::string& usuario_id,
                                         const std::vector<MusicLibraryNode>& roots,
                                         const MusicLibrarySelection& selection,
                                         const MusicImportDecisions& decisions) {
  auto conn = MV_TRY(pool.get());
  return load_import_plan_on(*conn, usuario_id, roots, selection, decisions);
}

}  // namespace marvolt::music_library
