/*
 * Works out, through reads alone, what an import of a playlist would meet. The preview checks the
 * song set, finds the playlist and its size, and only then reads the tracks. Each track is then
 * matched to a catalogue song, looked up in the user's pool and given a route, and those three
 * answers feed both its row and the summary. Matching tries the ISRC and falls back on the artist
 * keys, whose order decides which candidate wins. The first failed read ends the whole preview.
 */
#include "streaming/music_app_preview.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/text.hpp"
#include "db/queries/cancion_matches.hpp"
#include "db/queries/cancion_pool.hpp"
#include "db/queries/elencos.hpp"
#include "song_pool/match_keys.hpp"
#include "streaming/classification.hpp"

namespace marvolt::streaming {

namespace {

// The word separators have a space on both sides, so an "x" or "ft" inside a name does not cut it.
constexpr std::string_view kSeparators[] = {" featuring ", " feat. ", " feat ", " ft. ", " ft ",
                                            " & ",         ", ",      " x ",    " \u00b7 "};

// Drops empty and repeated keys while keeping first-seen order, which is the order the lookups run
// in.
void add_key(std::vector<std::string>& keys, std::string key) {
  if (key.empty() || std::find(keys.begin(), keys.end(), key) != keys.end()) return;
  keys.push_back(std::move(key));
}

// Cuts every part at each occurrence of sep and trims the pieces: "a & b & c" on " & " gives "a",
// "b", "c". A part without sep comes through whole, and an empty piece is kept here for add_key to
// discard.
std::vector<std::string> split_on(const std::vector<std::string>& parts, std::string_view sep) {
  std::vector<std::string> out;
  for (const auto& p : parts) {
    size_t from = 0;
    while (true) {
      const size_t at = p.find(sep, from);
      const std::string_view piece = std::string_view(p).substr(from, at == std::string::npos ? std::string::npos : at - from);
      out.emplace_back(trim_unicode(piece));
      if (at == std::string::npos) break;
      from = at + sep.size();
    }
  }
  return out;
}

Result<std::optional<std::string>> match_track(db::Connection& c, const platform::MusicAppTrack& t) {
  if (t.isrc) {
    // An ISRC hit is final: title, artist and duration are not compared.
    auto by_isrc = MV_TRY(db::find_live_cancion_by_isrc(c, *t.isrc));
    if (by_isrc) return by_isrc;
  }
  if (!t.artist) return std::optional<std::string>();
  const std::vector<std::string> keys = preview_artist_keys(*t.artist);
  if (keys.empty()) return std::optional<std::string>();
  const std::string title_key = song_pool::normalize_match_text(t.title);
  // Both titles go through the same normalization, so the comparison is on match text and not on
  // the spelling as stored.
  const auto same_title = [&](const std::string& titulo) { return song_pool::normalize_match_text(titulo) == title_key; };
  for (const auto& key : keys) {
    // The window is two seconds either way, so a 200-second track looks between 198 and 202. The
    // first key that finds a song ends the search.
    auto found = MV_TRY(db::find_live_cancion_by_artist_key(c, t.duration_sec - 2.0, t.duration_sec + 2.0, key, same_title));
    if (found) return found;
  }
  return std::optional<std::string>();
}

Result<int32_t> count_in_elenco(db::Connection& c, const std::string& elenco_id, const std::vector<std::string>& ids) {
  if (ids.empty()) return 0;
  return db::count_elenco_canciones_among(c, elenco_id, ids);
}

}  // namespace

std::vector<std::string> preview_artist_keys(std::string_view artist) {
  std::vector<std::string> keys;
  add_key(keys, normalize_name(artist));
  const std::string match = song_pool::normalize_match_text(artist);
  add_key(keys, match);
  // Each separator is applied to the pieces left by the one before. The match text "ana feat. luis
  // & eva" becomes "ana" and "luis & eva", then "ana", "luis" and "eva". With no separator the
  // single piece equals the whole text, and add_key drops it as a repeat.
  std::vector<std::string> parts{match};
  for (const auto sep : kSeparators) parts = split_on(parts, sep);
  for (auto& p : parts) add_key(keys, std::move(p));
  return keys;
}

Result<MusicAppPlaylistPreview> preview_music_app_playlist(platform::MusicAppPlaylistSource& source, db::DbPool& pool,
                                                           const std::string& usuario_id, std::string_view playlist_id,
                                                           const std::optional<std::string>& elenco_id,
                                                           bool am_connected) {
  // The set counted against must be one the user may read: a missing set, or another user's,
  // is not found rather than counted as holding nothing.
  if (elenco_id) {
    auto conn = MV_TRY(pool.get());
    MV_TRYV(db::refuse_other_users_elenco(MV_TRY(db::get_elenco_by_id(*conn, *elenco_id)), usuario_id));
  }
  const auto playlists = MV_TRY(source.list_playlists());
  const auto found = std::find_if(playlists.begin(), playlists.end(),
                                  [&](const platform::MusicAppPlaylist& p) { return p.persistent_id == playlist_id; });
  if (found == playlists.end())
    return fail(AppError::validation(fmt::format("Music.app playlist not found: {}", playlist_id)));
  // Tests the count from the playlist listing, so an oversized playlist is refused before its
  // tracks are read. Exactly PREVIEW_MAX_TRACKS is accepted.
  if (found->track_count > PREVIEW_MAX_TRACKS)
    return fail(AppError::validation(fmt::format(
        "Esta playlist tiene {} canciones — Phase 1 admite hasta {}. Phase 2 añadirá soporte para playlists más grandes.",
        found->track_count, PREVIEW_MAX_TRACKS)));
  auto tracks = MV_TRY(source.playlist_tracks(playlist_id));

  MusicAppPlaylistPreview preview{.playlist = *found};
  MusicAppPreviewSummary& sum = preview.summary;
  preview.tracks.reserve(tracks.size());
  std::vector<std::string> matched_ids;
  int32_t routable = 0;
  auto conn = MV_TRY(pool.get());
  for (auto& t : tracks) {
    const auto matched = MV_TRY(match_track(*conn, t));
    std::string status = "NewTrack";
    if (matched) {
      status = MV_TRY(db::is_live_usuario_cancion(*conn, usuario_id, *matched)) ? "ExistsWithLocalFile" : "ExistsStreamingOnly";
      // Two tracks that match the same song put its id in this list twice.
      matched_ids.push_back(*matched);
    }
    const TrackRoute route = classify_music_app_track(t, am_connected);
    if (route.kind != TrackRoute::Kind::Unimportable) ++routable;
    // Each track falls into exactly one of four counters, so in_pool, in_catalog, new_tracks and
    // no_local_file add up to the number of tracks. One without a file counts only as
    // no_local_file, even when its status says it matched.
    if (t.location) {
      if (status == "ExistsWithLocalFile") ++sum.in_pool;
      else if (status == "ExistsStreamingOnly") ++sum.in_catalog;
      else ++sum.new_tracks;
    } else {
      ++sum.no_local_file;
    }
    // Counted independently of the four above, so a track can be in both.
    if (is_streamable_cloud_status(t.cloud_status) && t.isrc) ++sum.via_apple_music;
    // Read before the move: t is the first initializer below, so its location could no longer be
    // relied on after it. Any new use of t belongs above that line too.
    const bool importable = t.location.has_value();
    preview.tracks.push_back(MusicAppPreviewTrack{std::move(t), std::move(status), importable, matched,
                                                  std::string(routing_text(route.kind))});
  }
  // Without a song set both counts stay empty, which differs from a count of zero.
  if (elenco_id) {
    sum.would_add_to_elenco = routable;
    sum.already_in_elenco = MV_TRY(count_in_elenco(*conn, *elenco_id, matched_ids));
  }
  return preview;
}

}  // namespace marvolt::streaming
