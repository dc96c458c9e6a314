#include "song_pool/pool_rows.hpp"

#include <vector>

#include "core/digest.hpp"
#include "core/text.hpp"
#include "song_pool/match_keys.hpp"

namespace marvolt::song_pool {

Result<std::optional<std::string>> find_cancion_by_duration_and_names(db::Connection& c, std::optional<double> duration,
                                                                      const std::optional<std::string>& title,
                                                                      const std::optional<std::string>& artist) {
  if (!duration || !title || !artist) return std::optional<std::string>{};
  const std::string title_key = normalize_match_text(*title);
  const std::string artist_key = normalize_match_text(*artist);
  return db::find_cancion_credit_in_duration(
      c, *duration - 2.0, *duration + 2.0,
      [&](const std::string& titulo) { return normalize_match_text(titulo) == title_key; },
      [&](const std::string& nombre) { return normalize_match_text(nombre) == artist_key; });
}

Result<void> create_provisional_cancion(db::Connection& c, std::string_view id, const db::ResolveRequest& req,
                                        std::string_view now) {
  MV_TRYV(db::insert_provisional_cancion(c, id, req, now));

  const std::string text = req.artist ? std::string(trim_unicode(*req.artist)) : std::string();
  if (text.empty()) {
    MV_TRYV(db::insert_cancion_credit(c, id, db::PLACEHOLDER_ARTISTA_ID, "principal", 0));
  } else {
    // An existing artist whose own name holds a separator stays one artist.
    // A failed lookup stops the song rather than adding a second copy of an existing artist.
    // The whole text's look-up answers for every name with its key (an artist added under that
    // key becomes its answer), so that a one-name text is looked up once.
    const std::string whole_key = normalize_name(text);
    std::optional<std::string> whole = MV_TRY(db::find_live_artista_by_normalized_name(c, whole_key));
    const std::vector<std::string> names = whole ? std::vector<std::string>{text} : split_artist_credits(text);
    for (size_t i = 0; i < names.size(); ++i) {
      const std::string key = normalize_name(names[i]);
      if (key.empty()) continue;
      std::optional<std::string> artista_id =
          key == whole_key ? whole : MV_TRY(db::find_live_artista_by_normalized_name(c, key));
      if (!artista_id) {
        artista_id = new_uuid_v4();
        MV_TRYV(db::insert_id3_artista(c, *artista_id, names[i], key, now));
        if (key == whole_key) whole = artista_id;
      }
      MV_TRYV(db::insert_cancion_credit(c, id, *artista_id, "principal", static_cast<int64_t>(i)));
    }
  }
  return db::link_cover_url(c, id, req, now);
}

}  // namespace marvolt::song_pool
