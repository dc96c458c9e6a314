/*
 * Reads the user's music library, shows what importing it would involve and starts the import. The
 * commands build on each other through MusicLibraryState: listing the tree stores the rows,
 * planning and starting work from those stored rows, and the track counts use and fill its
 * playlist cache. Starting computes the plan again, and only a ready plan becomes a background
 * job, whose id is then used to cancel it. Planning or starting before the tree was listed fails
 * with "music_library_not_loaded".
 */
#include "commands/music_library.hpp"

#include <atomic>
#include <filesystem>
#include <unordered_set>

#include "audio/essentia_queue.hpp"
#include "commands/acting_user.hpp"
#include "core/digest.hpp"
#include "db/queries/configuracion_local.hpp"
#include "db/queries/music_app_pista_cancion.hpp"
#include "dispatch/command_table.hpp"
#include "music_library/am_library.hpp"
#include "music_library/job.hpp"
#include "music_library/job_helpers.hpp"
#include "music_library/library_file_source.hpp"
#include "runtime/clock.hpp"

namespace marvolt::commands {

namespace fs = std::filesystem;
using namespace music_library;

namespace {

// Off until enable_music_library_dev_fixture is called. Atomic, so it can be set and read from
// different threads.
std::atomic<bool> dev_fixture_enabled{false};

// Gives the commands here their own wording for a missing session in place of the default one.
Result<std::string> session_user() { return require_signed_in_user(kNoSessionText); }

// Returns the rows of the last listing without reading the library again, so a plan refers to the
// tree the user was shown.
Result<std::vector<MusicLibraryRow>> listed_rows(const MusicLibraryState& state) {
  auto rows = state.rows();
  if (!rows) return fail(AppError::validation("music_library_not_loaded"));
  return std::move(*rows);
}

// The components of a path without the empty one a final slash leaves.
std::vector<fs::path> components(const fs::path& p) {
  // "/music/" iterates as "/", "music" and an empty part; dropping the last makes it equal to
  // "/music".
  std::vector<fs::path> out;
  for (const fs::path& part : p)
    if (!part.empty()) out.push_back(part);
  return out;
}

}  // namespace

// Compares whole components and not characters: "/m/rock2/a.mp3" is not inside "/m/rock", though
// the text begins the same. A path counts as inside itself. This is a comparison of text only;
// links are not followed.
bool path_inside(const std::string& file, const std::string& folder) {
  const auto f = components(fs::path(file)), d = components(fs::path(folder));
  // An empty folder must be refused here, since an empty range would match every file. The length
  // test keeps std::equal from reading past the end of f.
  if (d.empty() || d.size() > f.size()) return false;
  return std::equal(d.begin(), d.end(), f.begin());
}

void enable_music_library_dev_fixture() { dev_fixture_enabled = true; }

Result<MusicLibraryTreeReply> music_library_tree(db::DbPool& pool, MusicLibraryState& state) {
  auto source = MV_TRY(state.library_source());
  std::vector<MusicLibraryRow> rows = MV_TRY(source->read_library_rows());
  // The tree is built before the rows are moved into the state on the next line.
  MusicLibraryTreeReply reply{build_library_tree(rows), false};
  state.replace_rows(std::move(rows));
  // The connection flag is an extra: when the pool gives no connection it stays false and the tree
  // is still returned.
  if (auto conn = pool.get()) reply.apple_music_connected = apple_music_connected_on(**conn);
  return reply;
}

Result<MusicLibraryTrackStats> music_library_track_stats(db::DbPool& pool, MusicLibraryState& state,
                                                         std::vector<std::string> playlist_ids) {
  const std::string user = MV_TRY(session_user());
  // Every id is checked before anything is read, cached or not.
  for (const std::string& id : playlist_ids) MV_TRYV(validate_library_persistent_id(id));
  // The count is of the tracks taken from the cache and those read here, as the import job takes
  // them: a listing read again meanwhile empties the cache, and must not empty this count.
  PlaylistTracks tracks = state.cached_tracks(playlist_ids);
  // The library is opened only when something is missing. With "A" cached and "B" not, only "B" is
  // read, and both are counted.
  if (const auto missing = music_library::missing_playlist_ids(playlist_ids, tracks); !missing.empty()) {
    auto source = MV_TRY(state.library_source());
    PlaylistTracks read = MV_TRY(source->read_playlist_tracks(missing));
    // Copied into the local set first, because the next line moves the whole batch into the shared
    // cache.
    for (const auto& [id, list] : read) tracks.insert_or_assign(id, list);
    state.add_tracks(std::move(read));
  }
  // One connection for the whole count: the token and the music folder are read on it too, so
  // concurrent calls never wait on the pool for a second one.
  auto conn = MV_TRY(pool.get());
  return count_track_stats(*conn, user, tracks);
}

// Counts each track once however many playlists hold it, and puts each into one of three groups,
// so local_files, streaming and unavailable add up to distinct_tracks. already_in_marvolt is
// counted apart and overlaps them.
Result<MusicLibraryTrackStats> count_track_stats(db::Connection& conn, const std::string& usuario_id,
                                                 const PlaylistTracks& tracks) {
  MusicLibraryTrackStats stats;
  std::optional<std::string> music_folder;
  // A value that cannot be read is treated like one that is not set; then every local file counts
  // towards copy_bytes.
  if (auto folder = db::get_config_value(conn, "carpeta_musica_raiz")) music_folder = *folder;
  const bool connected = apple_music_connected_on(conn);
  // The set and the lists below hold views and pointers into tracks, which must stay unchanged
  // until the function returns.
  std::unordered_set<std::string_view> seen;
  std::vector<const MusicLibraryTrack*> distinct;
  for (const auto& [id, list] : tracks)
    for (const MusicLibraryTrack& t : list) {
      // A track in two playlists adds 2 to positions and 1 to the distinct tracks.
      ++stats.positions;
      if (seen.insert(t.persistent_id).second) distinct.push_back(&t);
    }
  stats.distinct_tracks = static_cast<uint32_t>(distinct.size());

  std::vector<std::string_view> ids;
  ids.reserve(distinct.size());
  for (const MusicLibraryTrack* t : distinct) ids.push_back(t->persistent_id);
  stats.already_in_marvolt += MV_TRY(db::count_tracks_in_pool(conn, usuario_id, ids));
  for (const MusicLibraryTrack* t : distinct) {
    std::error_code ec;
    // The error_code form makes a file system error read as "not there" instead of throwing.
    // Protected locations are ruled out before the file is looked for.
    const bool local = t->location && !is_protected_location(*t->location) && fs::exists(fs::path(*t->location), ec);
    if (local) {
      ++stats.local_files;
      // Only files outside the music folder need copying. With the folder "/music", "/music/a.mp3"
      // adds nothing and "/old/b.mp3" adds its size, or 0 if the size is unknown.
      if (!music_folder || !path_inside(*t->location, *music_folder)) stats.copy_bytes += t->size_bytes.value_or(0);
    } else if (connected) {
      ++stats.streaming;
    } else {
      ++stats.unavailable;
    }
  }
  return stats;
}

Result<MusicImportPlan> music_library_plan(db::DbPool& pool, MusicLibraryState& state, MusicLibrarySelection selection,
                                           MusicImportDecisions decisions) {
  const std::string user = MV_TRY(session_user());
  const auto rows = MV_TRY(listed_rows(state));
  return load_import_plan(pool, user, build_library_tree(rows), selection, decisions);
}

Result<std::string> music_library_import_start(shell::AppHandle& app, db::DbPool& pool, MusicLibraryState& state,
                                               MusicLibrarySelection selection, MusicImportDecisions decisions,
                                               MusicImportLabels labels) {
  const std::string user = MV_TRY(session_user());
  const auto rows = MV_TRY(listed_rows(state));
  // The plan is worked out afresh from the selection and decisions, so the start does not rely on
  // an earlier plan reply still being true.
  const MusicImportPlan plan = MV_TRY(load_import_plan(pool, user, build_library_tree(rows), selection, decisions));
  if (!plan.ready) return fail(AppError::validation("music_import_plan_not_ready"));
  auto source = MV_TRY(state.library_source());

  // The job outlives this call: it holds the managed objects it uses.
  std::shared_ptr<shell::AppHandle> app_ptr;
  // The published handle is shared when it is this very one. Otherwise the pointer owns nothing,
  // and the caller must keep app alive until the job ends.
  if (const auto* h = shell::APP_HANDLE.get(); h && h->get() == &app) app_ptr = *h;
  else app_ptr = std::shared_ptr<shell::AppHandle>(std::shared_ptr<void>(), &app);
  // Taken from the application's state because the reference parameters give the job no ownership.
  auto state_ptr = app.state().get<MusicLibraryState>();
  auto pool_ptr = app.state().get<db::DbPool>();
  if (!state_ptr || !pool_ptr) return fail(AppError::validation("music library import is not set up"));

  const std::string job_id = new_uuid_v4();
  // Admission comes after every other step that can return an error, so a start that fails earlier
  // leaves no admitted job behind. The flag returned here travels with the job and belongs to this
  // id.
  CancelFlag cancel = MV_TRY(state.admit_job(job_id));
  ImportJobContext ctx;
  ctx.job_id = job_id;
  ctx.usuario_id = user;
  ctx.selection = std::move(selection);
  ctx.decisions = std::move(decisions);
  ctx.labels = std::move(labels);
  ctx.cancel = std::move(cancel);
  ctx.source = std::move(source);
  ctx.app = std::move(app_ptr);
  ctx.state = std::move(state_ptr);
  ctx.pool = std::move(pool_ptr);
  ctx.essentia = app.state().get<audio::EssentiaQueue>();
  ctx.clock = runtime::current_clock();
  // The context moves into the job, and the call returns the id without waiting for the import.
  spawn_import_job(std::move(ctx));
  return job_id;
}

Result<void> music_library_import_cancel(MusicLibraryState& state, std::string job_id) {
  // Asks the state to cancel by id; the reply is a success in any case and does not say whether a
  // job was stopped.
  state.cancel_job(job_id);
  return {};
}

Result<MusicLibraryImportStatus> music_library_import_status(MusicLibraryState& state) { return state.status(); }

Result<void> music_library_dev_use_fixture(std::string path) {
  // Checked on every call, so the command is registered everywhere but works only after the
  // fixture has been enabled.
  if (!dev_fixture_enabled) return fail(AppError::validation("dev_only"));
  // The state's source reads whichever file is in force, like the playlist commands.
  use_library_file(path);
  return {};
}

// The names follow the order of the parameters left after app, pool and state. Status and the
// fixture command are registered without a span.
void register_music_library(dispatch::CommandTable& t) {
  auto f = t.family("marvolt_lib::commands::music_library");
  f.async("music_library_tree", music_library_tree);
  f.async("music_library_track_stats", music_library_track_stats, {"playlistIds"});
  f.async("music_library_plan", music_library_plan, {"selection", "decisions"});
  f.async("music_library_import_start", music_library_import_start, {"selection", "decisions", "labels"});
  f.sync("music_library_import_cancel", music_library_import_cancel, {"jobId"});
  f.async("music_library_import_status", music_library_import_status, {}, dispatch::SpanLevel::None);
  f.sync("music_library_dev_use_fixture", music_library_dev_use_fixture, {"path"}, dispatch::SpanLevel::None);
}

}  // namespace marvolt::commands
