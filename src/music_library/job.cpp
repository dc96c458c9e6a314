/*
 * Carries an import from the user's selection to stored sessions on a background task. The entry
 * function builds an empty result and hands it to ImportJob, which loads the plan and the track
 * lists before it touches the first session. Sessions are then handled one by one in plan order:
 * tracks are linked first, with no transaction open, then the session is written, and its cover is
 * fetched after that. What one session learns, the settled tracks and the collections it created,
 * is kept in maps that later sessions read, and new collections enter those maps only once the
 * write has succeeded.
 */
#include "music_library/job.hpp"

#include <algorithm>
#include <exception>
#include <unordered_map>
#include <variant>

#include <fmt/format.h>

#include "core/digest.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "db/queries/colecciones.hpp"
#include "db/queries/items_sesion.hpp"
#include "db/queries/sesiones.hpp"
#include "db/queries/streaming_canciones.hpp"
#include "db/queries/tags.hpp"
#include "log/log.hpp"
#include "music_library/am_library.hpp"
#include "song_pool/pool_add.hpp"
#include "runtime/runtime.hpp"

namespace marvolt::music_library {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void emit_library_import_sync_applied(shell::AppHandle& app) {
  app.emit("sync-applied", json{{"entity_types", json::array({"sesion", "coleccion", "coleccion_sesion", "item_sesion",
                                                               "cancion", "usuario_cancion", "portada_album"})}});
}

namespace {

// One item of the session being written, in track order.
struct ImportItemEntry {
  std::optional<std::string> cancion_id;  // linked entries only
  std::string note;                       // the gap note, or for a linked entry the fallback note
  std::string persistent_id;
  size_t track_index = 0;
};

// A track that will have no song, held without a session id because the id exists only once the
// write has succeeded.
struct PendingGap {
  std::string track_title;
  std::optional<std::string> track_artist;
  // Counts from 1, while track_index in ImportItemEntry counts from 0.
  uint32_t position = 0;
  MusicImportGapReason reason = MusicImportGapReason::Failed;
};

// Where the session goes: nowhere, an existing collection, or one created in this write.
using SessionTarget = std::variant<std::monostate, std::string /*id*/, PendingCollection /*key only*/>;

// What a successful write hands back. The job's maps and counters are updated from it afterwards,
// so a failed write leaves them as they were.
struct SessionWrite {
  std::string sesion_id;
  std::vector<std::pair<std::string, std::string>> created;  // (plan key, new id)
  std::optional<std::string> target_id;
  // Persistent ids whose song was gone at write time, each with the replacement found, or nullopt
  // when there was none.
  std::vector<std::pair<std::string, std::optional<std::string>>> stale;
};

// The memo of what the job settled per track: a song, or a gap reason.
using TrackOutcome = std::variant<std::string, MusicImportGapReason>;

// Holds references to the context and the result, so both must outlive it; run_import_job keeps
// them on its stack around the call.
class ImportJob {
 public:
  ImportJob(ImportJobContext& ctx, MusicLibraryImportResult& result) : ctx_(ctx), result_(result) {}

  Result<void> execute();

 private:
  bool cancelled() const { return ctx_.cancel->load(); }
  // Stores the progress in the state as well as emitting it, so it can be read there without
  // having caught the event.
  void publish(MusicImportPhase phase, uint32_t sessions_done, uint32_t tracks_done, uint32_t tracks_total,
               std::string label) {
    MusicLibraryImportProgress p{ctx_.job_id, phase, sessions_done, sessions_total_, tracks_done, tracks_total, 0, 0,
                                 std::move(label)};
    ctx_.state->publish_progress(p);
    ctx_.app->emit(kProgressEvent, codec::write(p));
  }

