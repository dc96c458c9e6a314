/*
 * Resolves a track to a local song id in two stages, ISRC and then title with artist, and adds
 * whether that song has an available file. Both sides of a title comparison go through title_key,
 * while the artist is matched by its normalize_name key.
 */
#include "apple_music/catalog_match.hpp"

#include "core/text.hpp"
#include "db/queries/streaming_canciones.hpp"

namespace marvolt::apple_music {

namespace {

Result<bool> has_local_file(db::Connection& c, const std::string& cancion_id) {
  return db::cancion_has_available_file(c, cancion_id);
}

}  // namespace

std::string title_key(std::string_view title) { return to_lower_unicode(trim_unicode(title)); }

Result<std::optional<std::string>> find_cancion_by_title_and_artist(db::Connection& c, std::string_view title,
                                                                    std::string_view artist) {
  const std::string wanted = title_key(title);
  const std::string artist_key = normalize_name(trim_unicode(artist));
  // A title such as "   " trims to an empty key and ends here without a query, so it cannot match
  // a song whose own title is blank.
  if (wanted.empty() || artist_key.empty()) return std::optional<std::string>{};
  // The artist key narrows the songs to a handful; their titles are keyed here, the same way.
  return db::find_cancion_of_principal_artist(
      c, artist_key, [&](const std::string& titulo) { return title_key(titulo) == wanted; });
}

Result<std::optional<LocalMatch>> find_cancion_by_isrc_or_title(db::Connection& c,
                                                                const std::optional<std::string>& isrc,
                                                                std::string_view title,
                                                                const std::optional<std::string>& artist) {
  std::optional<std::string> id;
  if (isrc && !is_blank(*isrc))
    id = MV_TRY(db::find_cancion_by_isrc(c, trim_unicode(*isrc)));
  // Reached also when a non-blank ISRC matched no song, not only when it is absent. An ISRC hit
  // skips it, even if the titles differ.
  if (!id && artist && !is_blank(*artist)) id = MV_TRY(find_cancion_by_title_and_artist(c, title, *artist));
  if (!id) return std::optional<LocalMatch>{};
  // A failed file lookup fails the whole call; it is not reported as a match without a file.
  const bool local = MV_TRY(has_local_file(c, *id));
  return std::optional<LocalMatch>(LocalMatch{std::move(*id), local});
}

}  // namespace marvolt::apple_music
