/*
 * Asks the database whether a row belongs to a user, with one query per kind of row. The require_
 * functions turn a no into an error, which ends a caller that uses MV_TRY; the _es_de functions
 * return the bool, which the caller has to check itself.
 */
#include "bookkeeping/propiedad.hpp"

#include <fmt/format.h>

#include "bookkeeping/courses.hpp"
#include "db/queries/alumnos.hpp"
#include "db/queries/cuentas_propiedad.hpp"
#include "db/queries/grupos.hpp"

namespace marvolt::bookkeeping {

Result<void> require_grupo(db::Connection& c, std::string_view usuario_id, std::string_view grupo_id) {
  // A failed query leaves through MV_TRY with its own error, so NotFound stands for a definite no.
  if (!MV_TRY(db::grupo_owned_by(c, grupo_id, usuario_id)))
    return fail(AppError::not_found(fmt::format("grupo {}", grupo_id)));
  return {};
}

Result<void> require_alumno(db::Connection& c, std::string_view usuario_id, std::string_view alumno_id) {
  if (!MV_TRY(db::alumno_owned_by(c, alumno_id, usuario_id)))
    return fail(AppError::not_found(fmt::format("alumno {}", alumno_id)));
  return {};
}

Result<bool> cobro_es_de(db::Connection& c, std::string_view usuario_id, std::string_view cobro_id) {
  return db::cobro_owned_by(c, cobro_id, usuario_id);
}

Result<bool> cuota_es_de(db::Connection& c, std::string_view usuario_id, std::string_view cuota_id) {
  return db::cuota_owned_by(c, cuota_id, usuario_id);
}

Result<bool> gasto_es_de(db::Connection& c, std::string_view usuario_id, std::string_view gasto_id) {
  return db::gasto_owned_by(c, gasto_id, usuario_id);
}

Result<bool> gasto_recurrente_es_de(db::Connection& c, std::string_view usuario_id, std::string_view id) {
  return db::gasto_recurrente_owned_by(c, id, usuario_id);
}

Result<std::string> normalized_dia(std::string_view fecha) {
  // A date that cannot be parsed gives the parser's error and no text.
  return fecha_iso(MV_TRY(parse_fecha_entrada(fecha, FechaEntrada::dia)));
}

}  // namespace marvolt::bookkeeping
