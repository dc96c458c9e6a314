// What audio files carry, turned into what the catalogue stores: their tags and embedded
// picture, covers brought to one bounded JPEG form, album-cover rows, and the ASCII codes of
// artists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace marvolt::db {
class Connection;
}

namespace marvolt::audio {

struct AudioTags {
  std::optional<std::string> title;
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::optional<std::vector<uint8_t>> picture;
  std::optional<uint32_t> track;
  std::optional<uint32_t> year;
};

// The tag of the container's own kind (ID3v2 for MPEG, WAV and AIFF; Vorbis comments for
// FLAC and Ogg; the MP4 item list), else the first tag the file carries.
Result<AudioTags> read_tags(const std::string& path);

// Any JPEG or PNG picture fitted into 500 x 500 (aspect kept, Lanczos3), as an RGB baseline
// JPEG of quality 75.
Result<std::vector<uint8_t>> resize_cover(const std::vector<uint8_t>& image);

// The id of the album-cover row for (album, artist), NULL matching NULL; a new row with the
// picture and source when there is none. An existing row is returned unchanged.
Result<std::string> find_or_create_portada_album(db::Connection& conn, const std::optional<std::string>& album,
                                                 const std::optional<std::string>& artista_id,
                                                 const std::optional<std::vector<uint8_t>>& imagen,
                                                 std::string_view fuente, std::string_view now);

// Lower-case ASCII letters and digits joined by single hyphens, from the compatibility
// decomposition of the text.
std::string slugify_ascii(std::string_view text);

// "{slug}-{4 random hex digits}", with the slug "artista" for a name that gives none.
std::string generate_artista_code(std::string_view name);

}  // namespace marvolt::audio
