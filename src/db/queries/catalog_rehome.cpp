/*
 * Answers two read-only questions about one song, each with a single statement.
 */
#include "db/queries/catalog_rehome.hpp"

namespace marvolt::db {

Result<std::optional<std::string>> find_fingerprint_twin(Connection& c, std::string_view cancion_id) {
  // A song without fingerprints joins to nothing and yields no twin; the order makes the pick
  // repeatable when several match.
  return query_optional(c,
                        "SELECT t.id FROM cancion_fingerprint mine JOIN cancion_fingerprint theirs"
                        " ON theirs.fingerprint = mine.fingerprint AND theirs.cancion_id <> mine.cancion_id"
                        " JOIN cancion t ON t.id = theirs.cancion_id"
                        " WHERE mine.cancion_id = ?1 AND t.code IS NOT NULL AND t.eliminado = 0"
                        " ORDER BY t.id LIMIT 1",
                        [](const Row& r) { return r.get<std::string>(0); }, cancion_id);
}

Result<bool> cancion_has_local_file(Connection& c, std::string_view cancion_id) {
  // EXISTS gives one row holding 0 or 1, even for an unknown id.
  return query_scalar<bool>(c, "SELECT EXISTS (SELECT 1 FROM archivo_audio_local WHERE cancion_id = ?1)", cancion_id);
}

}  // namespace marvolt::db
