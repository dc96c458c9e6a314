/*
 * Checks the optional target set first, then links the song to the root set and afterwards to the
 * target, returning at the first step that fails.
 */
#include "commands/cancion_pool.hpp"

#include "db/queries/elencos.hpp"

namespace marvolt::commands {

Result<void> file_cancion_into_elenco(db::Connection& c, std::string_view usuario_id, std::string_view cancion_id,
                                      const std::optional<std::string>& elenco_id, std::string_view now) {
  if (elenco_id) {
    const db::ElencoRow set = MV_TRY(db::get_elenco_by_id(c, *elenco_id));
    if (set.tipo != "personalizado" || set.usuario_id != usuario_id || set.recibido_de_usuario_id)
      return fail(AppError::validation("A new song can only be filed into one of the user's own catalogs"));
  }
  const std::string root = MV_TRY(db::get_or_create_root_elenco(c, usuario_id, now));
  MV_TRYV(db::link_cancion_to_elenco(c, root, cancion_id));
  // If the caller names the root itself, the ids match and this second link is skipped.
  if (elenco_id && *elenco_id != root) MV_TRYV(db::link_cancion_to_elenco(c, *elenco_id, cancion_id));
  return {};
}

}  // namespace marvolt::commands
