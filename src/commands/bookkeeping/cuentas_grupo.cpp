// The group's bookkeeping view and a student's account, and the monthly catch-up: dues of every
// active group, planned expenses, and the reminders steered by the user's preferences.
#include <algorithm>
#include <chrono>
#include <future>
#include <map>

#include <fmt/format.h>

#include "bookkeeping/allocation.hpp"
#include "bookkeeping/expenses.hpp"
#include "bookkeeping/generation.hpp"
#include "bookkeeping/reminders.hpp"
#include "bookkeeping/acceso.hpp"
#include "commands/bookkeeping/cuentas_cursos.hpp"
#include "commands/grupos_write.hpp"
#include "dispatch/command_table.hpp"
#include "db/queries/cuentas_grupos.hpp"
#include "db/queries/cuentas_matriculas.hpp"

namespace marvolt::commands::bookkeeping {

using marvolt::bookkeeping::Fecha;

namespace {

// An optional "+" and decimal digits only, within 32 bits.
std::optional<uint32_t> parse_natural_de_aviso(std::string_view t) {
  // Just one sign is dropped: "+10" gives 10, while "+" alone is left empty and "++10" fails on
  // the second sign.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  // At most 10 digits keep v below 10^10, far inside 64 bits, so the loop cannot overflow; a
  // ten-digit value such as 4294967296 gets past this line and is refused by the UINT32_MAX check.
  if (t.empty() || t.size() > 10) return std::nullopt;
  uint64_t v = 0;
  for (char ch : t) {
    if (ch < '0' || ch > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(ch - '0');
  }
  if (v > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(v);
}

// The month's dues still open in the group: what each student's account shows as pending or
// partly paid, from one read of the group's dues, payments and enrolments, each student's
// payments allocated to their dues as the account allocates them.
Result<int64_t> cuotas_abiertas_del_mes(db::Connection& c, const std::string& grupo_id, const std::string& mes) {
  // Dues and payments are grouped by student, each list in the order in which the rows arrive.
  std::map<std::string, std::vector<marvolt::bookkeeping::Cuota>> cuotas;
  MV_TRYV(db::for_each_cuota_de_grupo(
      c, grupo_id, [&](marvolt::bookkeeping::Cuota&& q) { cuotas[q.alumno_id].push_back(std::move(q)); }));
  std::map<std::string, std::vector<marvolt::bookkeeping::Cobro>> cobros;
  MV_TRYV(db::for_each_cobro_de_grupo_por_alumno(
      c, grupo_id, [&](marvolt::bookkeeping::Cobro&& p) { cobros[p.alumno_id].push_back(std::move(p)); }));
  // An entry holding nullopt is a student enrolled without that date; no entry at all means no
  // enrolment, and the two are told apart below.
  std::map<std::string, std::optional<std::string>> desde;
  for (db::CobroDesdeDeAlumno& m : MV_TRY(db::query_cobro_desde_de_grupo(c, grupo_id)))
    desde[m.alumno_id] = std::move(m.cobro_desde);

  int64_t n = 0;
  for (const auto& [alumno, suyas] : cuotas) {
    // Students without an active due starting in the month are passed over before the allocation,
    // and before their enrolment is needed. mes is YYYY-MM, so a prefix test picks the month.
    const bool del_mes = std::any_of(suyas.begin(), suyas.end(), [&](const marvolt::bookkeeping::Cuota& q) {
      return q.estado == "activa" && q.periodo_inicio.starts_with(mes);
    });
    if (!del_mes) continue;
    const auto matricula = desde.find(alumno);
    // An active due without an enrolment fails the whole count instead of assuming a start date.
    if (matricula == desde.end()) return fail(AppError::not_found(fmt::format("matrícula {}:{}", grupo_id, alumno)));
    // A shared empty list for students without payments, so that the conditional below binds to an
    // existing vector and copies none.
    static const std::vector<marvolt::bookkeeping::Cobro> ninguno;
    const auto pagos = cobros.find(alumno);
    // All the student's dues go in, also those of other months, since payments are allocated
    // across the whole account.
    const auto im = marvolt::bookkeeping::imputar_cobros(suyas, pagos == cobros.end() ? ninguno : pagos->second,
                                                matricula->second);
    // imputado_centimos runs parallel to suyas, so the index ties an amount to its due; the list
    // must not be filtered or reordered in between.
    for (size_t i = 0; i < suyas.size(); ++i) {
      const marvolt::bookkeeping::Cuota& q = suyas[i];
      if (!q.periodo_inicio.starts_with(mes) || q.estado == "perdonada") continue;
      const int32_t cubierto = im.imputado_centimos[i];
      // A due with an amount is open until fully covered: of 3000, 2999 covered still counts and
      // 3000 does not. One with no amount set is open only while nothing at all has been allocated
      // to it.
      if (q.importe_centimos ? cubierto < *q.importe_centimos : cubierto == 0) ++n;
    }
  }
  return n;
}

// Adds up the open dues of all the given groups into a single notice for the month; one group that
// fails stops the notice.
Result<void> aviso_de_cuotas(db::Connection& c, const std::string& me, const std::vector<db::NombreDeGrupo>& grupos,
                             Fecha hoy) {
  const std::string mes = marvolt::bookkeeping::mes_iso(hoy);
  int64_t n = 0;
  for (const db::NombreDeGrupo& g : grupos) n += MV_TRY(cuotas_abiertas_del_mes(c, g.id, mes));
  if (n == 0) return {};
  json datos = json::object();
  datos["mes"] = mes;
  datos["n"] = n;
  // The key holds the month alone, so later runs in the same month come with the same key even
  // when n has changed.
  MV_TRY(marvolt::bookkeeping::insertar_aviso(c, me, fmt::format("cuotas:{}", mes), "cuentas_cuotas", mes,
                                     "cuentas.comun.avisos.cuotas", datos));
  return {};
}

Result<void> avisos_de_gastos(db::Connection& c, const std::string& me, Fecha hoy) {
  const std::string desde = marvolt::bookkeeping::fecha_iso(hoy);
  // On the 10th the limit is the 13th; counting in days carries it over a month's end.
  const std::string hasta = marvolt::bookkeeping::fecha_iso(hoy + std::chrono::days(3));
  for (const auto& g : MV_TRY(marvolt::bookkeeping::gastos_previstos_hasta(c, me, hasta))) {
    // The query is given only an upper limit, so expenses from before today are dropped here; ISO
    // text compares in date order.
    if (g.fecha < desde) continue;
    json datos = json::object();
    datos["concepto"] = g.concepto;
    datos["fecha"] = g.fecha;
    datos["importe_centimos"] = g.importe_centimos;
    MV_TRY(marvolt::bookkeeping::insertar_aviso(c, me, fmt::format("gasto:{}", g.id), "cuentas_gasto", g.id,
                                       "cuentas.comun.avisos.gasto", datos));
  }
  return {};
}

Result<void> avisos_de_encuentros(db::Connection& c, const std::string& me, const std::vector<db::NombreDeGrupo>& grupos,
                                  Fecha hoy) {
  // Looks back seven days: on the 15th an unconfirmed meeting of the 8th is still announced, one
  // of the 7th no longer.
  const std::string ventana = marvolt::bookkeeping::fecha_iso(hoy - std::chrono::days(7));
  for (const db::NombreDeGrupo& g : grupos) {
    const auto curso = MV_TRY(marvolt::bookkeeping::curso_vigente_de_grupo(c, g.id, hoy));
    // A group with no course in force is skipped and the others go on.
    if (!curso) continue;
    const auto cal = MV_TRY(marvolt::bookkeeping::calendario_de_curso(c, *curso, hoy));
    for (const auto& d : cal.encuentros) {
      if (d.estado != "sin_confirmar" || d.fecha < ventana) continue;
      json datos = json::object();
      datos["curso_id"] = curso->id;
      datos["fecha"] = d.fecha;
      datos["grupo"] = g.nombre;
      datos["grupo_id"] = g.id;
      // Course and day make the key, so each meeting has a notice of its own.
      MV_TRY(marvolt::bookkeeping::insertar_aviso(c, me, fmt::format("encuentro:{}:{}", curso->id, d.fecha),
                                         "cuentas_encuentro", g.id, "cuentas.comun.avisos.encuentro", datos));
    }
  }
  return {};
}

}  // namespace

AvisosCuentas avisos_de_preferencias(const std::unordered_map<std::string, std::string>& prefs) {
  AvisosCuentas out;
  auto valor = [&](const char* clave) -> const std::string* {
    const auto it = prefs.find(clave);
    return it == prefs.end() ? nullptr : &it->second;
  };
  // Days 1 to 28 are accepted, as these exist in every month; "29", "0" or "abc" leave the default
  // 10 in place.
  if (const auto* v = valor("cuentas.aviso.dia_mes"))
    if (const auto d = parse_natural_de_aviso(*v); d && *d >= 1 && *d <= 28) out.dia_mes = *d;
  // Only the exact text "false" switches a reminder off; a missing key, an empty value or "False"
  // leave it on.
  auto encendido = [&](const char* clave) {
    const auto* v = valor(clave);
    return !v || *v != "false";
  };
  out.cuotas = encendido("cuentas.aviso.cuotas");
  out.gastos = encendido("cuentas.aviso.gastos");
  out.encuentros = encendido("cuentas.aviso.encuentros");
  return out;
}

Result<marvolt::bookkeeping::CuentasGrupo> cuentas_grupo(db::DbPool& pool, std::string grupo_id) {
  const Fecha hoy = marvolt::bookkeeping::hoy_local();
  // The dues are brought up to date first, in a transaction of their own: they stay even when
  // the view cannot be built. What that reads which the view needs too (the calendar, the
  // enrolments, the dues when none changed) is kept for it.
  marvolt::bookkeeping::LecturaParaVista lectura;
  // The payments do not depend on the dues: once the group is known to be the user's, a second
  // connection reads them meanwhile, when the pool has one free at once (the view reads them
  // itself otherwise). The read is waited for on every way out of this call.
  std::future<Result<marvolt::bookkeeping::CobrosDeVista>> cobros;
  const bool visible = MV_TRY(write_for_user(pool, [&](db::Connection& c, const std::string& me) -> Result<bool> {
    if (!MV_TRY(marvolt::bookkeeping::grupo_visible(c, grupo_id, me))) return false;
    if (auto otra = MV_TRY(pool.try_get()))
      cobros = std::async(std::launch::async, [conn = std::move(*otra), &grupo_id]() mutable {
        // The task owns its connection but refers to grupo_id, which holds because the future, a
        // local, waits in its destructor before the parameter goes.
        return marvolt::bookkeeping::cobros_de_vista(*conn, grupo_id);
      });
    // Fills lectura for the view as it goes; the returned value is not needed here.
    MV_TRY(marvolt::bookkeeping::generar_cuotas_grupo(c, grupo_id, hoy, lectura));
    return true;
  }));
  // A group that is not visible gives an empty view, not an error, whereas cuentas_cuenta_alumno
  // answers not found.
  if (!visible) return marvolt::bookkeeping::CuentasGrupo{};
  std::optional<marvolt::bookkeeping::CobrosDeVista> leidos;
  // The future is valid only if a second connection was free; otherwise leidos stays empty. A
  // failed read ends the call here, with the dues already committed.
  if (cobros.valid()) leidos = MV_TRY(cobros.get());
  // The session was checked for the write just made (a token check verifies its signature):
  // the view of the same group for the same call reads on without a second one.
  auto conn = MV_TRY(pool.get());
  return marvolt::bookkeeping::cuentas_del_grupo(*conn, grupo_id, hoy, std::move(lectura), std::move(leidos));
}

Result<marvolt::bookkeeping::CuentaAlumno> cuentas_cuenta_alumno(db::DbPool& pool, std::string grupo_id, std::string alumno_id) {
  return read_for_user(pool, [&](db::Connection& c, const std::string& me) -> Result<marvolt::bookkeeping::CuentaAlumno> {
    if (!MV_TRY(marvolt::bookkeeping::grupo_visible(c, grupo_id, me)))
      return fail(AppError::not_found(fmt::format("matrícula {}:{}", grupo_id, alumno_id)));
    return marvolt::bookkeeping::cuenta_de_alumno(c, grupo_id, alumno_id);
  });
}

Result<uint32_t> cuentas_generar(db::DbPool& pool, std::string usuario_id) {
  const Fecha hoy = marvolt::bookkeeping::hoy_local();
  auto del_usuario = [&](const std::string& me) -> Result<void> {
    // Checked in the first step; a mismatch ends the call before any due, expense or reminder is
    // made.
    if (usuario_id != me) return fail(AppError::unauthorized(fmt::format("Not the signed-in user: {}", usuario_id)));
    return {};
  };
  // Dues, planned expenses and reminders each commit on their own: a failing reminder keeps the
  // dues already made.
  const uint32_t cuotas = MV_TRY(write_for_user(pool, [&](db::Connection& c, const std::string& me) -> Result<uint32_t> {
    MV_TRYV(del_usuario(me));
    uint32_t n = 0;
    // All groups share this step's transaction: a group that fails takes back the dues of those
    // before it.
    for (const db::NombreDeGrupo& g : MV_TRY(db::query_nombres_de_grupos_activos(c, me))) n += MV_TRY(marvolt::bookkeeping::generar_cuotas_grupo(c, g.id, hoy));
    return n;
  }));
  const uint32_t gastos = MV_TRY(write_for_user(pool, [&](db::Connection& c, const std::string& me) {
    return marvolt::bookkeeping::generar_gastos_previstos(c, me, hoy);
  }));
  MV_TRYV(write_for_user(pool, [&](db::Connection& c, const std::string& me) -> Result<void> {
    const AvisosCuentas avisos = avisos_de_preferencias(MV_TRY(marvolt::bookkeeping::preferencias_de_usuario(c, me)));
    const auto grupos = MV_TRY(db::query_nombres_de_grupos_activos(c, me));
    const auto dia = static_cast<unsigned>(std::chrono::year_month_day{hoy}.day());
    // Reminders of dues start on the chosen day and go on to the month's end: with 10, none on the
    // 9th, but from the 10th on. The dues made in the first step are already there to be counted.
    if (avisos.cuotas && dia >= avisos.dia_mes) MV_TRYV(aviso_de_cuotas(c, me, grupos, hoy));
    if (avisos.gastos) MV_TRYV(avisos_de_gastos(c, me, hoy));
    if (avisos.encuentros) MV_TRYV(avisos_de_encuentros(c, me, grupos, hoy));
    return {};
  }));
  // Counts dues and expenses; reminders are left out.
  return cuotas + gastos;
}

// Argument names follow the handlers' parameter order without the pool; cuentas_bloques_preset
// takes no pool, so its list covers all its parameters.
void register_cuentas_cursos(dispatch::CommandTable& t) {
  t.family(kCuentasTarget)
      .sync("cuentas_crear_curso", cuentas_crear_curso, {"grupoId", "input"})
      .sync("cuentas_actualizar_curso", cuentas_actualizar_curso, {"cursoId", "input"})
      .async("cuentas_calendario_grupo", cuentas_calendario_grupo, {"grupoId"})
      .async("cuentas_calendario_curso", cuentas_calendario_curso, {"cursoId"})
      .async("cuentas_proponer_curso", cuentas_proponer_curso, {"grupoId"})
      .async("cuentas_bloques_preset", cuentas_bloques_preset, {"input", "preset", "encuentrosPorCiclo"})
      .sync("cuentas_editar_calendario", cuentas_editar_calendario, {"cursoId", "operaciones"})
      .async("cuentas_previsualizar_calendario", cuentas_previsualizar_calendario,
             {"grupoId", "cursoId", "curso", "operaciones"})
      .sync("cuentas_cancelar_encuentro", cuentas_cancelar_encuentro, {"cursoId", "fecha", "nota"})
      .sync("cuentas_restaurar_encuentro", cuentas_restaurar_encuentro, {"cursoId", "fecha"})
      .sync("cuentas_anadir_encuentro", cuentas_anadir_encuentro, {"cursoId", "fecha", "nota"})
      .sync("cuentas_confirmar_encuentro", cuentas_confirmar_encuentro, {"cursoId", "fecha", "celebrado"})
      .async("cuentas_asistencia_encuentro", cuentas_asistencia_encuentro, {"cursoId", "fecha"})
      .sync("cuentas_apuntar_asistencia", cuentas_apuntar_asistencia, {"cursoId", "fecha", "presentes"})
      .async("cuentas_grupo", cuentas_grupo, {"grupoId"})
      .async("cuentas_cuenta_alumno", cuentas_cuenta_alumno, {"grupoId", "alumnoId"})
      .async("cuentas_generar", cuentas_generar, {"usuarioId"})
      .async("cuentas_listar_tarifas", cuentas_listar_tarifas, {"cursoId"})
      .sync("cuentas_crear_tarifa", cuentas_crear_tarifa, {"cursoId", "input"})
      .sync("cuentas_actualizar_tarifa", cuentas_actualizar_tarifa, {"id", "input"})
      .sync("cuentas_archivar_tarifa", cuentas_archivar_tarifa, {"id", "archivada"})
      .sync("cuentas_asignar_precio", cuentas_asignar_precio, {"grupoId", "alumnoId", "input"});
}

}  // namespace marvolt::commands::bookkeeping
