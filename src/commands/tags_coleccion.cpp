/*
 * Adds, removes and lists the tag texts of a coleccion. Each write runs as one transaction that
 * checks the acting user, then the ownership, and only then changes the tag. Listing uses a plain
 * connection and takes no user id.
 */
#include "commands/tags_coleccion.hpp"

#include "commands/acting_user.hpp"
#include "db/queries/coleccion_tags.hpp"
#include "db/queries/colecciones.hpp"
#include "dispatch/command_table.hpp"

namespace marvolt::commands {

Result<std::string> add_tag_to_coleccion(db::DbPool& pool, std::string coleccion_id, std::string texto,
                                         std::string usuario_id) {
  return transact(pool, [&](db::Connection& c) -> Result<std::string> {
    // The user id comes from the caller, so it must be accepted as the acting user before the
    // ownership check can rely on it. Either failure returns from the lambda before the tag is
    // touched.
    MV_TRY(require_acting_user(usuario_id));
    MV_TRYV(db::require_coleccion_owner(c, coleccion_id, usuario_id));
    return db::attach_tag_to_coleccion(c, coleccion_id, texto, usuario_id);
  });
}

Result<void> remove_tag_from_coleccion(db::DbPool& pool, std::string coleccion_id, std::string tag_texto,
                                       std::string usuario_id) {
  return transact(pool, [&](db::Connection& c) -> Result<void> {
    MV_TRY(require_acting_user(usuario_id));
    MV_TRYV(db::require_coleccion_owner(c, coleccion_id, usuario_id));
    return db::detach_tag_from_coleccion(c, coleccion_id, tag_texto, usuario_id);
  });
}

Result<std::vector<std::string>> tags_for_coleccion(db::DbPool& pool, std::string coleccion_id) {
  auto conn = MV_TRY(pool.get());
  return db::load_coleccion_tags(*conn, coleccion_id);
}

void register_tags_coleccion(dispatch::CommandTable& t) {
  // The family is the one the session tag commands use too, so command names must differ between
  // them.
  t.family("marvolt_lib::commands::sesiones")
      .sync("add_tag_to_coleccion", add_tag_to_coleccion, {"coleccionId", "texto", "usuarioId"})
      .sync("remove_tag_from_coleccion", remove_tag_from_coleccion, {"coleccionId", "tagTexto", "usuarioId"})
      .sync("tags_for_coleccion", tags_for_coleccion, {"coleccionId"});
}

}  // namespace marvolt::commands
