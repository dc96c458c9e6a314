// SQL pieces shared by the export statements that describe a song (alias `c`) to another
// installation or a player.
#pragma once

#include <string_view>

namespace marvolt::exports {

// The names of the song's principal and featured artists in credit order, joined with ", ";
// NULL when it has none.
inline constexpr std::string_view kSongArtistsSql =
    "(SELECT GROUP_CONCAT(a.nombre, ', ' ORDER BY ca.orden) FROM cancion_artista ca JOIN artista a ON a.id = "
    "ca.artista_id WHERE ca.cancion_id = c.id AND ca.rol IN ('principal','feat'))";

// The song's own fingerprint, else its oldest fingerprint row's: a song whose fingerprints were
// only recorded there must still match on the importing side.
inline constexpr std::string_view kSongFingerprintSql =
    "COALESCE(NULLIF(c.fingerprint_chromaprint, ''), (SELECT cf.fingerprint FROM cancion_fingerprint cf WHERE "
    "cf.cancion_id = c.id ORDER BY cf.created_at, cf.id LIMIT 1))";

}  // namespace marvolt::exports
