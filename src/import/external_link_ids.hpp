// What the outside services tell about a local song, stored without ever replacing a stored
// value: its MusicBrainz recording id ("none" once a lookup found nothing), ISRC, streaming
// links, and a Cover Art Archive cover.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "db/connection.hpp"

namespace marvolt::import {

// Marks a song that was looked up and could not be identified; never sent or shown as an id.
inline constexpr const char* NO_RECORDING = "none";

// The chosen release first, then the other releases in order, at most `limit` in all.
std::vector<std::string> collect_cover_candidates(const std::optional<std::string>& chosen,
                                                  const std::vector<std::string>& release_ids, size_t limit);

// Resizes the downloaded picture, stores it as the (album, artist) cover under the source
// 'musicbrainz' and gives it to the song when the song has none yet. True when a cover row was
// found or made; false when the picture could not be resized.
Result<bool> store_cover_art(db::Connection& c, std::string_view cancion_id, const std::optional<std::string>& album,
                             const std::optional<std::string>& artista_id, const std::string& image,
                             std::string_view now);

}  // namespace marvolt::import
