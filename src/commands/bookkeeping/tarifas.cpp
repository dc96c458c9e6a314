// Rates of a course and each student's price: the rate list, creating, changing and archiving a
// rate with one default per course, and assigning an enrolment its rate, special price and the
// first day it is charged for, settling the billing period in course.
#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "bookkeeping/accounts.hpp"
#include "bookkeeping/dues.hpp"
#include "bookkeeping/generation.hpp"
#include "bookkeeping/acceso.hpp"
#include "commands/bookkeeping/cuentas_cursos.hpp"
#include "commands/grupos_write.hpp"
#include "core/digest.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "db/queries/alumnos.hpp"
#include "db/queries/cuentas_matriculas.hpp"

namespace marvolt::commands::bookkeeping {

using marvolt::bookkeeping::Fecha;
using marvolt::bookkeeping::GuardarTarifaInput;
using marvolt::bookkeeping::Tarifa;

namespace {

// A cap is kept only where it means something: on a per-class rate, above 0.
std::optional<int32_t> tope_a_guardar(const GuardarTarifaInput& in) {
  // The result is written on updates too, so changing a per-class rate to another modality also
  // clears its stored cap.
  if (in.modalidad == "clase_suelta" && in.tope_mensual_centimos && *in.tope_mensual_centimos > 0)
    return in.tope_mensual_centimos;
  return std::nullopt;
}

// Uses the lookup purely as a gate: the rate it finds is dropped, and its error passes through
// when the rate is not the user's.
Result<void> tarifa_accesible(db::Connection& c, std::string_view id, std::string_view me) {
  MV_TRY(marvolt::bookkeeping::tarifa_del_usuario(c, id, me));
  return {};
}

std::optional<Fecha> dia_de_texto(const std::string& text) { return marvolt::bookkeeping::read_fecha(text); }

}  // namespace

Result<std::vector<Tarifa>> cuentas_listar_tarifas(db::DbPool& pool, std::string curso_id) {
  return read_for_user(pool, [&](db::Connection& c, const std::string& me) -> Result<std::vector<Tarifa>> {
    // A course the user cannot see gives an empty list here, while creating a rate in it fails
    // with an error.
    if (!MV_TRY(marvolt::bookkeeping::curso_visible(c, curso_id, me))) return std::vector<Tarifa>{};
    return marvolt::bookkeeping::tarifas_de_curso(c, curso_id);
  });
}

Result<Tarifa> cuentas_crear_tarifa(db::DbPool& pool, std::string curso_id, GuardarTarifaInput input) {
  return write_for_user(pool, [&](db::Connection& c, const std::string& me) -> Result<Tarifa> {
    MV_TRYV(marvolt::bookkeeping::validate_modalidad_tarifa(input));
    if (!MV_TRY(marvolt::bookkeeping::curso_visible(c, curso_id, me))) return fail(marvolt::bookkeeping::curso_no_encontrado(curso_id));
    const std::string id = new_uuid_v4();
    const std::string now = utc_now_iso();
    // Deleted rows keep their place: a new rate goes after all of them.
    const int64_t orden = MV_TRY(db::next_tarifa_orden(c, curso_id));
    MV_TRYV(db::insert_tarifa(c, id, curso_id, trim_unicode(input.nombre), input.modalidad, input.importe_centimos,
                              input.predeterminada, orden, tope_a_guardar(input), now));
    // The new id is passed so that this rate keeps its mark while the others lose theirs, which
    // leaves the course with one default.
    if (input.predeterminada) MV_TRYV(marvolt::bookkeeping::desmarcar_otras_predeterminadas(c, curso_id, id));
    // Read back from the table so that the queue and the caller get the stored row, with its
    // trimmed name and the cap that was kept, and not the input.
    Tarifa t = MV_TRY(marvolt::bookkeeping::tarifa_por_id(c, id));
    MV_TRYV(marvolt::bookkeeping::enqueue_tarifa(c, t, db::SyncOperation::Create));
    return t;
  });
}

Result<Tarifa> cuentas_actualizar_tarifa(db::DbPool& pool, std::string id, GuardarTarifaInput input) {
  return write_for_user(pool, [&](db::Connection& c, const std::string& me) -> Result<Tarifa> {
    MV_TRYV(marvolt::bookkeeping::validate_modalidad_tarifa(input));
    // The update below is not given the user, so this check is what keeps one user from changing
    // another's rate.
    MV_TRYV(tarifa_accesible(c, id, me));
    const int64_t changed =
        MV_TRY(db::update_tarifa(c, id, trim_unicode(input.nombre), input.modalidad, input.importe_centimos,
                                 input.predeterminada, tope_a_guardar(input), utc_now_iso()));
    // No row changed means the rate was not there to update; stopping here avoids queuing a change
    // that did not happen.
    if (changed == 0) return fail(AppError::not_found(fmt::format("tarifa {}", id)));
    Tarifa t = MV_TRY(marvolt::bookkeeping::tarifa_por_id(c, id));
    // The course comes from the stored row, since the call names only the rate. Sending false here
    // clears this rate's own mark but does not choose another default.
    if (input.predeterminada) MV_TRYV(marvolt::bookkeeping::desmarcar_otras_predeterminadas(c, t.curso_id, t.id));
    MV_TRYV(marvolt::bookkeeping::enqueue_tarifa(c, t, db::SyncOperation::Update));
    return t;
  });
}

// Works both ways: true archives the rate and false brings it back.
Result<Tarifa> cuentas_archivar_tarifa(db::DbPool& pool, std::string id, bool archivada) {
  return write_for_user(pool, [&](db::Connection& c, const std::string& me) -> Result<Tarifa> {
    MV_TRYV(tarifa_accesible(c, id, me));
    MV_TRYV(db::set_tarifa_archivada(c, id, archivada, utc_now_iso()));
    Tarifa t = MV_TRY(marvolt::bookkeeping::tarifa_por_id(c, id));
    MV_TRYV(marvolt::bookkeeping::enqueue_tarifa(c, t, db::SyncOperation::Update));
    return t;
  });
}

// ---- the price of one enrolment -------------------------------------------------------------

std::optional<Periodo> periodo_de_fecha(const marvolt::bookkeeping::CalendarioCurso& cal, std::string_view modalidad,
                                        Fecha fecha) {
  // Finds the billing period that contains a day; both ends count as inside. The whole course is a
  // single period, and a course with an unreadable start or end has none. The key made here is
  // what due ids are built from, so changing its form would detach the dues already stored.
  if (modalidad == "curso") {
    const auto inicio = dia_de_texto(cal.curso.inicio), fin = dia_de_texto(cal.curso.fin);
    if (!inicio || !fin || fecha < *inicio || fecha > *fin) return std::nullopt;
    return Periodo{marvolt::bookkeeping::fecha_iso(*inicio), marvolt::bookkeeping::fecha_iso(*fin), fmt::format("curso:{}", cal.curso.id)};
  }
  if (modalidad == "bloque") {
    for (const auto& b : cal.bloques) {
      const auto inicio = dia_de_texto(b.bloque.inicio), fin = dia_de_texto(b.bloque.fin);
      // A block with an unreadable date is passed over and the search goes on. The first block
      // that contains the day wins if two overlap.
      if (!inicio || !fin || fecha < *inicio || fecha > *fin) continue;
      return Periodo{marvolt::bookkeeping::fecha_iso(*inicio), marvolt::bookkeeping::fecha_iso(*fin),
                     fmt::format("bloque:{}:{}", cal.curso.id, b.bloque.clave)};
    }
    return std::nullopt;
  }
  // The period is the full calendar month, even if the course starts or ends within it: 14 April
  // gives 1 to 30 April. A month not marked as a teaching month gives none.
  if (modalidad == "mensual") {
    const std::string mes = marvolt::bookkeeping::mes_iso(fecha);
    for (const auto& m : cal.meses)
      if (m.mes == mes && m.lectivo)
        return Periodo{marvolt::bookkeeping::fecha_iso(marvolt::bookkeeping::first_day_of_month(fecha)),
                       marvolt::bookkeeping::fecha_iso(marvolt::bookkeeping::last_day_of_month(fecha)), mes};
    return std::nullopt;
  }
  // A per-class rate ends here: it has no period, and callers take the empty result to mean there
  // is nothing to settle.
  return std::nullopt;
}

uint32_t contar_encuentros_entre(const std::vector<marvolt::bookkeeping::DiaCalendario>& dias, std::string_view primero,
                                 std::string_view ultimo) {
  // Days are compared as text, which gives calendar order because ISO dates put the year first and
  // have a fixed width. Both ends are included, and cancelled meetings do not count.
  return static_cast<uint32_t>(std::count_if(dias.begin(), dias.end(), [&](const marvolt::bookkeeping::DiaCalendario& d) {
    return d.estado != "cancelado" && d.fecha >= primero && d.fecha <= ultimo;
  }));
}

// With 4500 and 3 of 8 meetings left, the exact share is 1687.5, or 33.75 steps of 50, so 34 steps
// give 1700.
int32_t importe_proporcional(int32_t base, uint32_t restantes, uint32_t total) {
  // A period without meetings has nothing to divide by, so the full price stands.
  if (total == 0) return base;
  // base × restantes ÷ total in steps of 50, halves away from zero, in integers; the steps may
  // round up past the base, which is never exceeded.
  const int64_t num = static_cast<int64_t>(base) * restantes;
  const int64_t den = static_cast<int64_t>(total) * 50;
  // Adding half the divisor before dividing rounds to the nearest step. C++ division truncates
  // toward zero, so a negative amount is turned positive first and its sign put back afterwards.
  const int64_t pasos = num >= 0 ? (2 * num + den) / (2 * den) : -((-2 * num + den) / (2 * den));
  // For a base of 4030 with all meetings left, 80.6 steps round to 81, or 4050, and the cap brings
  // it back to 4030.
  const int64_t importe = std::min<int64_t>(pasos * 50, base);
  return static_cast<int32_t>(std::clamp<int64_t>(importe, INT32_MIN, INT32_MAX));
}

// Works in two stages. The first checks the input and settles three things without writing: the
// first day charged, a due to withdraw and a reduced due to create. The second updates the
// enrolment, applies those two dues, generates the group's dues and returns the student's account.
// A new check belongs in the first stage, before anything is stored.
Result<marvolt::bookkeeping::CuentaAlumno> cuentas_asignar_precio(db::DbPool& pool, std::string grupo_id, std::string alumno_id,
                                                         PrecioAlumnoInput in) {
  return write_for_user(pool, [&](db::Connection& c, const std::string& me) -> Result<marvolt::bookkeeping::CuentaAlumno> {
    // Read once, so that the period chosen, the meetings left and the dues generated all refer to
    // the same day even if midnight passes meanwhile.
    const Fecha hoy = marvolt::bookkeeping::hoy_local();
    const std::string hoy_iso = marvolt::bookkeeping::fecha_iso(hoy);
    if (in.precio_tipo) {
      const std::string& tipo = *in.precio_tipo;
      if (tipo == "importe") {
        // Zero is accepted as a special amount; a missing or negative one is not.
        if (!in.precio_valor || *in.precio_valor < 0) return fail(AppError::validation("falta el importe especial"));
      } else if (tipo == "porcentaje") {
        if (!in.precio_valor || *in.precio_valor < 0 || *in.precio_valor > 100)
          return fail(AppError::validation("el descuento va de 0 a 100"));
      } else if (tipo != "exento" && tipo != "voluntad") {
        // "exento" and "voluntad" get past this without a value, and a value sent with them is not
        // checked.
        return fail(AppError::validation(fmt::format("precio especial inválido: {}", tipo)));
      }
    }
    if (in.cobro_desde)
      MV_TRY(marvolt::bookkeeping::parse_fecha_entrada(*in.cobro_desde, marvolt::bookkeeping::FechaEntrada::texto));
    std::optional<std::string> cobro_desde = in.cobro_desde;
    std::optional<Tarifa> tarifa;
    // Fails when the rate is not this user's. Without a rate id the enrolment is saved with no
    // rate, and the period option below is not looked at.
    if (in.tarifa_id) tarifa = MV_TRY(marvolt::bookkeeping::tarifa_del_usuario(c, *in.tarifa_id, me));

    std::optional<std::string> retirar;                // the previous rate's due of the period
    std::optional<marvolt::bookkeeping::CuotaNueva> proporcional;  // the period's share still to come
    if (tarifa && in.periodo_en_curso) {
      const std::string& opcion = *in.periodo_en_curso;
      auto opcion_invalida = [&] { return fail(AppError::validation(fmt::format("opción de periodo inválida: {}", opcion))); };
      auto dia_siguiente = [](const std::string& d) {
        // The dereference relies on the argument being a period end, which periodo_de_fecha writes
        // with fecha_iso and so can be read back.
        return marvolt::bookkeeping::fecha_iso(*marvolt::bookkeeping::read_fecha(d) + std::chrono::days(1));
      };
      // A new rate with periods is settled by its own period; a per-class one, in the other
      // branch, by the period of the rate it replaces.
      if (tarifa->modalidad != "clase_suelta") {
        const marvolt::bookkeeping::Curso curso = MV_TRY(marvolt::bookkeeping::curso_por_id(c, tarifa->curso_id));
        const auto cal = MV_TRY(marvolt::bookkeeping::calendario_de_curso(c, curso, hoy));
        // When today lies in no period, such as a month without teaching, the option has no effect
        // and the first day stays as sent.
        if (const auto p = periodo_de_fecha(cal, tarifa->modalidad, hoy)) {
          if (opcion == "completo") {
            cobro_desde = p->inicio;
          } else if (opcion == "siguiente") {
            // Charging starts the day after the period ends: for a period of 1 to 30 June, on 1
            // July.
            cobro_desde = dia_siguiente(p->fin);
          } else if (opcion == "proporcional") {
            cobro_desde = p->inicio;
            // The special price is applied first and the share taken from its result. With no
            // resulting amount, no reduced due is prepared, though the first day still moves to
            // the period's start.
            if (const auto base = marvolt::bookkeeping::aplicar_precio_especial(tarifa->importe_centimos, in.precio_tipo,
                                                                       in.precio_valor)) {
              const uint32_t total = contar_encuentros_entre(cal.encuentros, p->inicio, p->fin);
              // Counts from today inclusive, so a meeting held today is still charged.
              const uint32_t restantes = contar_encuentros_entre(cal.encuentros, hoy_iso, p->fin);
              // The id comes from group, student and period key, so this is the due of that very
              // period and not an extra one. The reduced amount goes in beside the rate's full
              // amount.
              proporcional = marvolt::bookkeeping::CuotaNueva{marvolt::bookkeeping::id_cuota(grupo_id, alumno_id, p->clave),
                                                     importe_proporcional(*base, restantes, total),
                                                     tarifa->importe_centimos,
                                                     grupo_id,
                                                     alumno_id,
                                                     tarifa->modalidad,
                                                     p->clave,
                                                     p->inicio,
                                                     p->fin,
                                                     tarifa->curso_id,
                                                     tarifa->id};
            }
          } else {
            return opcion_invalida();
          }
        }
      } else {
        // Only "no row" means there is no previous rate; a failing read is reported.
        const auto previa_id = MV_TRY(db::find_tarifa_de_matricula(c, grupo_id, alumno_id));
        std::optional<Tarifa> previa;
        // Two levels of empty: no enrolment row, or a row without a rate. Both leave `previa`
        // empty, and then there is nothing to settle.
        if (previa_id && *previa_id) previa = MV_TRY(marvolt::bookkeeping::tarifa_si_existe(c, **previa_id));
        if (previa) {
          const marvolt::bookkeeping::Curso curso = MV_TRY(marvolt::bookkeeping::curso_por_id(c, tarifa->curso_id));
          const auto cal = MV_TRY(marvolt::bookkeeping::calendario_de_curso(c, curso, hoy));
          // The calendar is that of the new rate's course, while the kind of period is the
          // previous rate's. If that one was per class too, no period is found and the first day
          // stays as sent.
          if (const auto p = periodo_de_fecha(cal, previa->modalidad, hoy)) {
            if (opcion == "siguiente") {
              // The student stays on the period in course, and per-class charging begins the day
              // after it.
              cobro_desde = dia_siguiente(p->fin);
            } else if (opcion == "por_clases") {
              // Per-class charging replaces the period's due, so its id is rebuilt here from the
              // same three parts and the due is withdrawn once the enrolment is saved.
              retirar = marvolt::bookkeeping::id_cuota(grupo_id, alumno_id, p->clave);
              // The latest by day; the text sent is kept when its day is the latest.
              std::optional<std::string> elegido = cobro_desde;
              // Computed afresh at each call, because the view points into `elegido` and would
              // dangle once that string is replaced.
              auto dia_elegido = [&]() -> std::string_view {
                return elegido ? marvolt::bookkeeping::leading_characters(*elegido, 10) : std::string_view();
              };
              // With day 10 sent, a period starting on day 1 and a course starting on day 15, the
              // result is day 15. The comparison is strict, so on a tie the value already held
              // stays.
              for (const std::string& candidato : {p->inicio, std::string(marvolt::bookkeeping::leading_characters(curso.inicio, 10))})
                if (!elegido || candidato > dia_elegido()) elegido = candidato;
              cobro_desde = elegido;
            } else {
              return opcion_invalida();
            }
          }
        }
      }
    }

    std::optional<std::string> motivo;
    if (in.precio_motivo) {
      const auto t = trim_unicode(*in.precio_motivo);
      // A reason made of blanks alone is stored as none.
      if (!t.empty()) motivo = std::string(t);
    }
    // Stays 0 when the group is not visible to the user as well as when the student is not
    // enrolled in it, so both end in the same not-found error.
    int64_t changed = 0;
    if (MV_TRY(marvolt::bookkeeping::grupo_visible(c, grupo_id, me)))
      changed = MV_TRY(db::update_precio_de_matricula(c, grupo_id, alumno_id, in.tarifa_id, in.precio_tipo,
                                                      in.precio_valor, motivo, cobro_desde, utc_now_iso()));
    if (changed == 0) return fail(AppError::not_found(fmt::format("matrícula {}:{}", grupo_id, alumno_id)));
    MV_TRYV(db::enqueue_grupo_alumno(c, grupo_id, alumno_id, db::SyncOperation::Update));
    if (retirar) {
      // A due that was never created, or is already deleted, gives no state, and there is nothing
      // to withdraw.
      const auto estado = MV_TRY(db::find_estado_de_cuota_viva(c, *retirar));
      // A forgiven due stays as it is.
      if (estado && *estado == "activa") MV_TRY(marvolt::bookkeeping::borrar_cuota(c, *retirar));
    }
    // Comes before the general generation, so that the reduced due is already in place for its
    // period when the group's dues are worked out.
    if (proporcional) MV_TRY(marvolt::bookkeeping::materializar_cuota(c, *proporcional, true));
    // Runs for the whole group, not just this student, and after the enrolment holds its new rate
    // and first day.
    MV_TRY(marvolt::bookkeeping::generar_cuotas_grupo(c, grupo_id, hoy));
    // Read last, so the account returned reflects the withdrawn, reduced and generated dues.
    return marvolt::bookkeeping::cuenta_de_alumno(c, grupo_id, alumno_id);
  });
}

}  // namespace marvolt::commands::bookkeeping
