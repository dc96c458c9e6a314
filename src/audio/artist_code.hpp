// The short ASCII codes that identify artists.
#pragma once

#include <string>
#include <string_view>

namespace marvolt::audio {

// Lower-case ASCII letters and digits joined by single hyphens, from the compatibility
// decomposition of the text.
std::string slugify_ascii(std::string_view text);

// "{slug}-{4 random hex digits}", with the slug "artista" for a name that gives none.
std::string generate_artista_code(std::string_view name);

}  // namespace marvolt::audio
