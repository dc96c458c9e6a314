// Student accounts: what each enrolment was charged, what its payments cover, what is owed or
// held as credit; the bookkeeping view of a group with its month totals; the debtors list.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bookkeeping/calendar.hpp"
#include "bookkeeping/dues.hpp"
#include "bookkeeping/generation.hpp"
#include "bookkeeping/payments.hpp"
#include "bookkeeping/rates.hpp"
#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "core/json_list_text.hpp"
#include "db/connection.hpp"

namespace marvolt::bookkeeping {

struct CuotaImputada {
  Cuota cuota;
  int32_t imputado_centimos = 0;
  std::string estado_pago;
};

struct CuentaAlumno {
  std::string grupo_id;
  std::string alumno_id;
  std::string nombre;
  std::optional<std::string> apellidos;
  std::optional<std::string> telefono;
  std::string estado_en_grupo;
  std::optional<Tarifa> tarifa;
  std::optional<std::string> precio_tipo;
  std::optional<int32_t> precio_valor;
  std::optional<std::string> precio_motivo;
  std::optional<std::string> cobro_desde;
  std::optional<int32_t> importe_efectivo_centimos;
  std::vector<CuotaImputada> cuotas;
  std::vector<Cobro> cobros;
  int64_t debe_centimos = 0;
  int32_t cuotas_pendientes = 0;
  int64_t a_favor_centimos = 0;
  std::string estado;
  std::optional<std::string> ultimo_metodo;
  std::optional<std::string> recordada_at;
};

struct MesCuentas {
  std::string mes;
  int64_t esperado_centimos = 0;
  int64_t cobrado_centimos = 0;
  int32_t encuentros = 0;
  bool lectivo = false;
};

struct CuentasGrupo {
  std::optional<CalendarioCurso> calendario;
  std::vector<Tarifa> tarifas;
  std::vector<CuentaAlumno> alumnos;
  std::vector<MesCuentas> meses;
  std::vector<Cobro> cobros;
};

struct Deudor {
  std::string grupo_nombre;
  CuentaAlumno cuenta;
};

// A sum of cents in floating point rounded half away from zero to whole cents, in 64 bits: any
// sum of 32-bit amounts fits; NaN gives 0.
int64_t round_centimos(double v);

// The share of the due that falls in the month ("YYYY-MM"), between 0 and 1.
double fraccion_de_cuota(const Cuota& cuota, std::string_view mes, const CalendarioCurso* calendario);

// The live dues (by period) and payments (oldest day first) of a group, by student, each read in
// one pass.
struct DineroDeGrupo {
  std::unordered_map<std::string, std::vector<Cuota>> cuotas;
  std::unordered_map<std::string, std::vector<Cobro>> cobros;
};
Result<DineroDeGrupo> dinero_del_grupo(db::Connection& c, std::string_view grupo_id);
// The payments alone, as dinero_del_grupo reads them.
Result<std::unordered_map<std::string, std::vector<Cobro>>> cobros_por_alumno_de_grupo(db::Connection& c,
                                                                                       std::string_view grupo_id);

// The group's live payments as its view shows them, read apart from its dues: each student's
// in the account's order (oldest day first), every one of the group's newest first, and the
// latest payment with a method each student has in other groups.
struct CobrosDeVista {
  std::unordered_map<std::string, std::vector<Cobro>> por_alumno;
  std::vector<Cobro> recientes;
  std::unordered_map<std::string, db::MetodoFechado> metodos_fuera;
};
Result<CobrosDeVista> cobros_de_vista(db::Connection& c, std::string_view grupo_id);

// NotFound "matrícula {}:{}" when there is no enrolment row.
Result<CuentaAlumno> cuenta_de_alumno(db::Connection& c, std::string_view grupo_id, std::string_view alumno_id);
Result<CuentasGrupo> cuentas_del_grupo(db::Connection& c, std::string_view grupo_id, Fecha hoy);
// The same view, taking from a generation run with `hoy` as its cut-off just before what that
// read already: the course's calendar, the enrolments and, when it wrote nothing, the group's
// dues; and, when given, the group's payments read meanwhile (cobros_de_vista).
Result<CuentasGrupo> cuentas_del_grupo(db::Connection& c, std::string_view grupo_id, Fecha hoy,
                                       LecturaParaVista previa, std::optional<CobrosDeVista> cobros = std::nullopt);
// The debtors: of the pairs of the user's live groups with an active live due, each account that
// owes. They are made group by group, each handed to `each` with the pair's place among the
// pairs (in the order the database gives them) and its group's name, and not kept: the user's
// accounts are never all held at once. A pair without an enrolment row is left out.
using DeudorHecho = std::function<void(size_t par, const std::string& grupo_nombre, CuentaAlumno&& cuenta)>;
Result<void> for_each_deudor(db::Connection& c, std::string_view usuario_id, const DeudorHecho& each);
// The debtors, most owed first; those owing alike in the pairs' order.
Result<std::vector<Deudor>> cuentas_con_cuotas_activas(db::Connection& c, std::string_view usuario_id);
// The debtors' reply: the same list, each debtor written into the list's text as it is made.
Result<codec::ListText> deudores_en_texto(db::Connection& c, std::string_view usuario_id);

}  // namespace marvolt::bookkeeping

MV_RECORD(marvolt::bookkeeping::CuotaImputada, cuota, imputado_centimos, estado_pago);
MV_RECORD(marvolt::bookkeeping::CuentaAlumno, grupo_id, alumno_id, nombre, apellidos, telefono, estado_en_grupo, tarifa,
          precio_tipo, precio_valor, precio_motivo, cobro_desde, importe_efectivo_centimos, cuotas, cobros,
          debe_centimos, cuotas_pendientes, a_favor_centimos, estado, ultimo_metodo, recordada_at);
MV_RECORD(marvolt::bookkeeping::MesCuentas, mes, esperado_centimos, cobrado_centimos, encuentros, lectivo);
MV_RECORD(marvolt::bookkeeping::CuentasGrupo, calendario, tarifas, alumnos, meses, cobros);
MV_RECORD(marvolt::bookkeeping::Deudor, grupo_nombre, cuenta);
