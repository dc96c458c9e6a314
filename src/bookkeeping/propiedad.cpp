#include "bookkeeping/propiedad.hpp"

#include <fmt/format.h>

#include "bookkeeping/courses.hpp"

namespace marvolt::bookkeeping {

namespace {

Result<bool> existe(db::Connection& c, std::string_view sql, std::string_view usuario_id, std::string_view id) {
  auto fila = MV_TRY(db::query_optional(c, sql, [](const db::Row&) { return true; }, id, usuario_id));
  return fila.has_value();
}

}  // namespace

Result<void> exigir_grupo(db::Connection& c, std::string_view usuario_id, std::string_view grupo_id) {
  if (!MV_TRY(existe(c, "SELECT 1 FROM grupo WHERE id = ?1 AND usuario_id = ?2", usuario_id, grupo_id)))
    return fail(AppError::not_found(fmt::format("grupo {}", grupo_id)));
  return {};
}

Result<void> exigir_alumno(db::Connection& c, std::string_view usuario_id, std::string_view alumno_id) {
  if (!MV_TRY(existe(c, "SELECT 1 FROM alumno WHERE id = ?1 AND usuario_id = ?2", usuario_id, alumno_id)))
    return fail(AppError::not_found(fmt::format("alumno {}", alumno_id)));
  return {};
}

Result<bool> cobro_es_de(db::Connection& c, std::string_view usuario_id, std::string_view cobro_id) {
  return existe(c,
                "SELECT 1 FROM registro_pago rp JOIN grupo g ON g.id = rp.grupo_id "
                "WHERE rp.id = ?1 AND g.usuario_id = ?2",
                usuario_id, cobro_id);
}

Result<bool> cuota_es_de(db::Connection& c, std::string_view usuario_id, std::string_view cuota_id) {
  return existe(c, "SELECT 1 FROM cuota q JOIN grupo g ON g.id = q.grupo_id WHERE q.id = ?1 AND g.usuario_id = ?2",
                usuario_id, cuota_id);
}

Result<bool> gasto_es_de(db::Connection& c, std::string_view usuario_id, std::string_view gasto_id) {
  return existe(c, "SELECT 1 FROM gasto WHERE id = ?1 AND usuario_id = ?2", usuario_id, gasto_id);
}

Result<bool> gasto_recurrente_es_de(db::Connection& c, std::string_view usuario_id, std::string_view id) {
  return existe(c, "SELECT 1 FROM gasto_recurrente WHERE id = ?1 AND usuario_id = ?2", usuario_id, id);
}

Result<std::string> dia_normalizado(std::string_view fecha) {
  return fecha_iso(MV_TRY(parse_fecha(fecha)));
}

}  // namespace marvolt::bookkeeping
