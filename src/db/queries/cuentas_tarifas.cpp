/*
 * Stores and reads the rates of a course, with soft deletion, archiving and a default mark as
 * three separate flags. Nothing here enforces a single default: a caller that marks one rate has
 * to list the others with query_otras_predeterminadas and clear each with
 * clear_tarifa_predeterminada. A new rate gets its place from next_tarifa_orden before
 * insert_tarifa.
 */
#include "db/queries/cuentas_tarifas.hpp"

#include <fmt/format.h>

namespace marvolt::db {

namespace {

// Both full reads share this list, so their columns stay in the order read_row expects.
constexpr std::string_view kTarifaColumns = column_list<Tarifa>();

}  // namespace

Result<std::vector<Tarifa>> query_tarifas_de_curso(Connection& c, std::string_view curso_id) {
  static const std::string sql = fmt::format(
      "SELECT {} FROM tarifa WHERE curso_id = ?1 AND eliminado = 0 ORDER BY orden, created_at", kTarifaColumns);
  return query(c, sql, read_row<Tarifa>, curso_id);
}

Result<std::optional<Tarifa>> find_tarifa(Connection& c, std::string_view id) {
  static const std::string sql = fmt::format("SELECT {} FROM tarifa WHERE id = ?1", kTarifaColumns);
  return query_optional(c, sql, read_row<Tarifa>, id);
}

Result<std::vector<std::string>> query_otras_predeterminadas(Connection& c, std::string_view curso_id,
                                                             std::string_view tarifa_id) {
  return query(
      c, "SELECT id FROM tarifa WHERE curso_id = ?1 AND predeterminada = 1 AND id <> ?2 AND eliminado = 0",
      [](const Row& r) { return r.get<std::string>(0); }, curso_id, tarifa_id);
}

Result<void> clear_tarifa_predeterminada(Connection& c, std::string_view id, std::string_view now) {
  MV_TRY(execute(c, "UPDATE tarifa SET predeterminada = 0, updated_at = ?1 WHERE id = ?2", now, id));
  return {};
}

// MAX over no rows is NULL, and NULL + 1 stays NULL, so the first rate gets 0. With places 0, 1
// and 4 the next is 5; gaps are not refilled.
Result<int64_t> next_tarifa_orden(Connection& c, std::string_view curso_id) {
  return query_scalar<int64_t>(c, "SELECT COALESCE(MAX(orden) + 1, 0) FROM tarifa WHERE curso_id = ?1", curso_id);
}

Result<void> insert_tarifa(Connection& c, std::string_view id, std::string_view curso_id, std::string_view nombre,
                           std::string_view modalidad, int32_t importe_centimos, bool predeterminada, int64_t orden,
                           std::optional<int32_t> tope_mensual_centimos, std::string_view now) {
  MV_TRY(execute(c,
                 "INSERT INTO tarifa (id, curso_id, nombre, modalidad, importe_centimos, predeterminada, orden, "
                 "archivada, created_at, updated_at, tope_mensual_centimos) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 0, ?8, ?8, ?9)",
                 id, curso_id, nombre, modalidad, importe_centimos, predeterminada ? 1 : 0, orden, now,
                 tope_mensual_centimos));
  return {};
}

// Returns 0 when the rate is unknown or deleted, which is how the caller learns that nothing was
// written. Course, place and archive flag stay as they are.
Result<int64_t> update_tarifa(Connection& c, std::string_view id, std::string_view nombre, std::string_view modalidad,
                              int32_t importe_centimos, bool predeterminada,
                              std::optional<int32_t> tope_mensual_centimos, std::string_view now) {
  return execute(c,
                 "UPDATE tarifa SET nombre = ?2, modalidad = ?3, importe_centimos = ?4, predeterminada = ?5, "
                 "updated_at = ?6, tope_mensual_centimos = ?7 WHERE id = ?1 AND eliminado = 0",
                 id, nombre, modalidad, importe_centimos, predeterminada ? 1 : 0, now, tope_mensual_centimos);
}

// Archiving clears the default mark in the same statement. Taking the rate out again does not
// bring it back: a default rate archived and then restored ends with `predeterminada` 0.
Result<void> set_tarifa_archivada(Connection& c, std::string_view id, bool archivada, std::string_view now) {
  MV_TRY(execute(c,
                 "UPDATE tarifa SET archivada = ?2, predeterminada = CASE WHEN ?2 = 1 THEN 0 ELSE predeterminada "
                 "END, updated_at = ?3 WHERE id = ?1",
                 id, archivada ? 1 : 0, now));
  return {};
}

}  // namespace marvolt::db
