/*
 * Turns bookkeeping values into JSON: each function hands its argument to codec::write, which
 * picks the encoding from the argument's type. No field is named here, so the shape of an answer
 * changes with the type's codec and not in these functions.
 */
#include "commands/cuentas/cuentas_json.hpp"

#include "bookkeeping/accounts.hpp"
#include "bookkeeping/calendar.hpp"
#include "bookkeeping/meetings.hpp"
#include "core/json_codec.hpp"

namespace marvolt::commands::cuentas {

json curso_json(const bookkeeping::Curso& curso) { return codec::write(curso); }
json calendario_json(const bookkeeping::CalendarioCurso& calendario) { return codec::write(calendario); }
json encuentro_json(const bookkeeping::Encuentro& encuentro) { return codec::write(encuentro); }
json tarifa_json(const bookkeeping::Tarifa& tarifa) { return codec::write(tarifa); }
// The list forms make the same call, so the vector's element type alone decides how an entry is
// written.
json tarifas_json(const std::vector<bookkeeping::Tarifa>& tarifas) { return codec::write(tarifas); }
json cobros_json(const std::vector<bookkeeping::Cobro>& cobros) { return codec::write(cobros); }
json cuota_imputada_json(const bookkeeping::CuotaImputada& cuota) { return codec::write(cuota); }
json cuenta_alumno_json(const bookkeeping::CuentaAlumno& cuenta) { return codec::write(cuenta); }
json total_mes_json(const bookkeeping::MesCuentas& mes) { return codec::write(mes); }
json cuentas_grupo_json(const bookkeeping::CuentasGrupo& vista) { return codec::write(vista); }

}  // namespace marvolt::commands::cuentas
