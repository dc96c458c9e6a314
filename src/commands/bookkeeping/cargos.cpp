/*
 * Creates, deletes and restores extra charges, and forgives, reactivates or adjusts single dues.
 * Each command resolves the signed-in user first or, in ajustar_cuota, right after checking the
 * amount, then works inside one transaction. The three hand changes share cambiar_cuota, which
 * checks ownership and passes their write to update_cuota. Creating, deleting and restoring write
 * the row, read it back with cuota_por_id and queue that fresh copy with enqueue_cuota, so the
 * order write, read, enqueue matters.
 */
#include "commands/bookkeeping/cargos.hpp"

#include <functional>

#include <fmt/format.h>

#include "commands/acting_user.hpp"
#include "bookkeeping/propiedad.hpp"
#include "core/digest.hpp"
#include "core/text.hpp"
#include "core/time.hpp"

namespace marvolt::commands::bookkeeping {

using marvolt::bookkeeping::Cuota;

namespace {

// One hand change of a live due of the user's: `write` is given the stamp.
Result<Cuota> cambiar_cuota(db::DbPool& pool, const std::string& id,
                            const std::function<Result<int64_t>(db::Connection&, std::string_view)>& write) {
  const std::string usuario = MV_TRY(require_signed_in_user());
  return transact(pool, [&](db::Connection& c) -> Result<Cuota> {
    // The ownership check runs in the same transaction as the write, and a due that fails it is
    // answered as not found, not as forbidden.
    if (!MV_TRY(marvolt::bookkeeping::cuota_es_de(c, usuario, id))) return fail(AppError::not_found(fmt::format("cuota {}", id)));
    const std::string now = utc_now_iso();
    return marvolt::bookkeeping::update_cuota(c, id, [&] { return write(c, now); });
  });
}

}  // namespace

Result<Cuota> crear_cargo(db::DbPool& pool, CargoInput input) {
  const std::string usuario = MV_TRY(require_signed_in_user());
  return transact(pool, [&](db::Connection& c) -> Result<Cuota> {
    if (input.importe_centimos <= 0) return fail(AppError::validation("el cargo necesita un importe"));
    const std::string dia = MV_TRY(marvolt::bookkeeping::normalized_dia(input.fecha));
    MV_TRYV(marvolt::bookkeeping::require_grupo(c, usuario, input.grupo_id));
    MV_TRYV(marvolt::bookkeeping::require_alumno(c, usuario, input.alumno_id));
    // The new UUID makes the key, and with it the input of the id, differ between two otherwise
    // equal charges for the same student and day.
    const std::string clave = fmt::format("cargo:{}", new_uuid_v4());
    const std::string id = marvolt::bookkeeping::id_cuota(input.grupo_id, input.alumno_id, clave);
    const std::string now = utc_now_iso();
    MV_TRYV(db::insert_cargo(c, id, input.grupo_id, input.alumno_id, clave, dia, trim_unicode(input.concepto),
                             input.importe_centimos, now));
    Cuota q = MV_TRY(marvolt::bookkeeping::cuota_por_id(c, id));
    MV_TRYV(marvolt::bookkeeping::enqueue_cuota(c, q, false, db::SyncOperation::Create));
    return q;
  });
}

Result<Cuota> perdonar_cuota(db::DbPool& pool, std::string id, std::optional<std::string> motivo) {
  return cambiar_cuota(pool, id, [&](db::Connection& c, std::string_view now) {
    return db::forgive_cuota(c, id, motivo, now);
  });
}

Result<Cuota> volver_a_cobrar(db::DbPool& pool, std::string id) {
  return cambiar_cuota(pool, id,
                       [&](db::Connection& c, std::string_view now) { return db::reactivate_cuota(c, id, now); });
}

Result<Cuota> ajustar_cuota(db::DbPool& pool, std::string id, std::optional<int32_t> importe_centimos,
                            std::optional<std::string> motivo) {
  // Zero passes, and so does no amount at all, which reaches adjust_cuota as nullopt; -1 is
  // refused before the session is even looked at.
  if (importe_centimos && *importe_centimos < 0) return fail(AppError::validation("el importe no puede ser negativo"));
  return cambiar_cuota(pool, id, [&](db::Connection& c, std::string_view now) {
    return db::adjust_cuota(c, id, importe_centimos, motivo, now);
  });
}

Result<void> borrar_cargo(db::DbPool& pool, std::string id) {
  const std::string usuario = MV_TRY(require_signed_in_user());
  return transact(pool, [&](db::Connection& c) -> Result<void> {
    const bool mio = MV_TRY(marvolt::bookkeeping::cuota_es_de(c, usuario, id));
    // For a due that is not the user's the delete is skipped and counts as 0 rows, so both cases
    // end in the same not-found error.
    const int64_t changed = mio ? MV_TRY(db::soft_delete_cargo(c, id, utc_now_iso())) : 0;
    if (changed == 0) return fail(AppError::not_found(fmt::format("cargo {}", id)));
    // Read after the delete, so cuota_por_id has to find soft-deleted rows too.
    const Cuota q = MV_TRY(marvolt::bookkeeping::cuota_por_id(c, id));
    return marvolt::bookkeeping::enqueue_cuota(c, q, true, db::SyncOperation::Delete);
  });
}

Result<Cuota> restaurar_cargo(db::DbPool& pool, std::string id) {
  const std::string usuario = MV_TRY(require_signed_in_user());
  return transact(pool, [&](db::Connection& c) -> Result<Cuota> {
    const bool mio = MV_TRY(marvolt::bookkeeping::cuota_es_de(c, usuario, id));
    const int64_t changed = mio ? MV_TRY(db::revive_cargo(c, id, utc_now_iso())) : 0;
    if (changed == 0) return fail(AppError::not_found(fmt::format("cargo {}", id)));
    Cuota q = MV_TRY(marvolt::bookkeeping::cuota_por_id(c, id));
    // The row already exists, so its return is queued as an Update, not a Create.
    MV_TRYV(marvolt::bookkeeping::enqueue_cuota(c, q, false, db::SyncOperation::Update));
    return q;
  });
}

}  // namespace marvolt::commands::bookkeeping