  std::optional<std::string> link_track(size_t session_index, const PlannedSession& session,
                                        const std::vector<MusicLibraryTrack>& tracks, size_t k,
                                        std::optional<SessionAppleMatch>& match, bool& match_done,
                                        bool& reached_apple);
  std::optional<std::string> pool_add(const MusicLibraryTrack& track, song_pool::PoolAddInput input,
                                      const std::optional<std::string>& link_path, const char* failure);
  void handle_session(size_t i, const PlannedSession& session, const std::vector<MusicLibraryTrack>& tracks);
  Result<SessionWrite> write_session(const PlannedSession& session, const std::vector<PendingCollection>& pending,
                                     const SessionTarget& target, const std::vector<ImportItemEntry>& items);
  void cover_step(const std::string& sesion_id, const PlannedSession& session,
                  const std::optional<SessionAppleMatch>& match);
  // An unknown playlist gives a reference to a static empty path, so the returned reference stays
  // valid either way.
  const NamePath& name_path(const std::string& playlist_id) const {
    static const NamePath empty;
    auto it = paths_.find(playlist_id);
    return it == paths_.end() ? empty : it->second;
  }

  ImportJobContext& ctx_;
  MusicLibraryImportResult& result_;
  MusicImportPlan plan_;
  PlaylistTracks tracks_;
  std::unordered_map<std::string, NamePath> paths_;
  AppleMusicLink apple_;
  fs::path covers_dir_;
  // Keyed by the track's persistent id. It holds songs and the CloudOnly and Drm reasons; the
  // other two reasons are left out so that a later session tries the track again.
  std::unordered_map<std::string, TrackOutcome> memo_;
  // Plan key to database id for collections written by earlier sessions, which lets later sessions
  // reuse them instead of creating them twice.
  std::unordered_map<std::string, std::string> created_collections_;
  RequestPacer pacer_;
  Clock::time_point last_progress_{};
  uint32_t sessions_total_ = 0;
  uint32_t tracks_total_ = 0;
  // Runs on across sessions, to match tracks_total_, which covers the whole plan.
  uint32_t tracks_done_ = 0;
};

// An error returned from here ends the whole job and becomes one entry in the result's errors. A
// cancel returns success instead, since the final result reads the cancel flag itself. Trouble
// with a single session is added to the errors directly and the loop goes on.
Result<void> ImportJob::execute() {
  publish(MusicImportPhase::ReadingLibrary, 0, 0, 0, "");
  auto rows = ctx_.state->rows();
  if (!rows) return fail(AppError::validation("music_library_not_loaded"));
  const std::vector<MusicLibraryNode> tree = build_library_tree(*rows);
  rows.reset();
  plan_ = MV_TRY(load_import_plan(*ctx_.pool, ctx_.usuario_id, tree, ctx_.selection, ctx_.decisions));
  if (!plan_.ready) return fail(AppError::validation("music_import_plan_not_ready"));

  sessions_total_ = static_cast<uint32_t>(plan_.sessions.size());
  std::vector<std::string> playlists;
  playlists.reserve(plan_.sessions.size());
  for (const PlannedSession& s : plan_.sessions) playlists.push_back(s.playlist_id);

  tracks_ = ctx_.state->cached_tracks(playlists);
  const std::vector<std::string> missing = missing_playlist_ids(playlists, tracks_);
  // Reads only the playlists the cache lacked, in chunks, so that a cancel is noticed and progress
  // shown between reads. With a chunk size of 4, ten missing playlists would be read as 4, 4 and
  // 2. A failed read ends the job before any session is written.
  for (size_t from = 0; from < missing.size(); from += TRACK_READ_CHUNK) {
    if (cancelled()) return {};
    const std::vector<std::string> chunk(missing.begin() + static_cast<std::ptrdiff_t>(from),
                                         missing.begin() + static_cast<std::ptrdiff_t>(std::min(missing.size(), from + TRACK_READ_CHUNK)));
    PlaylistTracks read = MV_TRY(ctx_.source->read_playlist_tracks(chunk));
    for (auto& [id, list] : read) tracks_.insert_or_assign(id, std::move(list));
    // In this phase the two track counters carry playlists read and playlists planned, as the
    // number of tracks is not known yet.
    publish(MusicImportPhase::ReadingLibrary, 0, static_cast<uint32_t>(tracks_.size()),
            static_cast<uint32_t>(playlists.size()), "");
  }
  tracks_total_ = total_track_count(playlists, tracks_);
  paths_ = collect_playlist_folder_paths(tree);
  apple_ = connect_apple_music(*ctx_.app, *ctx_.pool);
  covers_dir_ = MV_TRY(import_covers_dir());
  // The first turn is due at once; the interval applies from the second add on.
  pacer_ = RequestPacer{kPoolAddInterval, ctx_.clock->now()};
  // Set back by one throttle period so that the first finished track already passes the throttle.
  last_progress_ = ctx_.clock->now() - kProgressThrottle;

  for (size_t i = 0; i < plan_.sessions.size(); ++i) {
    if (cancelled()) return {};
    const PlannedSession& session = plan_.sessions[i];
    auto it = tracks_.find(session.playlist_id);
    // An empty list counts as a failed read only if the plan expected tracks. A playlist that is
    // empty in the plan too goes on and becomes a session without items.
    if (tracks_.empty() || it == tracks_.end() || (it->second.empty() && session.track_count > 0)) {
      result_.errors.push_back(fmt::format("{}: {}", session.title, ctx_.labels.reason_failed));
      continue;
    }
    const std::vector<MusicLibraryTrack> tracks = it->second;
    handle_session(i, session, tracks);
    if (cancelled()) return {};
  }
  return {};
}

// Both the local file route and the Apple Music route add songs through here, so they share one
// pace. A failure is logged and returned as nullopt, which lets link_track move on to its next
// source.
std::optional<std::string> ImportJob::pool_add(const MusicLibraryTrack& track, song_pool::PoolAddInput input,
                                               const std::optional<std::string>& link_path, const char* failure) {
  wait_for_turn(pacer_, *ctx_.clock);
  const song_pool::PoolServices services{ctx_.pool, ctx_.essentia, ctx_.app, ctx_.app};
  auto added = song_pool::add_cancion_to_pool_core(services, input);
  if (!added) {
    MV_WARN(kImportLogTarget, failure, log::text("track", track.name), log::text("error", added.error().display()));
    return std::nullopt;
  }
  if (added->was_created) ++result_.songs_new_in_catalog;
  // One provisional result slows the rest of the job from 300 ms to 1500 ms between adds, and
  // nothing sets it back. The turn already reserved by wait_for_turn keeps its old spacing, so the
  // longer gap starts with the turn after it.
  if (added->was_provisional) pacer_.interval = kProvisionalPoolAddInterval;
  // Remembers the link so that a later import finds the song without adding it again. Only the
  // local file route passes a path.
  store_track_link(*ctx_.pool, ctx_.usuario_id, track.persistent_id, added->cancion_id, link_path);
  return added->cancion_id;
}

// Tries the remembered link, then the local file, then Apple Music, and returns the first song
// obtained. nullopt means no source gave one; the caller then picks the gap reason, using
// reached_apple to know whether the Apple Music index was available.
std::optional<std::string> ImportJob::link_track(size_t, const PlannedSession& session,
                                                 const std::vector<MusicLibraryTrack>& tracks, size_t k,
                                                 std::optional<SessionAppleMatch>& match, bool& match_done,
                                                 bool& reached_apple) {
  const MusicLibraryTrack& track = tracks[k];
  {
    // The connection lives only in this block, so it is given up before the pacing wait and the
    // pool add below, which can take long.
    auto conn = ctx_.pool->get();
    auto hit = conn ? lookup_track_link(**conn, ctx_.usuario_id, track.persistent_id)
                    : Result<std::optional<std::string>>(std::unexpected(conn.error()));
    // A failed lookup is treated like a miss: the track can still be linked by the other routes.
    if (!hit)
      MV_WARN(kImportLogTarget, "cache lookup failed", log::text("track", track.name),
              log::text("error", hit.error().display()));
    else if (*hit)
      return *hit;
  }
  if (track.location && !is_protected_location(*track.location)) {
    // With an error code, exists() reports a file system error as false instead of throwing. An
    // exception here would end the whole job, not just this track.
    std::error_code ec;
    if (fs::exists(fs::path(*track.location), ec)) {
      song_pool::PoolAddInput in;
      in.usuario_id = ctx_.usuario_id;
      in.source = song_pool::CancionPoolSource::MusicAppLocalLibraryImport;
      in.file_path = *track.location;
      song_pool::StreamingInput hints;
      hints.title = track.name;
      hints.artist = track.artist;
      hints.album = track.album;
      // Zero or less means the length is unknown, so no hint is given rather than a false one.
      if (track.duration_secs > 0) hints.duration_sec = track.duration_secs;
      in.streaming = hints;
      if (auto id = pool_add(track, std::move(in), track.location, "local file import failed")) return id;
    }
  }
  if (apple_.index) {
    reached_apple = true;
    // Matching runs at most once per session, and only when a track gets this far. The flag is set
    // before the call so that a match that found nothing is not repeated for each remaining track.
    // The caller keeps the match, and cover_step reads its artwork later.
    if (!match_done) {
      match_done = true;
      std::vector<AlignTrack> align;
      align.reserve(tracks.size());
      // Every track goes in, in order, including those already linked, because the match is looked
      // up below by the track's index k.
      for (const MusicLibraryTrack& t : tracks) align.push_back({t.name, t.duration_secs});
      match = match_session(apple_, name_path(session.playlist_id), align);
    }
    if (match) {
      auto at = match->tracks.find(k);
      if (at != match->tracks.end() && at->second.catalog_id) {
        // An id made only of white space is treated like a missing one.
        const std::string catalog_id(trim_unicode(*at->second.catalog_id));
        if (!catalog_id.empty()) {
          const AppleMatchedTrack& apple = at->second;
          song_pool::PoolAddInput in;
          in.usuario_id = ctx_.usuario_id;
          in.source = song_pool::CancionPoolSource::AppleMusicPlaylistImport;
          song_pool::StreamingInput s;
          s.apple_music_url = fmt::format("apple:track:{}", catalog_id);
          s.title = apple.title;
          s.artist = apple.artist;
          s.album = apple.album;
          s.isrc = apple.isrc;
          s.cover_url = apple.artwork_url;
          // Dividing by 1000.0 keeps the fraction: 215500 ms becomes 215.5 s.
          if (apple.duration_ms > 0) s.duration_sec = apple.duration_ms / 1000.0;
          in.streaming = s;
          if (auto id = pool_add(track, std::move(in), std::nullopt, "streaming import failed")) return id;
        }
      }
    }
  }
  return std::nullopt;
}

// Links all tracks, resolves the target collection, writes the session, and only then updates
// counters and maps. A cancel during linking returns before the write, so the session is left out
// entirely, while songs already added to the pool stay there with their links.
void ImportJob::handle_session(size_t i, const PlannedSession& session, const std::vector<MusicLibraryTrack>& tracks) {
  publish(MusicImportPhase::LinkingSongs, static_cast<uint32_t>(i), tracks_done_, tracks_total_, session.title);

  std::vector<ImportItemEntry> items;
  std::vector<PendingGap> gaps;
  std::optional<SessionAppleMatch> match;
  bool match_done = false;
  for (size_t k = 0; k < tracks.size(); ++k) {
    if (cancelled()) return;
    const MusicLibraryTrack& track = tracks[k];
    std::optional<std::string> linked;
    std::optional<MusicImportGapReason> reason;
    // A track that appears in several playlists is settled once; later occurrences take the song
    // or the reason from here with no lookup or add.
    if (auto m = memo_.find(track.persistent_id); m != memo_.end()) {
      if (const auto* id = std::get_if<std::string>(&m->second))
        linked = *id;
      else
        reason = std::get<MusicImportGapReason>(m->second);
    } else {
      bool reached_apple = false;
      linked = link_track(i, session, tracks, k, match, match_done, reached_apple);
      if (linked) {
        memo_.insert_or_assign(track.persistent_id, *linked);
      } else {
        // Picks the reason by what was possible. Without Apple Music, a track with no file is
        // CloudOnly, a protected file is Drm and a plain file is Failed. With the index reached,
        // all three are NotInAppleMusic. When connected but without an index, a plain file is
        // Failed and the other two are NotInAppleMusic.
        const bool protected_file = track.location && is_protected_location(*track.location);
        if (reached_apple || apple_.connected)
          reason = (reached_apple || !track.location || protected_file) ? MusicImportGapReason::NotInAppleMusic
                                                                       : MusicImportGapReason::Failed;
        else
          reason = !track.location ? MusicImportGapReason::CloudOnly
                   : protected_file ? MusicImportGapReason::Drm
                                    : MusicImportGapReason::Failed;
        // These two depend only on the track and on the Apple Music link, which is fixed for the
        // job. The other reasons can change, as the match is made per session and an add may
        // succeed on another try.
        if (*reason == MusicImportGapReason::CloudOnly || *reason == MusicImportGapReason::Drm)
          memo_.insert_or_assign(track.persistent_id, *reason);
      }
    }
    if (linked) {
      // A linked entry also carries a Failed note, which write_session uses if the song is gone by
      // the time of the write.
      items.push_back({linked, gap_note_text(ctx_.labels, track, MusicImportGapReason::Failed), track.persistent_id, k});
    } else {
      items.push_back({std::nullopt, gap_note_text(ctx_.labels, track, *reason), track.persistent_id, k});
      gaps.push_back({track.name, track.artist, static_cast<uint32_t>(k + 1), *reason});
    }

    ++tracks_done_;
    const auto now = ctx_.clock->now();
    // Progress goes out at most once every 250 ms, so a run of remembered tracks does not flood
    // the listeners. The publish at the start of each session is not held back by this.
    if (now >= last_progress_ && now - last_progress_ >= kProgressThrottle) {
      publish(MusicImportPhase::LinkingSongs, static_cast<uint32_t>(i), tracks_done_, tracks_total_, track.name);
      last_progress_ = now;
    }
  }

  std::vector<PendingCollection> pending;
  SessionTarget target;
  if (session.collection_key) {
    // An id means the collection already exists. An empty value means it must be created, and
    // pending then lists it after the ancestors it needs; the target is passed on by key because
    // it has no id yet.
    auto resolved = resolve_planned_collection(created_collections_, plan_.collections, *session.collection_key, pending);
    if (!resolved) {
      result_.errors.push_back(fmt::format("{}: {}", session.title, resolved.error().display()));
      return;
    }
    if (*resolved)
      target = **resolved;
    else
      target = PendingCollection{*session.collection_key, {}, {}, {}};
  }

  auto written = write_session(session, pending, target, items);
  if (!written) {
    result_.errors.push_back(fmt::format("{}: {}", session.title, written.error().display()));
    return;
  }

  // Bookkeeping of the committed write.
  result_.collections_created += static_cast<uint32_t>(written->created.size());
  for (auto& [key, id] : written->created) created_collections_.insert_or_assign(key, id);
  std::unordered_map<std::string, std::optional<std::string>> stale;
  // Corrects the memo from what the write saw: a replacement song takes the old one's place, and a
  // track without one is forgotten so that the next session links it afresh.
  for (auto& [pid, found] : written->stale) {
    if (found)
      memo_.insert_or_assign(pid, *found);
    else
      memo_.erase(pid);
    stale.insert_or_assign(pid, found);
  }
  for (const ImportItemEntry& e : items) {
    if (!e.cancion_id) continue;
    auto s = stale.find(e.persistent_id);
    // The song vanished and had no replacement, so the track is reported as a gap although linking
    // had succeeded. Its index 4, for example, becomes position 5.
    if (s != stale.end() && !s->second) {
      const MusicLibraryTrack& t = tracks[e.track_index];
      gaps.push_back({t.name, t.artist, static_cast<uint32_t>(e.track_index + 1), MusicImportGapReason::Failed});
    } else {
      ++result_.songs_linked;
    }
  }
  // The gaps found at write time were appended last; sorting puts them back in track order.
  // Positions 2, 7 and then 5 become 2, 5, 7.
  std::stable_sort(gaps.begin(), gaps.end(), [](const PendingGap& a, const PendingGap& b) { return a.position < b.position; });
  ++result_.sessions_created;
  if (!result_.first_coleccion_id && written->target_id) result_.first_coleccion_id = written->target_id;
  for (PendingGap& g : gaps)
    result_.gaps.push_back({written->sesion_id, session.title, g.position, std::move(g.track_title),
                            std::move(g.track_artist), g.reason});

  cover_step(written->sesion_id, session, match);
  // Goes by the place in the plan, not by sessions written: the 10th, 20th and so on. A session
  // that failed has returned before this point.
  if ((i + 1) % kSyncAppliedEvery == 0) emit_library_import_sync_applied(*ctx_.app);
}

// Creates the missing collections, the session, its tags, its collection link and its items, in
// that order, since each step needs ids from the ones before. An error in any of them leaves the
// lambda at once and the caller records it against the session.
Result<SessionWrite> ImportJob::write_session(const PlannedSession& session,
                                              const std::vector<PendingCollection>& pending,
                                              const SessionTarget& target, const std::vector<ImportItemEntry>& items) {
  auto conn = ctx_.pool->get();
  if (!conn) return fail(conn.error());
  db::Connection& c = **conn;
  // Immediate: a deferred transaction that reads first could not take the write lock while a
  // sync write holds it, and the session would be lost instead of waiting its turn.
  return db::in_transaction(c, [&]() -> Result<SessionWrite> {
    SessionWrite out;
    std::unordered_map<std::string, std::string> made;
    for (const PendingCollection& p : pending) {
      // A parent is either an id that already exists or the key of a collection made earlier in
      // this loop, which is why pending must list parents before their children. With neither, the
      // collection is created at the top level.
      std::optional<std::string> parent = p.parent_id;
      if (!parent && p.parent_key) {
        auto it = made.find(*p.parent_key);
        if (it == made.end())
          return fail(AppError::validation(fmt::format("parent collection not created: {}", *p.parent_key)));
        parent = it->second;
      }
      db::CreateColeccionInput input;
      input.nombre = p.name;
      input.coleccion_padre_id = parent;
      const db::Coleccion created = MV_TRY(db::insert_coleccion(c, input, ctx_.usuario_id));
      made.insert_or_assign(p.key, created.id);
      out.created.emplace_back(p.key, created.id);
    }
    if (const auto* id = std::get_if<std::string>(&target)) {
      out.target_id = *id;
    } else if (const auto* key = std::get_if<PendingCollection>(&target)) {
      auto it = made.find(key->key);
      if (it == made.end()) return fail(AppError::validation(fmt::format("target collection not created: {}", key->key)));
      out.target_id = it->second;
    }
    db::CreateSesionInput input;
    input.titulo = session.title;
    const db::Sesion sesion = MV_TRY(db::insert_sesion_with_owner(c, input, ctx_.usuario_id));
    out.sesion_id = sesion.id;
    for (const std::string& tag : session.tags) MV_TRY(db::attach_tag_to_sesion(c, sesion.id, tag, ctx_.usuario_id));
    if (out.target_id) MV_TRYV(db::link_sesion_to_coleccion(c, *out.target_id, sesion.id));

    const std::string now = utc_now_iso();
    // Gaps take a place like any other track, so items keep the playlist's order, numbered from 0.
    for (size_t n = 0; n < items.size(); ++n) {
      const ImportItemEntry& e = items[n];
      std::optional<std::string> song;
      std::string note;
      if (e.cancion_id) {
        // Linking ran earlier and may have taken long, so the song could have been removed
        // meanwhile. The remembered link is then read again inside this transaction: if it gives a
        // song, that one is used, otherwise the item keeps its place with only the note.
        const bool live = MV_TRY(db::is_cancion_live(c, *e.cancion_id));
        if (live) {
          song = e.cancion_id;
        } else {
          std::optional<std::string> found = MV_TRY(lookup_track_link(c, ctx_.usuario_id, e.persistent_id));
          out.stale.emplace_back(e.persistent_id, found);
          if (found)
            song = found;
          else
            note = e.note;
        }
      } else {
        note = e.note;
      }
      const std::string item_id = new_uuid_v4();
      // An empty note is passed as no value; this is the case for items that have a song.
      MV_TRYV(db::insert_noted_cancion_item_sesion(
          c, item_id, sesion.id, static_cast<int64_t>(n), song,
          note.empty() ? std::optional<std::string>() : std::optional<std::string>(note), now));
      // Queued in the same transaction as the item, so that neither is stored without the other.
      MV_TRYV(db::enqueue_item_sesion(c, item_id, db::SyncOperation::Create));
    }
    return out;
  });
}

// Runs after the session is stored, so a missing or failed cover costs only the cover. The
// playlist's own artwork comes first, then that of the Apple Music match, then that of an indexed
// entry with the same folder path.
void ImportJob::cover_step(const std::string& sesion_id, const PlannedSession& session,
                           const std::optional<SessionAppleMatch>& match) {
  const fs::path file = covers_dir_ / fmt::format("{}.img", sesion_id);
  bool written = false;
  // An export error and an export that wrote nothing are handled alike: both fall through to the
  // remote artwork.
  if (auto exported = ctx_.source->export_playlist_artwork(session.playlist_id, file)) written = *exported;
  if (!written) {
    std::optional<std::string> address;
    if (match && match->artwork_url) {
      address = match->artwork_url;
    } else if (apple_.index) {
      // Needs only equal path keys, not aligned tracks, so it can find artwork for a session whose
      // tracks were never matched. The first entry with artwork wins.
      for (const std::string& id : lookup_folder_group(name_path(session.playlist_id), apple_.index->groups)) {
        auto it = apple_.index->by_id.find(id);
        if (it != apple_.index->by_id.end() && it->second.artwork_url) {
          address = it->second.artwork_url;
          break;
        }
      }
    }
    if (!address) return;
    if (!download_cover(*address, covers_dir_, sesion_id)) return;
  }
  // Wrapped in a lambda so that MV_TRY can return an error from it; cover_step itself returns
  // nothing.
  auto queued = [&]() -> Result<void> {
    auto conn = MV_TRY(ctx_.pool->get());
    return queue_import_cover(*conn, sesion_id, file);
  }();
  if (queued)
    ++result_.covers_queued;
  else
    MV_WARN(kImportLogTarget, "could not queue cover", log::text("sesion", sesion_id),
            log::text("error", queued.error().display()));
}

}  // namespace

// Takes the context by value because the task runs detached. The finish guard is declared before
// the try block, so it runs after the catch has added its message and sees the complete list of
// errors.
void run_import_job(ImportJobContext ctx) {
  MusicLibraryImportResult result;
  result.job_id = ctx.job_id;
  // However the work ends (an error, a cancel, even an exception from below), the slot is freed
  // and the result stored, so a failure never leaves imports refused until a restart.
  struct Finish {
    ImportJobContext& ctx;
    MusicLibraryImportResult& result;
    // The result is stored through finish_job before the finished event goes out, so a listener
    // that reacts to the event finds it in place. The last progress uses the number of sessions
    // created as both done and total: 7 created out of 9 planned shows as 7 of 7.
    ~Finish() {
      result.cancelled = ctx.cancel->load();
      MusicLibraryImportProgress last{ctx.job_id, MusicImportPhase::Done, result.sessions_created,
                                      result.sessions_created, 0, 0, 0, result.covers_queued, ""};
      ctx.state->publish_progress(last);
      ctx.app->emit(kProgressEvent, codec::write(last));
      ctx.state->finish_job(result);
      emit_library_import_sync_applied(*ctx.app);
      ctx.app->emit(kFinishedEvent, codec::write(result));
    }
  } finish{ctx, result};
  try {
    ImportJob job(ctx, result);
    if (auto done = job.execute(); !done) result.errors.push_back(done.error().display());
  } catch (const std::exception& e) {
    result.errors.push_back(fmt::format("import job failed: {}", e.what()));
  }
}

void spawn_import_job(ImportJobContext ctx) {
  // The lambda is mutable because a const capture could not be moved on into run_import_job.
  runtime::Runtime::global().spawn([ctx = std::move(ctx)]() mutable { run_import_job(std::move(ctx)); });
}

}  // namespace marvolt::music_library
