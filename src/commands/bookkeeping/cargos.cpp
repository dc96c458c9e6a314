#include "commands/bookkeeping/cargos.hpp"

#include <fmt/format.h>

#include "commands/acting_user.hpp"
#include "bookkeeping/propiedad.hpp"
#include "core/digest.hpp"
#include "core/text.hpp"
#include "core/time.hpp"

namespace marvolt::commands::bookkeeping {

using marvolt::bookkeeping::Cuota;

namespace {

// One hand change of a live due of the user's: the UPDATE's ?1 is the id, ?2 the stamp.
Result<Cuota> cambiar_cuota(db::DbPool& pool, const std::string& id, std::string_view sql,
                            std::vector<db::Value> extra) {
  const std::string usuario = MV_TRY(require_signed_in_user());
  return transact(pool, [&](db::Connection& c) -> Result<Cuota> {
    if (!MV_TRY(marvolt::bookkeeping::cuota_es_de(c, usuario, id))) return fail(AppError::not_found(fmt::format("cuota {}", id)));
    std::vector<db::Value> params{id, utc_now_iso()};
    for (auto& v : extra) params.push_back(std::move(v));
    return marvolt::bookkeeping::actualizar_cuota(c, id, sql, params);
  });
}

}  // namespace

Result<Cuota> crear_cargo(db::DbPool& pool, CargoInput input) {
  const std::string usuario = MV_TRY(require_signed_in_user());
  return transact(pool, [&](db::Connection& c) -> Result<Cuota> {
    if (input.importe_centimos <= 0) return fail(AppError::validation("el cargo necesita un importe"));
    const std::string dia = MV_TRY(marvolt::bookkeeping::dia_normalizado(input.fecha));
    MV_TRYV(marvolt::bookkeeping::exigir_grupo(c, usuario, input.grupo_id));
    MV_TRYV(marvolt::bookkeeping::exigir_alumno(c, usuario, input.alumno_id));
    const std::string clave = fmt::format("cargo:{}", new_uuid_v4());
    const std::string id = marvolt::bookkeeping::id_cuota(input.grupo_id, input.alumno_id, clave);
    const std::string now = utc_now_iso();
    MV_TRY(db::execute(c,
                       "INSERT INTO cuota (id, grupo_id, alumno_id, tipo, clave_periodo, periodo_inicio, periodo_fin, "
                       "concepto, importe_centimos, importe_base_centimos, estado, created_at, updated_at) "
                       "VALUES (?1, ?2, ?3, 'cargo', ?4, ?5, ?5, ?6, ?7, ?7, 'activa', ?8, ?8)",
                       id, input.grupo_id, input.alumno_id, clave, dia, std::string(trim_unicode(input.concepto)),
                       input.importe_centimos, now));
    Cuota q = MV_TRY(marvolt::bookkeeping::cuota_por_id(c, id));
    MV_TRYV(marvolt::bookkeeping::encolar_cuota(c, q, false, db::SyncOperation::Create));
    return q;
  });
}

Result<Cuota> perdonar_cuota(db::DbPool& pool, std::string id, std::optional<std::string> motivo) {
  return cambiar_cuota(pool, id,
                       "UPDATE cuota SET estado = 'perdonada', motivo = ?3, updated_at = ?2 "
                       "WHERE id = ?1 AND eliminado = 0",
                       {motivo});
}

Result<Cuota> volver_a_cobrar(db::DbPool& pool, std::string id) {
  return cambiar_cuota(pool, id,
                       "UPDATE cuota SET estado = 'activa', motivo = NULL, updated_at = ?2 "
                       "WHERE id = ?1 AND eliminado = 0",
                       {});
}

Result<Cuota> ajustar_cuota(db::DbPool& pool, std::string id, std::optional<int32_t> importe_centimos,
                            std::optional<std::string> motivo) {
  if (importe_centimos && *importe_centimos < 0) return fail(AppError::validation("el importe no puede ser negativo"));
  return cambiar_cuota(pool, id,
                       "UPDATE cuota SET importe_centimos = ?3, motivo = ?4, updated_at = ?2 "
                       "WHERE id = ?1 AND eliminado = 0",
                       {importe_centimos, motivo});
}

Result<void> borrar_cargo(db::DbPool& pool, std::string id) {
  const std::string usuario = MV_TRY(require_signed_in_user());
  return transact(pool, [&](db::Connection& c) -> Result<void> {
    const bool mio = MV_TRY(marvolt::bookkeeping::cuota_es_de(c, usuario, id));
    const int64_t changed =
        mio ? MV_TRY(db::execute(c,
                                 "UPDATE cuota SET eliminado = 1, eliminado_at = ?2, updated_at = ?2 "
                                 "WHERE id = ?1 AND tipo = 'cargo' AND eliminado = 0",
                                 id, utc_now_iso()))
            : 0;
    if (changed == 0) return fail(AppError::not_found(fmt::format("cargo {}", id)));
    const Cuota q = MV_TRY(marvolt::bookkeeping::cuota_por_id(c, id));
    return marvolt::bookkeeping::encolar_cuota(c, q, true, db::SyncOperation::Delete);
  });
}

Result<Cuota> restaurar_cargo(db::DbPool& pool, std::string id) {
  const std::string usuario = MV_TRY(require_signed_in_user());
  return transact(pool, [&](db::Connection& c) -> Result<Cuota> {
    const bool mio = MV_TRY(marvolt::bookkeeping::cuota_es_de(c, usuario, id));
    const int64_t changed =
        mio ? MV_TRY(db::execute(c,
                                 "UPDATE cuota SET eliminado = 0, eliminado_at = NULL, updated_at = ?2 "
                                 "WHERE id = ?1 AND tipo = 'cargo' AND eliminado = 1",
                                 id, utc_now_iso()))
            : 0;
    if (changed == 0) return fail(AppError::not_found(fmt::format("cargo {}", id)));
    Cuota q = MV_TRY(marvolt::bookkeeping::cuota_por_id(c, id));
    MV_TRYV(marvolt::bookkeeping::encolar_cuota(c, q, false, db::SyncOperation::Update));
    return q;
  });
}

}  // namespace marvolt::commands::bookkeeping
