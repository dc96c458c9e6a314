/*
 * Answers the song commands by taking a connection from the pool, running one query on it and
 * returning the query's result or the first failure. The functions keep no state between calls,
 * and the connection is held only for the length of the call. Only the choice of a song's file
 * writes; the rest read. register_canciones binds the functions to the command names under which
 * the table dispatches them.
 */
#include "commands/canciones.hpp"

#include <fmt/format.h>

#include "dispatch/command_table.hpp"
#include "security/keychain.hpp"

namespace marvolt::commands {

Result<std::vector<db::CancionView>> list_canciones(db::DbPool& pool, std::optional<db::CancionFilter> filter) {
  auto conn = MV_TRY(pool.get());
  // No filter means a default-constructed CancionFilter, so the query has one form to handle.
  return db::query_canciones(*conn, filter.value_or(db::CancionFilter{}));
}

Result<db::CancionView> get_cancion(db::DbPool& pool, std::string id) {
  auto conn = MV_TRY(pool.get());
  // The view is loaded for the session's user, so a failure to read that user id fails the
  // command. The false here and the true in get_cancion_detail are the sole difference between the
  // two.
  return db::load_cancion_view(*conn, id, false, MV_TRY(security::session_user_id()));
}

Result<db::CancionView> get_cancion_detail(db::DbPool& pool, std::string id) {
  auto conn = MV_TRY(pool.get());
  return db::load_cancion_view(*conn, id, true, MV_TRY(security::session_user_id()));
}

Result<std::vector<db::DerivedDanzaView>> get_cancion_associations(db::DbPool& pool, std::string cancion_id,
                                                                   std::optional<std::string> idioma,
                                                                   std::optional<std::vector<std::string>> elenco_ids) {
  auto conn = MV_TRY(pool.get());
  // A missing idioma falls back to "es", while a given one such as "en" passes through unchanged.
  // The optional elenco_ids goes on as it came, so the query decides what its absence means.
  return db::query_cancion_associations(*conn, cancion_id, idioma.value_or("es"), db::AssociationScope::Visible,
                                        elenco_ids);
}

Result<std::vector<db::DerivedDanzaView>> get_cancion_associations_not_installed(db::DbPool& pool,
                                                                                 std::string cancion_id,
                                                                                 std::optional<std::string> idioma) {
  auto conn = MV_TRY(pool.get());
  return db::query_cancion_associations(*conn, cancion_id, idioma.value_or("es"),
                                        db::AssociationScope::NotInstalled, std::nullopt);
}

Result<std::vector<db::ArchivoLocalView>> list_archivos_de_cancion(db::DbPool& pool, std::string cancion_id) {
  auto conn = MV_TRY(pool.get());
  return db::query_archivos_de_cancion(*conn, cancion_id);
}

Result<std::vector<db::ArchivoLocalView>> elegir_archivo_de_cancion(db::DbPool& pool, std::string archivo_id) {
  auto conn = MV_TRY(pool.get());
  // An id without a row and a file that is present but unavailable give different errors, and both
  // return before the principal file is changed.
  const auto file = MV_TRY(db::find_archivo_disponibilidad(*conn, archivo_id));
  if (!file) return fail(AppError::not_found(fmt::format("archivo_audio_local {}", archivo_id)));
  if (!file->esta_disponible) return fail(AppError::validation("That file is not available right now"));
  MV_TRYV(db::set_principal_audio_file(*conn, file->cancion_id, archivo_id));
  // The song id comes from the file's own row, so the caller sends just the file id. The list is
  // read again after the write so that the reply reflects the new choice.
  return db::query_archivos_de_cancion(*conn, file->cancion_id);
}

void register_canciones(dispatch::CommandTable& t) {
  // The braces name the JSON arguments in the order of the parameters after the pool, so
  // reordering a signature means reordering its list too.
  t.family("marvolt_lib::commands::canciones")
      .async("get_cancion", get_cancion, {"id"})
      .async("get_cancion_detail", get_cancion_detail, {"id"})
      .async("get_cancion_associations", get_cancion_associations, {"cancionId", "idioma", "elencoIds"})
      .async("get_cancion_associations_not_installed", get_cancion_associations_not_installed, {"cancionId", "idioma"})
      .async("list_archivos_de_cancion", list_archivos_de_cancion, {"cancionId"})
      .async("elegir_archivo_de_cancion", elegir_archivo_de_cancion, {"archivoId"})
      .async("list_canciones", list_canciones, {"filter"});
}

}  // namespace marvolt::commands
