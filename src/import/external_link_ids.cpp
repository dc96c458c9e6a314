#include "import/external_link_ids.hpp"

#include <algorithm>

#include "audio/cover.hpp"
#include "db/queries/portadas_album.hpp"

namespace marvolt::import {

namespace {

// The cover table admits the MusicBrainz family's label, under which the archive's covers go.
constexpr const char* kCoverArtSource = "musicbrainz";

}  // namespace

Result<void> update_cancion_external_ids(db::Connection& c, std::string_view cancion_id,
                                         const std::optional<std::string>& musicbrainz_recording_id,
                                         const std::optional<std::string>& isrc,
                                         const std::optional<std::string>& uri_spotify,
                                         const std::optional<std::string>& uri_apple_music, std::string_view now) {
  MV_TRY(db::execute(c,
                     "UPDATE cancion SET musicbrainz_recording_id = COALESCE(musicbrainz_recording_id, ?1), "
                     "isrc = COALESCE(isrc, ?2), uri_spotify = COALESCE(uri_spotify, ?3), "
                     "uri_apple_music = COALESCE(uri_apple_music, ?4), updated_at = ?5 "
                     "WHERE id = ?6 AND eliminado = 0",
                     musicbrainz_recording_id, isrc, uri_spotify, uri_apple_music, now, cancion_id));
  return {};
}

std::vector<std::string> collect_cover_candidates(const std::optional<std::string>& chosen,
                                                  const std::vector<std::string>& release_ids, size_t limit) {
  std::vector<std::string> out;
  if (chosen && limit > 0) out.push_back(*chosen);
  for (const auto& id : release_ids) {
    if (out.size() >= limit) break;
    if (chosen && id == *chosen) continue;
    out.push_back(id);
  }
  return out;
}

Result<bool> store_cover_art(db::Connection& c, std::string_view cancion_id, const std::optional<std::string>& album,
                             const std::optional<std::string>& artista_id, const std::string& image,
                             std::string_view now) {
  auto resized = audio::resize_cover(std::vector<uint8_t>(image.begin(), image.end()));
  if (!resized) return false;
  const std::optional<std::string> artist = artista_id && !artista_id->empty() ? artista_id : std::nullopt;
  const std::string portada = MV_TRY(db::find_or_create_portada_album(c, album, artist, *resized, kCoverArtSource, now));
  MV_TRY(db::execute(c,
                     "UPDATE cancion SET portada_album_id = COALESCE(portada_album_id, ?1), updated_at = ?2 "
                     "WHERE id = ?3",
                     portada, now, cancion_id));
  return true;
}

}  // namespace marvolt::import
