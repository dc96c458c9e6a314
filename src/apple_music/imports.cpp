/*
 * Imports a playlist in two passes around a single resolve request. The first pass plans every
 * selected track under a connection that is given back before the request; the second walks the
 * plan in the same order and takes the next answer for each track that was sent. Plan, request and
 * answers are tied together by order alone. A track that cannot be resolved or stored leaves a
 * text in the outcome and the loop goes on. Both imports close with finish, after the last track.
 */
#include "apple_music/imports.hpp"

#include <unordered_set>

#include <fmt/format.h>

#include "apple_music/catalog_match.hpp"
#include "apple_music/import_steps.hpp"
#include "apple_music/progress.hpp"
#include "core/digest.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "db/outbox.hpp"
#include "db/queries/items_sesion.hpp"
#include "db/queries/sesiones.hpp"
#include "db/queries/streaming_canciones.hpp"
#include "db/write_transaction.hpp"

namespace marvolt::apple_music {

namespace {

using Reason = streaming::UnimportableReason::Kind;

// A blank id counts as no id, in line with the link built from it, which a blank id does not give
// either.
bool has_catalog_id(const AppleMusicTrack& t) { return t.catalog_id && !is_blank(*t.catalog_id); }

// One track of the selection as the loop handles it.
struct Planned {
  // Points into the `selected` vector of the running import, which must outlive the plan and not
  // change while the plan is in use.
  const AppleMusicTrack* track = nullptr;
  // Read twice: resolve_list uses it to choose what is sent, and the loop uses it to decide
  // whether to take an answer. Changing it between the two would shift every later answer to the
  // wrong track.
  bool to_resolve = false;               // in the resolve request
  // The session import may set this beside a catalogue id; the set import looks only when there is
  // no catalogue id and the playlist is a library one.
  std::optional<std::string> local_id;   // the local match
};

void progress(shell::AppHandle& app, size_t current, size_t total, std::string title) {
  emit_streaming_progress(app, IMPORT_PROGRESS_EVENT,
                          {static_cast<uint32_t>(current), static_cast<uint32_t>(total), std::move(title)});
}

std::vector<AppleMusicTrack> resolve_list(const std::vector<Planned>& plan) {
  std::vector<AppleMusicTrack> out;
  for (const auto& p : plan)
    if (p.to_resolve) out.push_back(*p.track);
  return out;
}

// Goes by the server's word: a song the server already knew counts as linked, even if session_song
// has just created its row here.
void count_created(AppleImportOutcome& o, const AppleMusicTrack& t, const ResolvedTrack& r, const std::string& id) {
  if (r.was_created) {
    ++o.created_new;
    o.created_review.push_back({t.title, t.artist, id, r.match_step});
  } else {
    ++o.linked_existing;
  }
}

// A song for a resolved track of a session: the server's when it is here (or the local match),
// else created under the server's id.
Result<std::string> session_song(db::Connection& c, const Planned& p, const ResolvedTrack& r) {
  // With a local match no song is created: the result is the server's id if that row is live, else
  // the matched one.
  if (p.local_id) return placed_cancion_id(c, r, p.local_id);
  if (MV_TRY(cancion_is_live(c, r.cancion_id))) return r.cancion_id;
  // Looked for again under the write lock: another import of the same track may have created it
  // since, and then it is used as it is.
  return create_streaming_only_cancion(c, streaming_input_from_apple_track(*p.track), std::nullopt, r.cancion_id);
}

// Inserts the item at the position and records it; false when the insert itself failed.
bool append_item(db::Connection& c, const std::string& sesion_id, uint32_t position, const std::string& cancion_id,
                 const std::string& title, std::vector<std::string>& errors) {
  const std::string id = new_uuid_v4();
  const std::string now = utc_now_iso();
  auto inserted = db::insert_cancion_item_sesion(c, id, sesion_id, static_cast<int64_t>(position), cancion_id, now);
  if (!inserted) {
    errors.push_back(fmt::format("Failed to append '{}' to sesion: {}", title, inserted.error().message()));
    return false;
  }
  // The row is in from here on, so the failures below still return true: its position is taken,
  // and giving it to the next song would put two items on one place. The queued JSON is made from
  // the row as read back from the database.
  auto item = db::load_item_sesion(c, id);
  if (!item) {
    errors.push_back(fmt::format("Failed to re-fetch item_sesion for '{}': {}", title, item.error().display()));
    return true;
  }
  if (auto queued = db::enqueue(c, "item_sesion", id, db::SyncOperation::Create, db::item_sesion_to_json(*item));
      !queued)
    errors.push_back(fmt::format("Failed to enqueue sync for '{}': {}", title, queued.error().display()));
  return true;
}

// `current` counts the tracks already handled, so the loops report 0 to total - 1 and only this
// call reports total of total. It runs even when every track failed.
void finish(shell::AppHandle& app, size_t total) {
  progress(app, total, total, "");
  emit_import_sync_applied(app);
}

}  // namespace

json apple_import_outcome_json(const AppleImportOutcome& o) {
  return json{{"linked_existing", o.linked_existing},
              {"created_new", o.created_new},
              {"already_in_destination", o.already_in_destination},
              {"unimportable", codec::write(o.unimportable)},
              {"destination", codec::write(o.destination)},
              {"errors", o.errors},
              {"created_review", codec::write(o.created_review)}};
}

Result<AppleImportOutcome> import_playlist_as_sesion(shell::AppHandle& app, db::DbPool& pool,
                                                     const AppleMusicPlaylist& playlist,
                                                     const SesionImportRequest& request,
                                                     streaming::UnimportableReason::Kind unimportable_reason) {
  const std::vector<AppleMusicTrack> selected = select_playlist_positions(playlist.tracks, request.selected_positions);
  const size_t total = selected.size();

  std::vector<Planned> plan(total);
  {
    auto conn = MV_TRY(pool.get());
    bool any = false;
    for (size_t i = 0; i < total; ++i) {
      const AppleMusicTrack& t = selected[i];
      plan[i].track = &t;
      // Looked up for every track, with or without a catalogue id, because a local match lets
      // session_song use an existing song.
      if (auto found = MV_TRY(find_cancion_by_isrc_or_title(*conn, t.isrc, t.title, t.artist)))
        plan[i].local_id = std::move(found->cancion_id);
      plan[i].to_resolve = plan[i].local_id || has_catalog_id(t);
      any = any || plan[i].to_resolve;
    }
    // An empty selection ends here too, since `any` stays false. Nothing has been written yet, so
    // no empty session is left behind.
    if (!any) return fail(AppError::validation("no_importable_tracks"));
  }

  // Comes before the session is inserted: if the request fails, the import returns without having
  // created one.
  const auto resolved = MV_TRY(resolve_tracks_batch(app, pool, resolve_list(plan), APPLE_IMPORT_SOURCE));

  AppleImportOutcome out;
  {
    auto conn = MV_TRY(pool.get());
    auto sesion = MV_TRY(db::insert_sesion_with_owner(*conn, {request.titulo, request.descripcion}, request.usuario_id));
    out.destination = streaming::ImportDestination::sesion(std::move(sesion.id));
  }
  // A reference into `out`, valid because the destination is not assigned again before the return.
  const std::string& sesion_id = out.destination.id;
  // Kept for the pending-cover upload: the server takes it only once sync has brought the session.
  if (playlist.cover_url) import_playlist_cover(pool, sesion_id, *playlist.cover_url, out.errors);

  // Two counters that move apart. With four tracks, the second not importable and the third
  // answered with an error, the answers used are 0, 1 and 2, while the first and fourth songs get
  // positions 1 and 2, without a gap.
  uint32_t position = 1;
  size_t answer = 0;
  for (size_t processed = 0; processed < total; ++processed) {
    const Planned& p = plan[processed];
    const AppleMusicTrack& t = *p.track;
    progress(app, processed, total, t.title);
    if (!p.to_resolve) {
      out.unimportable.push_back({t.title, t.artist, {unimportable_reason}});
      continue;
    }
    // Advanced before the error test, so that a failed answer is used up as well.
    const ResolvedTrack& r = resolved[answer++];
    if (r.error) {
      out.errors.push_back(fmt::format("Failed to resolve '{}': {}", t.title, *r.error));
      continue;
    }
    std::string cancion_id;
    {
      // The inner scope gives this connection back before the next one is taken, so a track never
      // holds two.
      auto conn = MV_TRY(pool.get());
      auto song = session_song(*conn, p, r);
      if (!song) {
        out.errors.push_back(fmt::format("Failed to create '{}': {}", t.title, song.error().display()));
        continue;
      }
      cancion_id = std::move(*song);
    }
    // Counted once the song is settled, before the item is added: a song whose item fails shows up
    // both in the counts and in `errors`.
    count_created(out, t, r, cancion_id);
    auto conn = MV_TRY(pool.get());
    mirror_usuario_cancion(*conn, request.usuario_id, cancion_id, t.title, out.errors);
    if (append_item(*conn, sesion_id, position, cancion_id, t.title, out.errors)) ++position;
  }
  finish(app, total);
  return out;
}

Result<AppleImportOutcome> import_playlist_to_elenco(shell::AppHandle& app, db::DbPool& pool,
                                                     const AppleMusicPlaylist& playlist, const std::string& elenco_id,
                                                     const std::string& user_id,
                                                     const std::optional<std::vector<int32_t>>& selected_positions,
                                                     bool library) {
  const std::vector<AppleMusicTrack> selected = select_playlist_positions(playlist.tracks, selected_positions);
  const size_t total = selected.size();

  std::unordered_set<std::string> current;
  std::vector<Planned> plan(total);
  {
    auto conn = MV_TRY(pool.get());
    const auto ids = MV_TRY(db::list_elenco_cancion_ids(*conn, elenco_id));
    // Taken before any write and not updated later, so "already in destination" means in the set
    // before this import. A second copy of a song within the same playlist counts as linked.
    current.insert(ids.begin(), ids.end());
    for (size_t i = 0; i < total; ++i) {
      const AppleMusicTrack& t = selected[i];
      plan[i].track = &t;
      plan[i].to_resolve = has_catalog_id(t);
      if (!plan[i].to_resolve && library)
        if (auto found = MV_TRY(find_cancion_by_isrc_or_title(*conn, t.isrc, t.title, t.artist))) {
          plan[i].local_id = std::move(found->cancion_id);
          plan[i].to_resolve = true;
        }
    }
  }

  // If no track is to be resolved this returns an empty list without a request, and the loop below
  // lists each track as unimportable; unlike the session import, that is a normal outcome.
  const auto resolved = MV_TRY(resolve_tracks_batch(app, pool, resolve_list(plan), APPLE_IMPORT_SOURCE));

  AppleImportOutcome out;
  out.destination = streaming::ImportDestination::elenco(elenco_id);
  size_t answer = 0;
  for (size_t i = 0; i < total; ++i) {
    const Planned& p = plan[i];
    const AppleMusicTrack& t = *p.track;
    progress(app, i, total, t.title);
    if (!p.to_resolve) {
      out.unimportable.push_back({t.title, t.artist, {library ? Reason::library_local_without_catalog : Reason::no_catalog_id}});
      continue;
    }
    const ResolvedTrack& r = resolved[answer++];
    if (r.error) {
      out.errors.push_back(fmt::format("Failed to resolve '{}': {}", t.title, *r.error));
      continue;
    }
    auto conn = MV_TRY(pool.get());
    StreamingTrackInput input = streaming_input_from_apple_track(t);
    // A song already here under the server's id (or found locally) is linked as it is; creating
    // it again would fail on its id. The look and the writes are one transaction under the write
    // lock, so another import of the same track at once cannot create the song in between.
    auto added = db::in_write_transaction(*conn, [&]() -> Result<AddedTrack> {
      // Without a local match this is just the server's id, which may have no row here; the next
      // test decides between linking and creating.
      const std::string id = MV_TRY(placed_cancion_id(*conn, r, p.local_id));
      if (MV_TRY(cancion_is_live(*conn, id))) {
        MV_TRYV(fill_and_link_song(*conn, elenco_id, input, id));
        return AddedTrack{id, false};
      }
      return add_streaming_track_to_elenco(*conn, elenco_id, std::move(input), id);
    });
    if (!added) {
      out.errors.push_back(fmt::format("Failed to import '{}': {}", t.title, added.error().display()));
      continue;
    }
    // Goes by what the transaction did in this database, not by the server's `was_created`, which
    // the session import counts by.
    if (added->created) {
      ++out.created_new;
      out.created_review.push_back({t.title, t.artist, added->cancion_id, r.match_step});
    } else if (current.contains(added->cancion_id)) {
      ++out.already_in_destination;
    } else {
      ++out.linked_existing;
    }
    // Runs after the transaction, so a failure here adds a text but leaves the song in the set.
    mirror_usuario_cancion(*conn, user_id, added->cancion_id, t.title, out.errors);
  }
  finish(app, total);
  return out;
}

}  // namespace marvolt::apple_music
