/*
 * Records, corrects, deletes and restores payments, and looks up a nearby one that may be a
 * duplicate. The writing commands resolve the signed-in user, then open one transaction in which
 * they check ownership, write the row, read it back with cobro_por_id and queue that copy with
 * enqueue_cobro. preparar supplies the checked values that both recording and correcting store
 * through cobro_escrito. Only crear_cobro goes through cobrar_clase, which must run before the
 * payment's allocation is worked out. posible_duplicado just reads, on a plain pooled connection.
 */
#include "commands/bookkeeping/cobros.hpp"

#include <fmt/format.h>

#include "bookkeeping/calendar.hpp"
#include "bookkeeping/courses.hpp"
#include "bookkeeping/dues.hpp"
#include "bookkeeping/expenses.hpp"
#include "bookkeeping/generation.hpp"
#include "bookkeeping/rates.hpp"
#include "commands/acting_user.hpp"
#include "bookkeeping/propiedad.hpp"
#include "core/digest.hpp"
#include "core/time.hpp"
#include "db/queries/cuentas_cobro_writes.hpp"
#include "db/queries/cuentas_matriculas.hpp"

namespace marvolt::commands::bookkeeping {

using marvolt::bookkeeping::Cobro;

namespace {

// Values of a payment that passed preparar: importe is the amount in whole currency units, stored
// next to the cents of the input, so 2550 cents become 25.5.
struct CobroPreparado {
  std::string dia;
  std::optional<std::string> notas;
  double importe = 0;
};

// The checks shared by recording and correcting, first failure only, and the values to store.
Result<CobroPreparado> preparar(const GuardarCobroInput& in) {
  if (in.importe_centimos <= 0) return fail(AppError::validation("el cobro necesita un importe"));
  MV_TRYV(marvolt::bookkeeping::validate_metodo_pago(in.metodo));
  return CobroPreparado{MV_TRY(marvolt::bookkeeping::normalized_dia(in.fecha)), marvolt::bookkeeping::trimmed_or_none(in.notas),
                        static_cast<double>(in.importe_centimos) / 100.0};
}

// Group and student are both checked against the user, as the input names them freely; a
// correction may point to another group than the stored one.
Result<void> require_grupo_y_alumno_de_cobro(db::Connection& c, const std::string& usuario, const GuardarCobroInput& in) {
  MV_TRYV(marvolt::bookkeeping::require_grupo(c, usuario, in.grupo_id));
  return marvolt::bookkeeping::require_alumno(c, usuario, in.alumno_id);
}

// The payment's row as the input and its checked values give it.
db::CobroEscrito cobro_escrito(std::string id, const GuardarCobroInput& in, const CobroPreparado& p) {
  return db::CobroEscrito{std::move(id), in.alumno_id, in.grupo_id, p.importe, in.importe_centimos, p.dia, in.metodo,
                          p.notas};
}

// A per-class student pays for the latest class held or planned on or before the payment day:
// its due is made (or revived) first, so the allocation below already sees it.
Result<void> cobrar_clase(db::Connection& c, const GuardarCobroInput& in, const std::string& dia,
                          marvolt::bookkeeping::Fecha hoy) {
  // Only "no such enrolment" skips the charge; a failing read is an error, not a payment
  // silently stored without its class.
  const auto matricula = MV_TRY(db::find_matricula_por_clase(c, in.grupo_id, in.alumno_id));
  // An exempt student, like one without a per-class enrolment, has the payment stored with no
  // class due made.
  if (!matricula || matricula->precio_tipo == "exento") return {};
  const auto curso = MV_TRY(marvolt::bookkeeping::curso_vigente_de_grupo(c, in.grupo_id, hoy));
  if (!curso) return {};
  const marvolt::bookkeeping::Tarifa tarifa = MV_TRY(marvolt::bookkeeping::tarifa_por_id(c, matricula->tarifa_id));
  // Only days up to the payment's are looked at: the calendar is worked out that far.
  const marvolt::bookkeeping::CalendarioCurso calendario =
      MV_TRY(marvolt::bookkeeping::calendario_de_curso(c, *curso, hoy, MV_TRY(marvolt::bookkeeping::parse_fecha(dia))));

  const marvolt::bookkeeping::DiaCalendario* clase = nullptr;
  // Walking back from the end, the first hit is the latest class, which needs encuentros in
  // ascending date order; the text comparison needs both days in ISO form. With classes on the
  // 4th, 11th (cancelled) and 18th and a payment on the 12th, the 18th is too late, the 11th is
  // cancelled and the 4th is taken.
  for (auto it = calendario.encuentros.rbegin(); it != calendario.encuentros.rend(); ++it) {
    if (it->estado == "cancelado") continue;
    if (it->fecha <= dia) {
      clase = &*it;
      break;
    }
  }
  // No class up to the payment's day: nothing to charge, and the payment goes on.
  if (!clase) return {};

  // The key holds just the class day, so a second payment for the same class yields the same key
  // and meets the same due instead of a new one.
  const std::string clave = fmt::format("clase:{}", clase->fecha);
  const auto precio = marvolt::bookkeeping::precio_de_clase(tarifa, matricula->precio_tipo, matricula->precio_valor);
  // Filled by position: the class day is both start and end of the period, and a missing price
  // leaves the amount unset rather than 0.
  marvolt::bookkeeping::CuotaNueva nueva{marvolt::bookkeeping::id_cuota(in.grupo_id, in.alumno_id, clave),
                                precio ? std::optional<int32_t>(precio->precio) : std::nullopt,
                                tarifa.importe_centimos,
                                in.grupo_id,
                                in.alumno_id,
                                "clase",
                                clave,
                                clase->fecha,
                                clase->fecha,
                                curso->id,
                                tarifa.id};
  MV_TRY(marvolt::bookkeeping::materializar_cuota(c, nueva, false));
  // Runs after the due is made and takes the class's month (the first 7 characters, YYYY-MM), not
  // the payment's: a class on the 30th paid on the 2nd still goes to the earlier month.
  return marvolt::bookkeeping::aplicar_tope_mensual(c, in.grupo_id, in.alumno_id, clase->fecha.substr(0, 7));
}

}  // namespace

Result<marvolt::bookkeeping::CobroImputado> crear_cobro(db::DbPool& pool, GuardarCobroInput input) {
  const std::string usuario = MV_TRY(require_signed_in_user());
  // The payment, the class due it charged and their outbox records stand or fall together.
  return transact(pool, [&](db::Connection& c) -> Result<marvolt::bookkeeping::CobroImputado> {
    const marvolt::bookkeeping::Fecha hoy = marvolt::bookkeeping::hoy_local();
    const CobroPreparado p = MV_TRY(preparar(input));
    MV_TRYV(require_grupo_y_alumno_de_cobro(c, usuario, input));
    MV_TRYV(cobrar_clase(c, input, p.dia, hoy));
    // A new id per call: the same input sent twice gives two payments, which posible_duplicado can
    // help to notice beforehand.
    const std::string id = new_uuid_v4();
    MV_TRYV(db::insert_cobro(c, cobro_escrito(id, input, p), utc_now_iso()));
    const Cobro cobro = MV_TRY(marvolt::bookkeeping::cobro_por_id(c, id));
    MV_TRYV(marvolt::bookkeeping::enqueue_cobro(c, cobro, false, db::SyncOperation::Create));
    return marvolt::bookkeeping::cuotas_cubiertas_por_cobro(c, cobro);
  });
}

// Corrects the stored row and makes no class due, even if the new day or group would match another
// class.
Result<Cobro> actualizar_cobro(db::DbPool& pool, std::string id, GuardarCobroInput input) {
  const std::string usuario = MV_TRY(require_signed_in_user());
  return transact(pool, [&](db::Connection& c) -> Result<Cobro> {
    const CobroPreparado p = MV_TRY(preparar(input));
    if (!MV_TRY(marvolt::bookkeeping::cobro_es_de(c, usuario, id))) return fail(AppError::not_found(fmt::format("registro_pago {}", id)));
    MV_TRYV(require_grupo_y_alumno_de_cobro(c, usuario, input));
    const int64_t changed = MV_TRY(db::update_cobro(c, cobro_escrito(id, input, p), utc_now_iso()));
    if (changed == 0) return fail(AppError::not_found(fmt::format("registro_pago {}", id)));
    Cobro cobro = MV_TRY(marvolt::bookkeeping::cobro_por_id(c, id));
    MV_TRYV(marvolt::bookkeeping::enqueue_cobro(c, cobro, false, db::SyncOperation::Update));
    return cobro;
  });
}

Result<void> borrar_cobro(db::DbPool& pool, std::string id) {
  const std::string usuario = MV_TRY(require_signed_in_user());
  return transact(pool, [&](db::Connection& c) -> Result<void> {
    if (!MV_TRY(marvolt::bookkeeping::cobro_es_de(c, usuario, id))) return {};
    const int64_t changed = MV_TRY(db::soft_delete_cobro(c, id, utc_now_iso()));
    // Nothing deleted is still a success, but no outbox record is queued.
    if (changed == 0) return {};
    const Cobro cobro = MV_TRY(marvolt::bookkeeping::cobro_por_id(c, id));
    return marvolt::bookkeeping::enqueue_cobro(c, cobro, true, db::SyncOperation::Delete);
  });
}

Result<Cobro> restaurar_cobro(db::DbPool& pool, std::string id) {
  const std::string usuario = MV_TRY(require_signed_in_user());
  return transact(pool, [&](db::Connection& c) -> Result<Cobro> {
    if (!MV_TRY(marvolt::bookkeeping::cobro_es_de(c, usuario, id))) return fail(AppError::not_found(fmt::format("registro_pago {}", id)));
    MV_TRYV(db::revive_cobro(c, id, utc_now_iso()));
    Cobro cobro = MV_TRY(marvolt::bookkeeping::cobro_por_id(c, id));
    MV_TRYV(marvolt::bookkeeping::enqueue_cobro(c, cobro, false, db::SyncOperation::Update));
    return cobro;
  });
}

Result<PosibleDuplicado> posible_duplicado(db::DbPool& pool, std::string grupo_id, std::string alumno_id,
                                           int32_t importe_centimos, std::string fecha,
                                           std::optional<std::string> excluir_id) {
  const std::string usuario = MV_TRY(require_signed_in_user());
  auto conn = MV_TRY(pool.get());
  auto cobro = MV_TRY(marvolt::bookkeeping::cobros_cercanos(*conn, grupo_id, alumno_id, importe_centimos, fecha, excluir_id));
  // Another user's group has no payments to compare with.
  if (cobro && !MV_TRY(marvolt::bookkeeping::cobro_es_de(*conn, usuario, cobro->id))) cobro.reset();
  // An empty cobro means that no nearby payment of the user's was found.
  return PosibleDuplicado{std::move(cobro)};
}

}  // namespace marvolt::commands::bookkeeping
