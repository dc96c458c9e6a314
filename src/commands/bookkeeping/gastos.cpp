/*
 * Creates, changes, settles, deletes and lists a user's expenses, both single ones and recurring
 * ones that bring planned expenses with them. The user is settled before the database is touched;
 * writes then run inside `transact`, while the two listings use a plain connection from the pool.
 * Changes to an existing row first check that it belongs to the user, and an edit to someone
 * else's row is answered as if the row were missing. After a write the row is read back and queued
 * for sync, so a failure at any step fails the whole command. Creating or changing a recurring
 * expense also generates its planned expenses.
 */
#include "commands/bookkeeping/gastos.hpp"

#include <fmt/format.h>

#include "bookkeeping/courses.hpp"
#include "commands/acting_user.hpp"
#include "bookkeeping/propiedad.hpp"
#include "core/digest.hpp"
#include "core/text.hpp"
#include "core/time.hpp"

namespace marvolt::commands::bookkeeping {

using marvolt::bookkeeping::Gasto;
using marvolt::bookkeeping::GastoRecurrente;

namespace {

// Used both for a row that is not there and for one that belongs to another user, so the two
// cannot be told apart by the message.
AppError gasto_ausente(std::string_view id) { return AppError::not_found(fmt::format("gasto {}", id)); }
AppError recurrente_ausente(std::string_view id) {
  return AppError::not_found(fmt::format("gasto_recurrente {}", id));
}

// An expense need not belong to a group: without one there is nothing to check and it passes.
Result<void> require_grupo_de_gasto(db::Connection& c, const std::string& usuario, const std::optional<std::string>& g) {
  if (g) MV_TRYV(marvolt::bookkeeping::require_grupo(c, usuario, *g));
  return {};
}

// Validated first, then the group checked, then written: a refused input writes nothing.
Result<Gasto> insertar(db::Connection& c, const std::string& usuario, const marvolt::bookkeeping::GuardarGastoInput& input) {
  MV_TRYV(marvolt::bookkeeping::validate_gasto(input));
  MV_TRYV(require_grupo_de_gasto(c, usuario, input.grupo_id));
  return marvolt::bookkeeping::insertar_gasto(c, usuario, input);
}

// Serves the changes to an existing expense, which are all queued as updates, including paying and
// restoring. It has to run after the write, since it queues the row as read from the table.
Result<Gasto> reload_and_enqueue_gasto(db::Connection& c, const std::string& id) {
  Gasto g = MV_TRY(marvolt::bookkeeping::gasto_por_id(c, id));
  MV_TRYV(marvolt::bookkeeping::enqueue_gasto(c, g, false, db::SyncOperation::Update));
  return g;
}

Result<GastoRecurrente> reload_and_enqueue_recurrente(db::Connection& c, const std::string& id,
                                                      db::SyncOperation op) {
  // Deleting also comes through here after the row has been marked as deleted, so this read has to
  // find deleted rows as well; otherwise the delete would fail.
  GastoRecurrente g = MV_TRY(marvolt::bookkeeping::gasto_recurrente_por_id(c, id));
  // The deleted flag is derived from the operation, so the two cannot contradict each other.
  MV_TRYV(marvolt::bookkeeping::enqueue_gasto_recurrente(c, g, op == db::SyncOperation::Delete, op));
  return g;
}

// The recurring expense's row as the input gives it, stamped `now` (created and changed).
GastoRecurrente gasto_recurrente_de(const std::string& id, const std::string& usuario,
                                    const marvolt::bookkeeping::GuardarGastoRecurrenteInput& input,
                                    const std::string& now) {
  // Filled by position, so the order has to follow the struct's fields. `concepto` is trimmed
  // here, after validation has seen it as typed.
  return GastoRecurrente{id,
                         usuario,
                         input.grupo_id,
                         input.categoria,
                         std::string(trim_unicode(input.concepto)),
                         marvolt::bookkeeping::trimmed_or_none(input.proveedor),
                         input.importe_centimos,
                         input.cadencia,
                         input.inicio,
                         input.fin,
                         input.dia_vencimiento,
                         input.metodo,
                         input.activo,
                         now,
                         now};
}

}  // namespace

// The caller names the user here, and `require_acting_user` decides which user the expense is
// written for; the raw `usuario_id` is not used beyond that.
Result<Gasto> crear_gasto(db::DbPool& pool, std::string usuario_id, marvolt::bookkeeping::GuardarGastoInput input) {
  const std::string usuario = MV_TRY(require_acting_user(usuario_id));
  return transact(pool, [&](db::Connection& c) { return insertar(c, usuario, input); });
}

Result<Gasto> actualizar_gasto(db::DbPool& pool, std::string id, marvolt::bookkeeping::GuardarGastoInput input) {
  const std::string usuario = MV_TRY(require_signed_in_user());
  return transact(pool, [&](db::Connection& c) -> Result<Gasto> {
    MV_TRYV(marvolt::bookkeeping::validate_gasto(input));
    // Ownership comes before the group check, so a user who does not own the expense learns
    // nothing from the state of the group.
    if (!MV_TRY(marvolt::bookkeeping::gasto_es_de(c, usuario, id))) return fail(gasto_ausente(id));
    MV_TRYV(require_grupo_de_gasto(c, usuario, input.grupo_id));
    // Carries the id and the editable fields only. The owner is not among them, so an edit cannot
    // hand the expense to someone else.
    Gasto cambio;
    cambio.id = id;
    cambio.grupo_id = input.grupo_id;
    cambio.categoria = input.categoria;
    cambio.concepto = std::string(trim_unicode(input.concepto));
    cambio.proveedor = marvolt::bookkeeping::trimmed_or_none(input.proveedor);
    cambio.importe_centimos = input.importe_centimos;
    cambio.fecha = input.fecha;
    cambio.metodo = input.metodo;
    cambio.periodo_inicio = input.periodo_inicio;
    cambio.periodo_fin = input.periodo_fin;
    cambio.estado = input.estado;
    cambio.notas = marvolt::bookkeeping::trimmed_or_none(input.notas);
    cambio.updated_at = utc_now_iso();
    const int64_t changed = MV_TRY(db::update_gasto(c, cambio));
    // The ownership check passed but no row was changed, so this fails instead of queueing an
    // update that did not happen.
    if (changed == 0) return fail(gasto_ausente(id));
    return reload_and_enqueue_gasto(c, id);
  });
}

Result<Gasto> marcar_gasto_pagado(db::DbPool& pool, std::string id, std::string fecha,
                                  std::optional<std::string> metodo) {
  // The parsed date is thrown away: the call is made only to refuse unreadable text, and `fecha`
  // is stored as it was given. Both input checks come first, so bad input fails before a
  // transaction is opened.
  MV_TRY(marvolt::bookkeeping::parse_fecha_entrada(fecha, marvolt::bookkeeping::FechaEntrada::texto));
  MV_TRYV(marvolt::bookkeeping::validate_metodo_pago(metodo));
  const std::string usuario = MV_TRY(require_signed_in_user());
  return transact(pool, [&](db::Connection& c) -> Result<Gasto> {
    if (!MV_TRY(marvolt::bookkeeping::gasto_es_de(c, usuario, id))) return fail(gasto_ausente(id));
    const int64_t changed = MV_TRY(db::mark_gasto_pagado(c, id, fecha, metodo, utc_now_iso()));
    if (changed == 0) return fail(gasto_ausente(id));
    return reload_and_enqueue_gasto(c, id);
  });
}

Result<void> borrar_gasto(db::DbPool& pool, std::string id) {
  const std::string usuario = MV_TRY(require_signed_in_user());
  return transact(pool, [&](db::Connection& c) -> Result<void> {
    // Deleting something that is missing or not the user's succeeds without doing anything, so
    // repeating a delete does no harm. Editing and restoring report an error in the same case.
    if (!MV_TRY(marvolt::bookkeeping::gasto_es_de(c, usuario, id))) return {};
    return marvolt::bookkeeping::borrar_gasto(c, id);
  });
}

Result<Gasto> restaurar_gasto(db::DbPool& pool, std::string id) {
  const std::string usuario = MV_TRY(require_signed_in_user());
  return transact(pool, [&](db::Connection& c) -> Result<Gasto> {
    // The row is still deleted at this point, so the ownership check has to recognise deleted rows
    // too, or nothing could be restored.
    if (!MV_TRY(marvolt::bookkeeping::gasto_es_de(c, usuario, id))) return fail(gasto_ausente(id));
    // Only an error stops the command here. An expense that was not deleted is simply read back
    // and queued again.
    MV_TRYV(db::revive_gasto(c, id, utc_now_iso()));
    return reload_and_enqueue_gasto(c, id);
  });
}

Result<GastoRecurrente> crear_gasto_recurrente(db::DbPool& pool, std::string usuario_id,
                                               marvolt::bookkeeping::GuardarGastoRecurrenteInput input) {
  const std::string usuario = MV_TRY(require_acting_user(usuario_id));
  // The recurring expense and the planned expenses it brings stand or fall together.
  return transact(pool, [&](db::Connection& c) -> Result<GastoRecurrente> {
    MV_TRYV(marvolt::bookkeeping::validate_gasto_recurrente(input));
    MV_TRYV(require_grupo_de_gasto(c, usuario, input.grupo_id));
    const std::string id = new_uuid_v4();
    // The id is made here and not by the database, so the same value can be used to read the row
    // back.
    MV_TRYV(db::insert_gasto_recurrente(c, gasto_recurrente_de(id, usuario, input, utc_now_iso())));
    GastoRecurrente g = MV_TRY(reload_and_enqueue_recurrente(c, id, db::SyncOperation::Create));
    // Generation is given only the user and today, not the new row, so it relies on the row having
    // been inserted already. `g` was read before this step and is returned as it was then.
    MV_TRY(marvolt::bookkeeping::generar_gastos_previstos(c, usuario, marvolt::bookkeeping::hoy_local()));
    return g;
  });
}

Result<GastoRecurrente> actualizar_gasto_recurrente(db::DbPool& pool, std::string usuario_id, std::string id,
                                                    marvolt::bookkeeping::GuardarGastoRecurrenteInput input) {
  const std::string usuario = MV_TRY(require_acting_user(usuario_id));
  return transact(pool, [&](db::Connection& c) -> Result<GastoRecurrente> {
    MV_TRYV(marvolt::bookkeeping::validate_gasto_recurrente(input));
    // The same sequence as for a single expense: input, owner, group, and only then the write.
    if (!MV_TRY(marvolt::bookkeeping::gasto_recurrente_es_de(c, usuario, id))) return fail(recurrente_ausente(id));
    MV_TRYV(require_grupo_de_gasto(c, usuario, input.grupo_id));
    const int64_t changed =
        MV_TRY(db::update_gasto_recurrente(c, gasto_recurrente_de(id, usuario, input, utc_now_iso())));
    if (changed == 0) return fail(recurrente_ausente(id));
    GastoRecurrente g = MV_TRY(reload_and_enqueue_recurrente(c, id, db::SyncOperation::Update));
    // Runs again after a change, because a new start, end or rhythm can call for planned expenses
    // that did not exist before.
    MV_TRY(marvolt::bookkeeping::generar_gastos_previstos(c, usuario, marvolt::bookkeeping::hoy_local()));
    return g;
  });
}

Result<void> borrar_gasto_recurrente(db::DbPool& pool, std::string id) {
  const std::string usuario = MV_TRY(require_signed_in_user());
  return transact(pool, [&](db::Connection& c) -> Result<void> {
    // As with a single expense, nothing to delete counts as done.
    if (!MV_TRY(marvolt::bookkeeping::gasto_recurrente_es_de(c, usuario, id))) return {};
    const int64_t changed = MV_TRY(db::soft_delete_gasto_recurrente(c, id, utc_now_iso()));
    // Already deleted: stopping here avoids queueing a second delete and going through the planned
    // expenses again.
    if (changed == 0) return {};
    MV_TRY(reload_and_enqueue_recurrente(c, id, db::SyncOperation::Delete));
    // The planned expenses go with the recurring one, each through the ordinary expense delete.
    // They share its transaction, so a failure on one of them undoes the whole deletion.
    const auto previstos = MV_TRY(db::query_previstos_de_recurrente(c, id));
    for (const std::string& gasto : previstos) MV_TRYV(marvolt::bookkeeping::borrar_gasto(c, gasto));
    return {};
  });
}

Result<std::vector<GastoRecurrente>> listar_gastos_recurrentes(db::DbPool& pool, std::string usuario_id,
                                                               std::optional<std::string> grupo_id) {
  const std::string usuario = MV_TRY(require_acting_user(usuario_id));
  // The connection is held in `conn` until the function returns, so it outlives the query. A
  // failure to get one is passed on as the error.
  auto conn = MV_TRY(pool.get());
  return marvolt::bookkeeping::listar_gastos_recurrentes(*conn, usuario, grupo_id);
}

// `hasta` is handed on as text without being checked here.
Result<std::vector<Gasto>> gastos_previstos(db::DbPool& pool, std::string usuario_id, std::string hasta) {
  const std::string usuario = MV_TRY(require_acting_user(usuario_id));
  auto conn = MV_TRY(pool.get());
  return marvolt::bookkeeping::gastos_previstos_hasta(*conn, usuario, hasta);
}

// Records the payment of a share as an ordinary expense with category "reparto", already marked as
// paid. Going through `insertar` gives it the same validation and group check as any other
// expense, and since a group is always set, that check is never skipped.
Result<Gasto> liquidar_reparto(db::DbPool& pool, std::string usuario_id, std::string grupo_id, std::string nombre,
                               int32_t importe_centimos, std::string fecha, std::optional<std::string> metodo,
                               std::optional<std::string> periodo_inicio, std::optional<std::string> periodo_fin) {
  const std::string usuario = MV_TRY(require_acting_user(usuario_id));
  marvolt::bookkeeping::GuardarGastoInput input;
  input.grupo_id = std::move(grupo_id);
  input.categoria = "reparto";
  // The name of the person or party paid is kept as the expense's concept; no separate field links
  // it to the share.
  input.concepto = std::move(nombre);
  input.importe_centimos = importe_centimos;
  input.fecha = std::move(fecha);
  input.metodo = std::move(metodo);
  input.periodo_inicio = std::move(periodo_inicio);
  input.periodo_fin = std::move(periodo_fin);
  input.estado = "pagado";
  return transact(pool, [&](db::Connection& c) { return insertar(c, usuario, input); });
}

}  // namespace marvolt::commands::bookkeeping
