// The song-set document made from analysed tracks: one song per distinct recording with its
// artists and composers, generated codes for every song and artist, and empty lists of dances
// and associations. Pure computation: nothing is read or written.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "admin/track_analysis.hpp"
#include "core/error.hpp"

namespace marvolt::admin {

// The title a track falls back to when neither MusicBrainz nor its tags name one: the file
// name's stem without leading numbering, "_" as spaces; "Unknown" without a file name.
std::string title_from_path(const std::string& file_path);

// A year text as an unsigned 32-bit decimal number (an optional "+", then digits only).
std::optional<uint32_t> parse_year(std::string_view text);

// Draws the four hexadecimal digits of a code; the generator's own random source by default.
using SuffixSource = std::function<std::string()>;

struct MusicElencoCounts {
  size_t canciones = 0;
  size_t artistas = 0;
};

// The pretty-printed document. Codes are never repeated within it: a drawn code already given
// to another song or artist is drawn again.
Result<std::string> generate_music_elenco(const std::string& nombre, const std::optional<std::string>& descripcion,
                                          const std::vector<AdminTrackAnalysis>& tracks,
                                          MusicElencoCounts* counts = nullptr, SuffixSource suffix = {});

}  // namespace marvolt::admin
