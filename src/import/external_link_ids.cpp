/*
 * Picks the releases whose covers are worth trying, then stores a downloaded image as a cover row
 * and links it to the song.
 */
#include "import/external_link_ids.hpp"

#include <algorithm>

#include "audio/cover.hpp"
#include "db/queries/cancion_pool.hpp"
#include "db/queries/portadas_album.hpp"

namespace marvolt::import {

namespace {

// The cover table admits the MusicBrainz family's label, under which the archive's covers go.
constexpr const char* kCoverArtSource = "musicbrainz";

}  // namespace

std::vector<std::string> collect_cover_candidates(const std::optional<std::string>& chosen,
                                                  const std::vector<std::string>& release_ids, size_t limit) {
  // With limit 3, chosen A and releases B, A, C, D the result is A, B, C: the chosen id is not
  // repeated, and D is over the limit.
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
  // An image that cannot be resized answers false before any database write; database failures
  // come back as errors.
  auto resized = audio::resize_cover(std::vector<uint8_t>(image.begin(), image.end()));
  if (!resized) return false;
  // An empty artist id counts as no artist, so it never becomes part of the cover's key.
  const std::optional<std::string> artist = artista_id && !artista_id->empty() ? artista_id : std::nullopt;
  const std::string portada = MV_TRY(db::find_or_create_portada_album(c, album, artist, *resized, kCoverArtSource, now));
  MV_TRYV(db::fill_cancion_portada(c, cancion_id, portada, now));
  return true;
}

}  // namespace marvolt::import
