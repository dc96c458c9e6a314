// Single meetings of a course: cancelling, restoring, adding and confirming one date, the
// attendance sheet of a meeting and the list of who came, taken by hand.
#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "bookkeeping/allocation.hpp"
#include "bookkeeping/calendar_edit.hpp"
#include "bookkeeping/dues.hpp"
#include "bookkeeping/generation.hpp"
#include "bookkeeping/propiedad.hpp"
#include "bookkeeping/acceso.hpp"
#include "commands/bookkeeping/cuentas_cursos.hpp"
#include "commands/grupos_write.hpp"

namespace marvolt::commands::bookkeeping {

using marvolt::bookkeeping::Encuentro;
using marvolt::bookkeeping::Fecha;

namespace {

// Turns the yes or no of the visibility check into an error that MV_TRYV can pass on. It serves
// the commands that need only permission at that point; those that need the course's data load it
// with `curso_del_usuario` instead.
Result<void> curso_accesible(db::Connection& c, std::string_view curso_id, std::string_view me) {
  if (!MV_TRY(marvolt::bookkeeping::curso_visible(c, curso_id, me))) return fail(marvolt::bookkeeping::curso_no_encontrado(curso_id));
  return {};
}

// The date's record, or a new one with every mark unset.
Result<std::pair<Encuentro, db::SyncOperation>> encuentro_o_nuevo(db::Connection& c, std::string_view curso_id,
                                                                    const std::string& fecha) {
  // The operation travels with the record, so that the later save knows whether it is creating or
  // updating. `fecha` must already be in its normalized day form, because it is both the lookup
  // key and part of the new record's id; another spelling of the same day would miss the existing
  // record.
  auto found = MV_TRY(marvolt::bookkeeping::encuentro_por_id(c, curso_id, fecha));
  if (found) return std::pair{std::move(*found), db::SyncOperation::Update};
  Encuentro e;
  e.id = marvolt::bookkeeping::id_encuentro(curso_id, fecha);
  e.curso_id = std::string(curso_id);
  e.fecha = fecha;
  return std::pair{std::move(e), db::SyncOperation::Create};
}

// Saves and then reads the record again by course and day, so callers return what the table holds.
// Finding nothing after the save is an error, not an empty result.
Result<Encuentro> guardar_y_leer(db::Connection& c, const Encuentro& e, db::SyncOperation op) {
  MV_TRYV(marvolt::bookkeeping::guardar_encuentro(c, e, op));
  auto stored = MV_TRY(marvolt::bookkeeping::encuentro_por_id(c, e.curso_id, e.fecha));
  if (!stored) return fail(AppError::not_found(fmt::format("grupo_encuentro {}", e.fecha)));
  return std::move(*stored);
}

Result<std::string> encuentro_day_of(std::string_view fecha) {
  return marvolt::bookkeeping::normalized_dia(fecha);
}

}  // namespace

// Cancelling goes through the calendar editor as a "quitar" operation instead of setting the mark
// here, so it follows the same path as any other calendar edit. The record is fetched afterwards
// to have something to return.
Result<Encuentro> cuentas_cancelar_encuentro(db::DbPool& pool, std::string curso_id, std::string fecha,
                                             std::optional<std::string> nota) {
  return write_for_user(pool, [&](db::Connection& c, const std::string& me) -> Result<Encuentro> {
    const Fecha hoy = marvolt::bookkeeping::hoy_local();
    MV_TRYV(curso_accesible(c, curso_id, me));
    marvolt::bookkeeping::OperacionCalendario quitar;
    quitar.tipo = "quitar";
    quitar.fecha = fecha;
    quitar.nota = nota;
    MV_TRY(marvolt::bookkeeping::aplicar_edicion_calendario(c, curso_id, {quitar}, hoy));
    // The editor was handed the date as the caller wrote it, but the lookup needs the normalized
    // day.
    const std::string dia = MV_TRY(encuentro_day_of(fecha));
    auto e = MV_TRY(marvolt::bookkeeping::encuentro_por_id(c, curso_id, dia));
    if (!e) return fail(AppError::not_found(fmt::format("grupo_encuentro {}", dia)));
    return std::move(*e);
  });
}

// Clears only the cancelled mark; the note, the attendance list and the other marks of an existing
// record stay as they were. A date without a record gets a new one with no mark set.
Result<Encuentro> cuentas_restaurar_encuentro(db::DbPool& pool, std::string curso_id, std::string fecha) {
  return write_for_user(pool, [&](db::Connection& c, const std::string& me) -> Result<Encuentro> {
    MV_TRYV(curso_accesible(c, curso_id, me));
    const std::string dia = MV_TRY(encuentro_day_of(fecha));
    auto [e, op] = MV_TRY(encuentro_o_nuevo(c, curso_id, dia));
    e.cancelado = false;
    return guardar_y_leer(c, e, op);
  });
}

Result<Encuentro> cuentas_anadir_encuentro(db::DbPool& pool, std::string curso_id, std::string fecha,
                                           std::optional<std::string> nota) {
  return write_for_user(pool, [&](db::Connection& c, const std::string& me) -> Result<Encuentro> {
    const marvolt::bookkeeping::Curso curso = MV_TRY(marvolt::bookkeeping::curso_del_usuario(c, curso_id, me));
    const Fecha f = MV_TRY(marvolt::bookkeeping::parse_fecha_entrada(fecha, marvolt::bookkeeping::FechaEntrada::dia));
    const Fecha inicio = MV_TRY(marvolt::bookkeeping::parse_fecha(curso.inicio));
    const Fecha fin = MV_TRY(marvolt::bookkeeping::parse_fecha(curso.fin));
    // Both ends belong to the course: a meeting on its first or last day is accepted.
    if (f < inicio || f > fin) return fail(AppError::validation("la fecha está fuera del curso"));
    auto [e, op] = MV_TRY(encuentro_o_nuevo(c, curso_id, marvolt::bookkeeping::fecha_iso(f)));
    // The date may already have a record, perhaps a cancelled one, so both marks are set
    // explicitly. The note is replaced as well, and leaving it out removes the earlier one.
    e.extra = true;
    e.cancelado = false;
    e.nota = nota;
    return guardar_y_leer(c, e, op);
  });
}

Result<Encuentro> cuentas_confirmar_encuentro(db::DbPool& pool, std::string curso_id, std::string fecha,
                                              bool celebrado) {
  return write_for_user(pool, [&](db::Connection& c, const std::string& me) -> Result<Encuentro> {
    const Fecha hoy = marvolt::bookkeeping::hoy_local();
    MV_TRYV(curso_accesible(c, curso_id, me));
    const Fecha f = MV_TRY(marvolt::bookkeeping::parse_fecha_entrada(fecha, marvolt::bookkeeping::FechaEntrada::dia));
    // Today is allowed; only later days are refused.
    if (f > hoy) return fail(AppError::validation("no se puede confirmar un encuentro futuro"));
    const std::string dia = marvolt::bookkeeping::fecha_iso(f);
    auto [e, op] = MV_TRY(encuentro_o_nuevo(c, curso_id, dia));
    // The answer is stored either way, so a meeting confirmed as not held stays distinct from one
    // that nobody has confirmed.
    e.celebrado = celebrado;
    if (!celebrado) {
      // Not held counts as cancelled, and the list taken by hand goes with it.
      e.cancelado = true;
      e.presentes.reset();
    }
    Encuentro stored = MV_TRY(guardar_y_leer(c, e, op));
    // The day's class fees are brought into line only when the meeting did not take place. The
    // call gets the group and the day but not the record, so it has to come after the save. The
    // course is loaded here just to learn its group.
    if (!celebrado) {
      const marvolt::bookkeeping::Curso curso = MV_TRY(marvolt::bookkeeping::curso_por_id(c, curso_id));
      MV_TRYV(marvolt::bookkeeping::resincronizar_cuotas_clase(c, curso.grupo_id, dia, hoy));
    }
    return stored;
  });
}

// Builds one line per member with presence, the price of the class and whether it is paid. Each
// member costs further reads, one for the rate if there is one and one for the allocation of
// payments.
Result<AsistenciaEncuentro> cuentas_asistencia_encuentro(db::DbPool& pool, std::string curso_id, std::string fecha) {
  return read_for_user(pool, [&](db::Connection& c, const std::string& me) -> Result<AsistenciaEncuentro> {
    const marvolt::bookkeeping::Curso curso = MV_TRY(marvolt::bookkeeping::curso_del_usuario(c, curso_id, me));
    AsistenciaEncuentro out;
    out.fecha = MV_TRY(encuentro_day_of(fecha));
    const auto presencias = MV_TRY(marvolt::bookkeeping::presencias_por_fecha(c, curso.grupo_id));
    const auto lista = presencias.find(out.fecha);
    // Whether a list exists for the day is kept apart from who is on it, because it decides below
    // how presence is worked out.
    out.con_lista = lista != presencias.end();
    const auto e = MV_TRY(marvolt::bookkeeping::encuentro_por_id(c, curso_id, out.fecha));
    // An empty list taken by hand still counts as taken, since it is the optional that is tested
    // and not its size. A cancelled meeting does not count as having one.
    out.a_mano = e && e->presentes && !e->cancelado;
    // The key that identifies this day's class fee, for example "clase:2025-03-10". Together with
    // the group and the member it gives the fee's id, so the fee can be recognised below without a
    // search by date.
    const std::string clave = fmt::format("clase:{}", out.fecha);

    for (const auto& m : MV_TRY(marvolt::bookkeeping::miembros_del_grupo(c, curso.grupo_id))) {
      const bool en_lista = out.con_lista && lista->second.contains(m.id);
      // Former members are left out unless they are on the list for that day, so that old sheets
      // still show everyone who came.
      if (!en_lista && !m.activo) continue;
      AsistenciaAlumno a{m.id, m.nombre, m.apellidos};
      // Only a rate with no row counts as none; a failing read is reported.
      std::optional<marvolt::bookkeeping::Tarifa> tarifa;
      if (m.tarifa_id) tarifa = MV_TRY(marvolt::bookkeeping::tarifa_si_existe(c, *m.tarifa_id));
      // A member pays by the class only with a single-class rate that belongs to this very course,
      // and not when marked exempt. The same kind of rate from another course does not count.
      a.por_clase = tarifa && tarifa->modalidad == "clase_suelta" && tarifa->curso_id == curso.id &&
                    !(m.precio_tipo && *m.precio_tipo == "exento");
      if (a.por_clase)
        if (auto precio = marvolt::bookkeeping::precio_de_clase(*tarifa, m.precio_tipo, m.precio_valor))
          a.importe_clase_centimos = precio->precio;
      const std::string id = marvolt::bookkeeping::id_cuota(curso.grupo_id, m.id, clave);
      const auto im = MV_TRY(marvolt::bookkeeping::imputacion_de_alumno(c, curso.grupo_id, m.id));
      // `cuotas` and `imputado_centimos` run in parallel, so one index serves both. Any amount
      // above zero marks the class as paid: 500 of 1500 cents is enough.
      for (size_t i = 0; i < im.cuotas.size(); ++i)
        if (im.cuotas[i].id == id && im.imputacion.imputado_centimos[i] > 0) a.pagada = true;
      // With a list, the list decides, even against a payment. Without one, having paid for the
      // class is taken as having come.
      a.presente = out.con_lista ? en_lista : a.pagada;
      out.alumnos.push_back(std::move(a));
    }
    return out;
  });
}

// Replaces the whole attendance list of a day. All checks come before the first write, so a
// refused list leaves the record as it was.
Result<Encuentro> cuentas_apuntar_asistencia(db::DbPool& pool, std::string curso_id, std::string fecha,
                                             std::vector<std::string> presentes) {
  return write_for_user(pool, [&](db::Connection& c, const std::string& me) -> Result<Encuentro> {
    const Fecha hoy = marvolt::bookkeeping::hoy_local();
    const marvolt::bookkeeping::Curso curso = MV_TRY(marvolt::bookkeeping::curso_del_usuario(c, curso_id, me));
    const Fecha f = MV_TRY(marvolt::bookkeeping::parse_fecha_entrada(fecha, marvolt::bookkeeping::FechaEntrada::dia));
    if (f > hoy) return fail(AppError::validation("no se puede apuntar quién vino a una clase futura"));
    // The comparison is on text, which works because year-month-day sorts in date order. Without
    // the cut to ten characters, a course starting "2025-09-01T10:00" would refuse its own first
    // day, as the shorter "2025-09-01" sorts before it.
    const std::string dia = marvolt::bookkeeping::fecha_iso(f);
    // The course's dates may carry a time of day: their day is what counts.
    if (dia < marvolt::bookkeeping::leading_characters(curso.inicio, 10) || dia > marvolt::bookkeeping::leading_characters(curso.fin, 10))
      return fail(AppError::validation("esa fecha está fuera del curso"));
    // Inactive members are included too, so someone who has since left can still be entered for a
    // class they attended.
    std::set<std::string> miembros;
    for (auto& m : MV_TRY(marvolt::bookkeeping::miembros_del_grupo(c, curso.grupo_id))) miembros.insert(std::move(m.id));
    // A single unknown id refuses the entire list; it is not skipped.
    for (const std::string& id : presentes)
      if (!miembros.contains(id)) return fail(AppError::validation("en la lista hay alguien que no está en el grupo"));
    // `unique` removes only neighbouring repeats, so the sort has to come first: b, a, b becomes
    // a, b.
    std::sort(presentes.begin(), presentes.end());
    presentes.erase(std::unique(presentes.begin(), presentes.end()), presentes.end());

    auto [e, op] = MV_TRY(encuentro_o_nuevo(c, curso_id, dia));
    // Taking attendance implies that the meeting was held, so an earlier cancellation is lifted.
    // An empty list is stored as a list with nobody on it, not as no list.
    e.cancelado = false;
    e.celebrado = true;
    e.presentes = std::move(presentes);
    Encuentro stored = MV_TRY(guardar_y_leer(c, e, op));
    // Who came has changed, so the day's class fees are matched again, after the save for the same
    // reason as when confirming a meeting.
    MV_TRYV(marvolt::bookkeeping::resincronizar_cuotas_clase(c, curso.grupo_id, dia, hoy));
    return stored;
  });
}

}  // namespace marvolt::commands::bookkeeping
