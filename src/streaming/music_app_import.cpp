/*
 * Turns a playlist's tracks into pool songs, attached either to a session made for them or to an
 * existing song set. Both imports read the tracks, classify each one, and pass the importable ones
 * through add_track, which records the result in a shared ImportOutcome. The session import
 * classifies everything first, so that it can refuse before creating anything; the set import
 * classifies as it goes and links the songs at the end. A track the pool core refuses becomes an
 * error text, whereas a failed playlist read or a failure of this code's own database calls ends
 * the import.
 */
#include "streaming/music_app_import.hpp"

#include <vector>

#include "db/queries/elencos.hpp"
#include "db/queries/sesiones.hpp"
#include "streaming/classification.hpp"

namespace marvolt::streaming {

namespace {

// Borrows the track: the vector it points into must outlive this value and must not be resized
// meanwhile.
struct Importable {
  const platform::MusicAppTrack* track;
  TrackRoute route;
};

// Only a Local route carries a file path; other routes are sent as an Apple Music playlist import
// with none. The metadata is filled in for both. The session id and position are passed together,
// or both left empty for a song set.
song_pool::PoolAddInput pool_input(const std::string& usuario_id, const Importable& t,
                              const std::optional<std::string>& sesion_id, std::optional<int32_t> position) {
  const bool local = t.route.kind == TrackRoute::Kind::Local;
  song_pool::StreamingInput meta;
  meta.title = t.track->title;
  meta.artist = t.track->artist;
  meta.album = t.track->album;
  meta.isrc = t.track->isrc;
  meta.duration_sec = t.track->duration_sec;
  return song_pool::PoolAddInput{
      .usuario_id = usuario_id,
      .source = local ? song_pool::CancionPoolSource::MusicAppLocalLibraryImport : song_pool::CancionPoolSource::AppleMusicPlaylistImport,
      .file_path = local ? std::optional<std::string>(t.route.path) : std::nullopt,
      .streaming = std::move(meta),
      .session_id = sesion_id,
      .session_position = position,
  };
}

// Hands one track to the pool core and records what happened; the song id on success.
std::optional<std::string> add_track(const MusicAppImport& ctx, ImportOutcome& outcome, const Importable& t,
                                     const std::optional<std::string>& sesion_id, std::optional<int32_t> position) {
  auto added = song_pool::add_cancion_to_pool_core(ctx.services, pool_input(ctx.usuario_id, t, sesion_id, position));
  if (!added) {
    outcome.add_track_error(t.track->title, added.error().display());
    return std::nullopt;
  }
  outcome.count_pool_add(t.track->title, t.track->artist, *added);
  return added->cancion_id;
}

void report(const MusicAppImport& ctx, size_t current, const std::string& title, size_t total) {
  // Progress is optional, and calling an empty std::function would throw.
  if (ctx.progress) ctx.progress(import_progress_payload(current, title, total));
}

UnimportableTrack unimportable(const platform::MusicAppTrack& t, const TrackRoute& route) {
  return UnimportableTrack{t.title, t.artist, route.reason};
}

}  // namespace

json import_progress_payload(size_t current, const std::string& title, size_t total) {
  return json{{"current", current}, {"currentTitle", title}, {"total", total}};
}

Result<ImportOutcome> import_music_app_playlist_as_sesion(const MusicAppImport& ctx, std::string_view playlist_id,
                                                          std::string title, std::optional<std::string> description,
                                                          bool am_connected) {
  const auto tracks = MV_TRY(ctx.source.playlist_tracks(playlist_id));
  ImportOutcome outcome;
  std::vector<Importable> importable;
  importable.reserve(tracks.size());
  for (const auto& t : tracks) {
    // The address of t stays valid because tracks is const and lives until the function returns.
    TrackRoute route = classify_music_app_track(t, am_connected);
    if (route.kind == TrackRoute::Kind::Unimportable) outcome.unimportable.push_back(unimportable(t, route));
    else importable.push_back({&t, std::move(route)});
  }
  // Runs before the insert, so a playlist with nothing to import leaves no empty session behind.
  // The error replaces the outcome, so the per-track reasons are not returned in this case.
  if (importable.empty()) return fail(AppError::validation("no_importable_tracks"));

  db::Sesion sesion;
  {
    auto conn = MV_TRY(ctx.services.pool->get());
    const db::CreateSesionInput input{.titulo = std::move(title), .descripcion = std::move(description)};
    // Only the session and its owner are covered by this transaction. Tracks are added after it,
    // so one that fails does not undo the session.
    sesion = MV_TRY(db::in_transaction(*conn, [&] { return db::insert_sesion_with_owner(*conn, input, ctx.usuario_id); }));
  }
  outcome.destination = ImportDestination::sesion(sesion.id);
  const std::optional<std::string> sesion_id = sesion.id;
  for (size_t i = 0; i < importable.size(); ++i) {
    report(ctx, i + 1, importable[i].track->title, importable.size());
    // Positions count importable tracks, not playlist places: with A, an unimportable B, and C, A
    // gets 1 and C gets 2. A track that fails in the pool core still uses up its number, so if the
    // second of three fails the others keep 1 and 3.
    add_track(ctx, outcome, importable[i], sesion_id, static_cast<int32_t>(i + 1));
  }
  return outcome;
}

Result<ImportOutcome> import_music_app_playlist_to_elenco(const MusicAppImport& ctx, std::string_view playlist_id,
                                                          const std::string& elenco_id, bool am_connected) {
  {
    auto conn = MV_TRY(ctx.services.pool->get());
    const db::ElencoRow row = MV_TRY(db::load_editable_elenco(*conn, elenco_id));
    MV_TRYV(db::refuse_foreign_personal_elenco(row, ctx.usuario_id));
  }
  const auto tracks = MV_TRY(ctx.source.playlist_tracks(playlist_id));
  ImportOutcome outcome;
  outcome.destination = ImportDestination::elenco(elenco_id);
  std::vector<std::string> songs;
  for (size_t i = 0; i < tracks.size(); ++i) {
    const auto& t = tracks[i];
    // Progress here covers the whole playlist, including tracks that turn out unimportable; the
    // session import reports over importable tracks only.
    report(ctx, i + 1, t.title, tracks.size());
    TrackRoute route = classify_music_app_track(t, am_connected);
    if (route.kind == TrackRoute::Kind::Unimportable) {
      outcome.unimportable.push_back(unimportable(t, route));
      continue;
    }
    // No session or position is given, so the song only enters the pool here; its id is kept for
    // linking to the set below.
    if (auto id = add_track(ctx, outcome, {&t, std::move(route)}, std::nullopt, std::nullopt)) songs.push_back(std::move(*id));
  }
  // Nothing to link is still a success here, and the outcome says why each track was left out or
  // failed.
  if (songs.empty()) return outcome;
  auto conn = MV_TRY(ctx.services.pool->get());
  // Links follow playlist order. The first insert that fails returns its error in place of the
  // outcome.
  for (const auto& id : songs) MV_TRYV(db::insert_elenco_cancion(*conn, elenco_id, id));
  return outcome;
}

}  // namespace marvolt::streaming
