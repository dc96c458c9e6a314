#include "commands/plantillas.hpp"

#include "commands/acting_user.hpp"
#include "db/queries/sesiones.hpp"
#include "dispatch/command_table.hpp"

namespace marvolt::commands {

Result<std::vector<db::PlantillaSesion>> list_plantillas(db::DbPool& pool, std::string usuario_id) {
  const std::string me = MV_TRY(require_acting_user(usuario_id));
  auto conn = MV_TRY(pool.get());
  return db::list_plantillas_of(*conn, me);
}

Result<void> delete_plantilla(db::DbPool& pool, std::string plantilla_id) {
  return transact(pool, [&](db::Connection& c) -> Result<void> {
    const std::string me = MV_TRY(require_signed_in_user());
    return db::delete_plantilla_of(c, plantilla_id, me);
  });
}

Result<db::PlantillaSesion> save_as_plantilla(db::DbPool& pool, std::string sesion_id, std::string nombre,
                                              std::string usuario_id) {
  return transact(pool, [&](db::Connection& c) -> Result<db::PlantillaSesion> {
    const std::string me = MV_TRY(require_acting_user(usuario_id));
    MV_TRYV(db::refuse_other_users_sesion(c, sesion_id, me));
    return db::save_sesion_as_plantilla(c, sesion_id, nombre, me);
  });
}

Result<db::Sesion> create_sesion_from_plantilla(db::DbPool& pool, db::CreateSesionFromPlantillaInput input,
                                                std::string usuario_id) {
  return transact(pool, [&](db::Connection& c) -> Result<db::Sesion> {
    MV_TRY(require_acting_user(usuario_id));
    return db::create_sesion_from_plantilla_rows(c, input, usuario_id);
  });
}

void register_plantillas(dispatch::CommandTable& t) {
  t.family("marvolt_lib::commands::sesiones")
      .sync("save_as_plantilla", save_as_plantilla, {"sesionId", "nombre", "usuarioId"})
      .sync("create_sesion_from_plantilla", create_sesion_from_plantilla, {"input", "usuarioId"})
      .sync("delete_plantilla", delete_plantilla, {"plantillaId"})
      .async("list_plantillas", list_plantillas, {"usuarioId"});
}

}  // namespace marvolt::commands
