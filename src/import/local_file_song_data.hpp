// Completing a song from one of its local files: the principal artist found or created from
// the tag's artist name, and the album cover from the embedded picture or a placeholder row.
// The measured values are stored by db::write_enrichment_results. Nothing here opens a
// transaction or records anything in the change outbox.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "audio/tags.hpp"
#include "core/error.hpp"
#include "db/connection.hpp"

namespace marvolt::import {

// The live artist whose normalised name is the tag artist's, else a new 'id3' artist; none
// when the tags are unreadable (nullopt) or name nobody.
Result<std::optional<std::string>> resolve_artist_from_tags(db::Connection& c,
                                                           const std::optional<audio::AudioTags>& tags,
                                                           std::string_view now);

struct PortadaResolution {
  std::optional<std::string> portada_album_id;
  bool extracted = false;  // the cover came from the embedded picture
};

// The embedded picture, fitted into the cover size, as an 'id3' cover of (album, artist); a
// picture that cannot be resized falls back to an imageless 'placeholder' row for the album;
// without an album, no cover.
Result<PortadaResolution> resolve_portada(db::Connection& c, const std::optional<audio::AudioTags>& tags,
                                          const std::optional<std::string>& album,
                                          const std::optional<std::string>& artista_id, std::string_view now);

}  // namespace marvolt::import
