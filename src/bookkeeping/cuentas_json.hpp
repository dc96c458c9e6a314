// The reply forms of the course, calendar, meeting, rate and account records: compact objects
// with their keys in a fixed order, every optional key present (null when empty) and every list
// an array, possibly empty. Other bookkeeping commands embed them through these writers.
#pragma once

#include <vector>

#include "core/error.hpp"

namespace marvolt::db {
struct Curso;
struct Encuentro;
struct Tarifa;
struct Cobro;
}  // namespace marvolt::db

namespace marvolt::bookkeeping {
using Curso = db::Curso;
using Encuentro = db::Encuentro;
using Tarifa = db::Tarifa;
using Cobro = db::Cobro;
struct CalendarioCurso;
struct CuotaImputada;
struct CuentaAlumno;
struct MesCuentas;
struct CuentasGrupo;

json curso_json(const Curso& curso);
json calendario_json(const CalendarioCurso& calendario);
json encuentro_json(const Encuentro& encuentro);
json tarifa_json(const Tarifa& tarifa);
json tarifas_json(const std::vector<Tarifa>& tarifas);
// The array written under "cobros" in an account and in the group view.
json cobros_json(const std::vector<Cobro>& cobros);
json cuota_imputada_json(const CuotaImputada& cuota);
json cuenta_alumno_json(const CuentaAlumno& cuenta);
json total_mes_json(const MesCuentas& mes);
json cuentas_grupo_json(const CuentasGrupo& vista);

}  // namespace marvolt::bookkeeping
