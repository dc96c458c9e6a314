#include "commands/notas_personales.hpp"

#include "commands/acting_user.hpp"
#include "core/time.hpp"
#include "dispatch/command_table.hpp"

namespace marvolt::commands {

Result<std::vector<db::NotaPersonalDanza>> list_notas_danza(db::DbPool& pool, std::string usuario_id,
                                                            std::string danza_id) {
  const std::string me = MV_TRY(require_acting_user(usuario_id));
  auto conn = MV_TRY(pool.get());
  return db::list_notas_danza_rows(*conn, me, danza_id);
}

Result<db::NotaPersonalDanza> create_nota_danza(db::DbPool& pool, std::string usuario_id, std::string danza_id,
                                                std::string titulo, std::optional<std::string> contenido) {
  MV_TRY(require_acting_user(usuario_id));
  return transact(pool, [&](db::Connection& c) {
    return db::create_nota_danza_row(c, usuario_id, danza_id, titulo, contenido, utc_now_iso());
  });
}

Result<db::NotaPersonalDanza> update_nota_danza(db::DbPool& pool, std::string id, std::string usuario_id,
                                                std::string titulo, std::optional<std::string> contenido) {
  MV_TRY(require_acting_user(usuario_id));
  return transact(pool, [&](db::Connection& c) {
    return db::update_nota_danza_row(c, id, usuario_id, titulo, contenido, utc_now_iso());
  });
}

Result<void> delete_nota_danza(db::DbPool& pool, std::string id, std::string usuario_id) {
  MV_TRY(require_acting_user(usuario_id));
  return transact(pool, [&](db::Connection& c) { return db::delete_nota_danza_row(c, id, usuario_id, utc_now_iso()); });
}

void register_notas_personales(dispatch::CommandTable& t) {
  t.family("marvolt_lib::commands::notas_personales")
      .async("list_notas_danza", list_notas_danza, {"usuarioId", "danzaId"})
      .sync("create_nota_danza", create_nota_danza, {"usuarioId", "danzaId", "titulo", "contenido"})
      .sync("update_nota_danza", update_nota_danza, {"id", "usuarioId", "titulo", "contenido"})
      .sync("delete_nota_danza", delete_nota_danza, {"id", "usuarioId"});
}

}  // namespace marvolt::commands
