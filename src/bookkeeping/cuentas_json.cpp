/*
 * Builds the JSON replies for courses, calendars, meetings, rates and accounts. Plain records go
 * straight through the codec, while the larger views are put together from the smaller writers
 * here. The group view calls the student writer, which in turn calls those for dues and payments,
 * so a change to a small writer shows in every reply that embeds it.
 */
#include "bookkeeping/cuentas_json.hpp"

#include "bookkeeping/cobro_json.hpp"

#include "bookkeeping/accounts.hpp"
#include "bookkeeping/calendar.hpp"
#include "bookkeeping/meetings.hpp"
#include "core/json_codec.hpp"

namespace marvolt::bookkeeping {

json curso_json(const Curso& curso) { return codec::write(curso); }
json calendario_json(const CalendarioCurso& calendario) { return codec::write(calendario); }
json encuentro_json(const Encuentro& encuentro) { return codec::write(encuentro); }
json tarifa_json(const Tarifa& tarifa) { return codec::write(tarifa); }
json tarifas_json(const std::vector<Tarifa>& tarifas) { return codec::write(tarifas); }
json cobros_json(const std::vector<Cobro>& cobros) {
  // Starting from an explicit array makes an empty list come out as [] and not as null.
  json out = json::array();
  for (const auto& c : cobros) out.push_back(cobro_json(c));
  return out;
}
json cuota_imputada_json(const CuotaImputada& cuota) {
  json out = json::object();
  out["cuota"] = cuota_json(cuota.cuota);
  out["imputado_centimos"] = cuota.imputado_centimos;
  out["estado_pago"] = cuota.estado_pago;
  return out;
}
// The dues and payments inside an account go through their own writers.
json cuenta_alumno_json(const CuentaAlumno& cuenta) {
  // The codec writes the whole account first, then the two lists are replaced under their own
  // keys. Any other field of the record reaches the reply without being named here.
  json out = codec::write(cuenta);
  json cuotas = json::array();
  for (const auto& q : cuenta.cuotas) cuotas.push_back(cuota_imputada_json(q));
  out["cuotas"] = std::move(cuotas);
  out["cobros"] = cobros_json(cuenta.cobros);
  return out;
}
json total_mes_json(const MesCuentas& mes) { return codec::write(mes); }
json cuentas_grupo_json(const CuentasGrupo& vista) {
  json out = json::object();
  // A group without a calendar still gets the key, with null as its value.
  out["calendario"] = vista.calendario ? calendario_json(*vista.calendario) : json(nullptr);
  out["tarifas"] = tarifas_json(vista.tarifas);
  json alumnos = json::array();
  for (const auto& a : vista.alumnos) alumnos.push_back(cuenta_alumno_json(a));
  out["alumnos"] = std::move(alumnos);
  json meses = json::array();
  for (const auto& m : vista.meses) meses.push_back(total_mes_json(m));
  out["meses"] = std::move(meses);
  out["cobros"] = cobros_json(vista.cobros);
  return out;
}

}  // namespace marvolt::bookkeeping
