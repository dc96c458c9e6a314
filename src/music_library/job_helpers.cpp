/*
 * Supplies the import job with its self-contained steps: reading and storing remembered track
 * links, comparing names and track lists, ordering collections to create, composing gap notes and
 * pacing requests. Names are compared through normalised keys, both for folder paths and for
 * titles. Apart from the two link functions, which use the database, and the pacer, which sleeps,
 * the functions work only on their arguments.
 */
#include "music_library/job_helpers.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/text.hpp"
#include "core/time.hpp"
#include "db/queries/music_app_pista_cancion.hpp"
#include "log/best_effort.hpp"
#include "log/log.hpp"

namespace marvolt::music_library {

// A link to a song that is no longer in the user's pool is deleted on the way and reported as no
// link. Taking a connection rather than the pool lets write_session call this inside its own
// transaction.
Result<std::optional<std::string>> lookup_track_link(db::Connection& conn, std::string_view usuario_id,
                                                     std::string_view persistent_id) {
  auto found = MV_TRY(db::find_track_link(conn, usuario_id, persistent_id));
  if (!found) return std::optional<std::string>();
  if (MV_TRY(db::cancion_in_users_pool(conn, usuario_id, *found))) return found;
  MV_TRYV(db::delete_track_link(conn, usuario_id, persistent_id));
  return std::optional<std::string>();
}

// A failure is only logged: the song has already been added, and a lost link merely means the
// track is resolved again next time.
void store_track_link(db::DbPool& pool, std::string_view usuario_id, std::string_view persistent_id,
                      std::string_view cancion_id, const std::optional<std::string>& file_path) {
  log::log_if_failed(kImportLogTarget, "could not cache the Music.app track link", [&]() -> Result<void> {
    auto conn = MV_TRY(pool.get());
    return db::upsert_track_link(*conn, usuario_id, persistent_id, cancion_id, file_path, utc_now_iso());
  }());
}

namespace {

// Walks the tree with one shared path, pushing a name on the way in and popping it on the way out.
// A node without children is recorded under its own id, and its path includes its own name: Gigs,
// 2019, Set 1.
void collect_paths(const std::vector<MusicLibraryNode>& nodes, NamePath& path,
                   std::unordered_map<std::string, NamePath>& out) {
  for (const MusicLibraryNode& n : nodes) {
    path.push_back(n.name);
    if (!n.children.empty())
      collect_paths(n.children, path, out);
    else
      out.insert_or_assign(n.persistent_id, path);
    path.pop_back();
  }
}

}  // namespace

std::unordered_map<std::string, NamePath> collect_playlist_folder_paths(const std::vector<MusicLibraryNode>& top) {
  std::unordered_map<std::string, NamePath> out;
  NamePath path;
  collect_paths(top, path, out);
  return out;
}

std::string folder_path_key(const NamePath& path) {
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    // The separator keeps different splits apart: without it, "ab", "c" and "a", "bc" would share
    // a key.
    if (i) out.push_back('\x1f');
    out += name_key(path[i]);
  }
  return out;
}

// Values whose paths share a key are kept in input order, which decides which one cover_step tries
// first.
FolderGroups group_values_by_key(const std::vector<std::pair<std::string, NamePath>>& values) {
  FolderGroups out;
  for (const auto& [value, path] : values) out[folder_path_key(path)].push_back(value);
  return out;
}

std::vector<std::string> lookup_folder_group(const NamePath& path, const FolderGroups& groups) {
  auto it = groups.find(folder_path_key(path));
  return it == groups.end() ? std::vector<std::string>{} : it->second;
}

// Drops additions to a title before making its key, so "Song (Live)" and "Song - Remastered" both
// give the key of "Song". Each mark begins with a space, so a hyphen inside a word or a bracket at
// the very start cuts nothing.
std::string title_cut_key(std::string_view title) {
  std::string_view t = trim_unicode(title);
  for (std::string_view cut : {" (", " [", " - "})
    if (const size_t at = t.find(cut); at != std::string_view::npos) t = t.substr(0, at);
  return name_key(t);
}

// For each track of a, gives the index of its partner in b, or nullopt. Partners only move forward
// and none is used twice. With a as X, Y, Z and b as X, Q, Z, the result is 0, none, 2, given a
// window of at least 2 and fitting lengths.
std::vector<std::optional<size_t>> align_tracks(const std::vector<AlignTrack>& a, const std::vector<AlignTrack>& b) {
  // Keys of B once, not once per window visit.
  std::vector<std::string> b_keys, b_cut;
  b_keys.reserve(b.size());
  b_cut.reserve(b.size());
  for (const AlignTrack& t : b) {
    b_keys.push_back(name_key(t.title));
    b_cut.push_back(title_cut_key(t.title));
  }
  std::vector<std::optional<size_t>> out;
  out.reserve(a.size());
  size_t cursor = 0;
  for (const AlignTrack& t : a) {
    const std::string key = name_key(t.title);
    std::optional<std::string> cut;
    std::optional<size_t> hit;
    const size_t end = std::min(cursor + kAlignWindow, b.size());
    for (size_t j = cursor; j < end; ++j) {
      // A length of zero or less on either side is unknown, and the titles alone then decide.
      const bool unknown = t.duration_secs <= 0 || b[j].duration_secs <= 0;
      if (!unknown && std::fabs(t.duration_secs - b[j].duration_secs) > kAlignToleranceSecs) continue;
      // The shortened titles are compared only when the full ones differ. The first candidate that
      // passes wins, even if a later one in the window has the exact title.
      if (key != b_keys[j]) {
        if (!cut) cut = title_cut_key(t.title);
        if (*cut != b_cut[j]) continue;
      }
      hit = j;
      break;
    }
    // A miss leaves the cursor in place, so one extra track in a does not push the following ones
    // out of the window.
    if (hit) cursor = *hit + 1;
    out.push_back(hit);
  }
  return out;
}

