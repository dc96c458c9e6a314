/*
 * Keeps the link from a user's track to a song, with one row per user and persistent id. Looking
 * up a link and checking that its song is still usable are separate steps, since a link can
 * outlast the song's place in the user's pool.
 */
#include "db/queries/music_app_pista_cancion.hpp"

namespace marvolt::db {

Result<std::optional<std::string>> find_track_link(Connection& c, std::string_view usuario_id,
                                                   std::string_view persistent_id) {
  return query_optional(c, "SELECT cancion_id FROM music_app_pista_cancion WHERE usuario_id = ?1 AND persistent_id = ?2",
                        [](const Row& r) { return r.get<std::string>(0); }, usuario_id, persistent_id);
}

// Two deletion marks must both be clear: the song's own and that of the user's pool entry. A song
// removed from one user's pool can stay in another's.
Result<bool> cancion_in_users_pool(Connection& c, std::string_view usuario_id, std::string_view cancion_id) {
  return query_scalar<bool>(
      c,
      "SELECT EXISTS(SELECT 1 FROM cancion c JOIN usuario_cancion uc ON uc.cancion_id = c.id AND uc.usuario_id = ?1 "
      "AND uc.eliminado = 0 WHERE c.id = ?2 AND c.eliminado = 0)",
      usuario_id, cancion_id);
}

// Deleting a link that does not exist succeeds as well.
Result<void> delete_track_link(Connection& c, std::string_view usuario_id, std::string_view persistent_id) {
  MV_TRY(execute(c, "DELETE FROM music_app_pista_cancion WHERE usuario_id = ?1 AND persistent_id = ?2", usuario_id,
                 persistent_id));
  return {};
}

// On a repeated user and track the song, path and time are all overwritten, so an absent
// ruta_origen clears the stored one.
Result<void> upsert_track_link(Connection& c, std::string_view usuario_id, std::string_view persistent_id,
                               std::string_view cancion_id, const std::optional<std::string>& ruta_origen,
                               std::string_view now) {
  MV_TRY(execute(c,
                 "INSERT INTO music_app_pista_cancion (usuario_id, persistent_id, cancion_id, ruta_origen, "
                 "updated_at) VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(usuario_id, persistent_id) DO UPDATE SET "
                 "cancion_id = excluded.cancion_id, ruta_origen = excluded.ruta_origen, "
                 "updated_at = excluded.updated_at",
                 usuario_id, persistent_id, cancion_id, ruta_origen, now));
  return {};
}

// Counts list entries, not distinct tracks: if a is in the pool and b is not, the list a, a, b
// gives 2. An empty list gives 0.
Result<uint32_t> count_tracks_in_pool(Connection& c, std::string_view usuario_id,
                                      const std::vector<std::string_view>& persistent_ids) {
  auto linked = MV_TRY(c.prepare(
      "SELECT 1 FROM music_app_pista_cancion p JOIN usuario_cancion uc ON uc.cancion_id = p.cancion_id "
      "AND uc.usuario_id = p.usuario_id AND uc.eliminado = 0 WHERE p.usuario_id = ?1 AND p.persistent_id = ?2"));
  uint32_t count = 0;
  for (const std::string_view id : persistent_ids) {
    MV_TRYV(linked.bind_all(usuario_id, id));
    if (MV_TRY(linked.step())) ++count;
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    linked.reset();
  }
  return count;
}

}  // namespace marvolt::db
