/*
 * Adds and removes the tag texts of a sesion and completes a typed prefix. Both writes check the
 * acting user and the ownership inside the same transaction as the change, so the owner checked is
 * the owner at the time of writing.
 */
#include "commands/tags_sesion.hpp"

#include "commands/acting_user.hpp"
#include "db/queries/sesiones.hpp"
#include "db/queries/tags.hpp"
#include "dispatch/command_table.hpp"

namespace marvolt::commands {

Result<std::string> add_tag_to_sesion(db::DbPool& pool, std::string sesion_id, std::string texto,
                                      std::string usuario_id) {
  return transact(pool, [&](db::Connection& c) -> Result<std::string> {
    MV_TRY(require_acting_user(usuario_id));
    MV_TRYV(db::require_sesion_owner(c, sesion_id, usuario_id));
    return db::attach_tag_to_sesion(c, sesion_id, texto, usuario_id);
  });
}

Result<void> remove_tag_from_sesion(db::DbPool& pool, std::string sesion_id, std::string tag_texto,
                                    std::string usuario_id) {
  return transact(pool, [&](db::Connection& c) -> Result<void> {
    // The order matters: ownership is tested for the given id, which means something only once
    // that id is accepted as the acting user.
    MV_TRY(require_acting_user(usuario_id));
    MV_TRYV(db::require_sesion_owner(c, sesion_id, usuario_id));
    return db::detach_tag_from_sesion(c, sesion_id, tag_texto, usuario_id);
  });
}

Result<std::vector<std::string>> autocomplete_tags(db::DbPool& pool, std::string usuario_id, std::string prefix) {
  // The search uses the id this check answers, not the argument, and a refused user returns before
  // a connection is taken.
  const std::string me = MV_TRY(require_acting_user(usuario_id));
  auto conn = MV_TRY(pool.get());
  return db::autocomplete_user_tags(*conn, me, prefix);
}

void register_tags_sesion(dispatch::CommandTable& t) {
  t.family("marvolt_lib::commands::sesiones")
      .sync("add_tag_to_sesion", add_tag_to_sesion, {"sesionId", "texto", "usuarioId"})
      .sync("remove_tag_from_sesion", remove_tag_from_sesion, {"sesionId", "tagTexto", "usuarioId"})
      .async("autocomplete_tags", autocomplete_tags, {"usuarioId", "prefix"});
}

}  // namespace marvolt::commands
