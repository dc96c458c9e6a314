/*
 * Turns a file's tags into the artist and cover ids of its song, reusing a stored row where one
 * fits and creating one otherwise.
 */
#include "import/local_file_song_data.hpp"

#include "audio/cover.hpp"
#include "core/digest.hpp"
#include "core/text.hpp"
#include "db/queries/folder_import.hpp"
#include "db/queries/portadas_album.hpp"
#include "db/write_transaction.hpp"
#include "import/log_target.hpp"
#include "log/log.hpp"

namespace marvolt::import {

Result<std::optional<std::string>> resolve_artist_from_tags(db::Connection& c,
                                                           const std::optional<audio::AudioTags>& tags,
                                                           std::string_view now) {
  if (!tags || !tags->artist || is_blank(*tags->artist)) return std::optional<std::string>();
  const std::string key = normalize_name(*tags->artist);
  // A name can normalise to nothing; as a key it would join unrelated artists under one row.
  if (key.empty()) return std::optional<std::string>();
  // Looked for and created under the write lock together: two files of one artist enriched at
  // once would otherwise both find none and create the artist twice.
  return db::in_write_transaction(c, [&]() -> Result<std::optional<std::string>> {
    if (auto found = MV_TRY(db::find_artista_by_normalized_name(c, key))) return std::optional<std::string>(found->id);
    db::ArtistaView a;
    a.id = new_uuid_v4();
    // The tag's own spelling is kept for display, while the normalised key serves the lookup.
    a.nombre = *tags->artist;
    a.nombre_normalizado = key;
    a.fuente = "id3";
    a.created_at = std::string(now);
    a.updated_at = std::string(now);
    MV_TRYV(db::insert_artista(c, a));
    return std::optional<std::string>(std::move(a.id));
  });
}

// An unusable picture is only logged and the placeholder path is taken, whereas a database failure
// ends the call with its error.
Result<PortadaResolution> resolve_portada(db::Connection& c, const std::optional<audio::AudioTags>& tags,
                                          const std::optional<std::string>& album,
                                          const std::optional<std::string>& artista_id, std::string_view now) {
  if (tags && tags->picture) {
    auto resized = audio::resize_cover(*tags->picture);
    if (resized) {
      std::string id = MV_TRY(db::find_or_create_portada_album(c, album, artista_id, *resized, "id3", now));
      // The flag is true even if the cover row already existed: it tells that the picture could be
      // used, not that a row was made.
      return PortadaResolution{std::move(id), true};
    }
    MV_WARN(kLogTarget, "Cover resize failed", log::text("e", resized.error().display()));
  }
  // Only the placeholder needs an album; an embedded picture is stored above even without one.
  if (!album) return PortadaResolution{};
  std::string id = MV_TRY(db::find_or_create_portada_album(c, album, artista_id, std::nullopt, "placeholder", now));
  return PortadaResolution{std::move(id), false};
}

}  // namespace marvolt::import