// Returns the id if the collection exists; otherwise returns nullopt and appends to pending what
// must be created. It climbs from key to the nearest existing ancestor or the top. If C lies under
// B and B under the existing A, pending receives B with A's id, then C with B's key. On an error
// pending is unchanged, as it is filled only after the climb.
Result<std::optional<std::string>> resolve_planned_collection(
    const std::unordered_map<std::string, std::string>& created, const std::vector<PlannedCollection>& planned,
    const std::string& key, std::vector<PendingCollection>& pending) {
  // Parents are few levels up; a malformed plan whose parents loop is refused rather than
  // followed forever.
  std::vector<std::string> chain;
  std::string current = key;
  std::optional<std::string> parent_id;
  for (;;) {
    if (auto it = created.find(current); it != created.end()) {
      if (chain.empty()) return std::optional<std::string>(it->second);
      parent_id = it->second;
      break;
    }
    auto pc = std::find_if(planned.begin(), planned.end(), [&](const PlannedCollection& c) { return c.key == current; });
    if (pc == planned.end()) return fail(AppError::validation(fmt::format("planned collection missing: {}", current)));
    if (pc->existing_id) {
      if (chain.empty()) return std::optional<std::string>(*pc->existing_id);
      parent_id = pc->existing_id;
      break;
    }
    if (std::find(chain.begin(), chain.end(), current) != chain.end())
      return fail(AppError::validation(fmt::format("planned collection missing: {}", current)));
    chain.push_back(current);
    if (!pc->parent_key) break;
    current = *pc->parent_key;
  }
  // Outermost first, each child naming the pending parent before it.
  std::optional<std::string> parent_key;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const PlannedCollection& pc =
        *std::find_if(planned.begin(), planned.end(), [&](const PlannedCollection& c) { return c.key == *it; });
    // Only the outermost new collection can take an existing parent's id; the others refer to the
    // one before them by key.
    pending.push_back({pc.key, pc.name, parent_key ? std::nullopt : parent_id, parent_key});
    parent_key = pc.key;
  }
  return std::optional<std::string>();
}

namespace {

std::string replace_all(std::string text, std::string_view what, std::string_view with) {
  std::string out;
  out.reserve(text.size());
  size_t from = 0;
  // Continues after each match in the source text, so inserted text is not searched again in this
  // pass. The searched text must not be empty, or the position would never advance.
  for (size_t at; (at = text.find(what, from)) != std::string::npos; from = at + what.size()) {
    out.append(text, from, at - from);
    out.append(with);
  }
  out.append(text, from, std::string::npos);
  return out;
}

}  // namespace

std::string gap_note_text(const MusicImportLabels& labels, const MusicLibraryTrack& track, MusicImportGapReason reason) {
  std::string_view reason_text;
  switch (reason) {
    case MusicImportGapReason::CloudOnly:
      reason_text = labels.reason_cloud_only;
      break;
    case MusicImportGapReason::Drm:
      reason_text = labels.reason_drm;
      break;
    case MusicImportGapReason::NotInAppleMusic:
      reason_text = labels.reason_not_in_apple_music;
      break;
    case MusicImportGapReason::Failed:
      reason_text = labels.reason_failed;
      break;
  }
  std::string text = replace_all(labels.gap_note, "{title}", track.name);
  // A track without an artist shows a dash in its place.
  text = replace_all(std::move(text), "{artist}", track.artist ? std::string_view(*track.artist) : "\u2014");
  return replace_all(std::move(text), "{reason}", reason_text);
}

// Spaces the starts of requests, so time spent in a request counts towards the interval. At 300
// ms, a turn taken at 1000 makes the next due at 1300: a call at 1100 sleeps 200, while one at
// 2000 goes at once and sets 2300, with no catching up.
void wait_for_turn(RequestPacer& pacer, const runtime::Clock& clock) {
  const auto now = clock.now();
  if (now < pacer.next_at) clock.sleep_for(pacer.next_at - now);
  pacer.next_at = clock.now() + pacer.interval;
}

// A playlist whose list is present but empty is not missing, so it is not read again.
std::vector<std::string> missing_playlist_ids(const std::vector<std::string>& ids, const PlaylistTracks& tracks) {
  std::vector<std::string> out;
  for (const std::string& id : ids)
    if (!tracks.count(id)) out.push_back(id);
  return out;
}

uint32_t total_track_count(const std::vector<std::string>& ids, const PlaylistTracks& tracks) {
  // Summed in 64 bits and capped on return, so a huge total stops at the maximum instead of
  // wrapping round.
  uint64_t sum = 0;
  for (const std::string& id : ids)
    if (auto it = tracks.find(id); it != tracks.end()) sum += it->second.size();
  return static_cast<uint32_t>(std::min<uint64_t>(sum, UINT32_MAX));
}

}  // namespace marvolt::music_library
