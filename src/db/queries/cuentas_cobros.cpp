#include "db/queries/cuentas_cobros.hpp"

#include <fmt/format.h>

namespace marvolt::db {

namespace {

// Every read of Cobro starts so; each statement adds its filter and order.
const std::string kCobroSelect = fmt::format("SELECT {} FROM registro_pago rp JOIN alumno a ON a.id = rp.alumno_id",
                                             column_list<Cobro, "rp">());

}  // namespace

std::string_view leading_characters(std::string_view text, size_t n) {
  size_t at = 0;
  for (size_t count = 0; at < text.size() && count < n; ++count) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return text.substr(0, at);
}

std::string cobro_day_of(const std::string& stored) { return std::string(leading_characters(stored, 10)); }

Result<std::optional<Cobro>> find_cobro(Connection& c, std::string_view id) {
  static const std::string sql = fmt::format("{} WHERE rp.id = ?1", kCobroSelect);
  return query_optional(c, sql, read_row<Cobro>, id);
}

Result<void> for_each_cobro_del_grupo(Connection& c, std::string_view grupo_id,
                                      const std::function<void(Cobro&&)>& each) {
  static const std::string sql = fmt::format(
      "{} WHERE rp.grupo_id = ?1 AND rp.eliminado = 0 ORDER BY rp.fecha DESC, rp.created_at DESC", kCobroSelect);
  return for_each_row(c, sql, [&](const Row& r) { each(read_row<Cobro>(r)); }, grupo_id);
}

Result<void> for_each_cobro_de_grupo_por_dia(Connection& c, std::string_view grupo_id,
                                             const std::function<void(CobroFechado&&)>& each) {
  static const std::string sql = fmt::format(
      "SELECT {} FROM registro_pago rp JOIN alumno a ON a.id = rp.alumno_id WHERE rp.grupo_id = ?1 "
      "AND rp.eliminado = 0 ORDER BY substr(rp.fecha, 1, 10), rp.created_at",
      column_list<CobroFechado, "rp">());
  return for_each_row(c, sql, [&](const Row& r) { each(read_row<CobroFechado>(r)); }, grupo_id);
}

Result<void> for_each_cobro_de_grupo_por_alumno(Connection& c, std::string_view grupo_id,
                                                const std::function<void(Cobro&&)>& each) {
  static const std::string sql =
      fmt::format("{} WHERE rp.grupo_id = ?1 AND rp.eliminado = 0 ORDER BY rp.alumno_id, substr(rp.fecha, 1, 10), "
                  "rp.created_at",
                  kCobroSelect);
  return for_each_row(c, sql, [&](const Row& r) { each(read_row<Cobro>(r)); }, grupo_id);
}

Result<std::vector<Cobro>> query_cobros_de_alumno(Connection& c, std::string_view grupo_id,
                                                  std::string_view alumno_id) {
  static const std::string sql = fmt::format(
      "{} WHERE rp.grupo_id = ?1 AND rp.alumno_id = ?2 AND rp.eliminado = 0 "
      "ORDER BY substr(rp.fecha, 1, 10), rp.created_at",
      kCobroSelect);
  return query(c, sql, read_row<Cobro>, grupo_id, alumno_id);
}

Result<std::optional<Cobro>> find_cobro_cercano(Connection& c, std::string_view grupo_id, std::string_view alumno_id,
                                                int32_t importe_centimos, std::string_view desde,
                                                std::string_view hasta, const std::optional<std::string>& excluir_id) {
  static const std::string sql = fmt::format(
      "{} WHERE rp.grupo_id = ?1 AND rp.alumno_id = ?2 AND rp.eliminado = 0 "
      "AND COALESCE(rp.importe_centimos, CAST(ROUND(rp.importe * 100) AS INTEGER)) = ?3 "
      "AND substr(rp.fecha, 1, 10) BETWEEN ?4 AND ?5 AND rp.id <> COALESCE(?6, '') ORDER BY rp.fecha DESC LIMIT 1",
      kCobroSelect);
  return query_optional(c, sql, read_row<Cobro>, grupo_id, alumno_id, importe_centimos, desde, hasta, excluir_id);
}

Result<void> for_each_cobro_de_usuario_entre(Connection& c, std::string_view usuario_id, std::string_view desde,
                                             std::string_view hasta, const std::function<void(Cobro&&)>& each) {
  static const std::string sql = fmt::format(
      "{} JOIN grupo g ON g.id = rp.grupo_id WHERE g.usuario_id = ?1 AND rp.eliminado = 0 "
      "AND substr(rp.fecha, 1, 10) BETWEEN ?2 AND ?3 ORDER BY rp.fecha DESC, rp.created_at DESC",
      kCobroSelect);
  return for_each_row(c, sql, [&](const Row& r) { each(read_row<Cobro>(r)); }, usuario_id, desde, hasta);
}

Result<void> for_each_cobro_de_usuario(Connection& c, std::string_view usuario_id,
                                       const std::function<void(Cobro&&)>& each) {
  static const std::string sql = fmt::format(
      "{} JOIN grupo g ON g.id = rp.grupo_id WHERE g.usuario_id = ?1 AND rp.eliminado = 0 "
      "ORDER BY rp.grupo_id, rp.alumno_id, substr(rp.fecha, 1, 10), rp.created_at",
      kCobroSelect);
  return for_each_row(c, sql, [&](const Row& r) { each(read_row<Cobro>(r)); }, usuario_id);
}

Result<std::optional<std::optional<std::string>>> find_cobro_desde(Connection& c, std::string_view grupo_id,
                                                                   std::string_view alumno_id) {
  return query_optional(
      c, "SELECT cobro_desde FROM grupo_alumno WHERE grupo_id = ?1 AND alumno_id = ?2",
      [](const Row& r) { return r.get<std::optional<std::string>>(0); }, grupo_id, alumno_id);
}

Result<std::optional<std::string>> find_ultimo_metodo_de_alumno(Connection& c, std::string_view alumno_id) {
  return query_optional(
      c,
      "SELECT metodo FROM registro_pago WHERE alumno_id = ?1 AND eliminado = 0 AND metodo IS NOT NULL "
      "ORDER BY substr(fecha, 1, 10) DESC, created_at DESC LIMIT 1",
      [](const Row& r) { return r.get<std::string>(0); }, alumno_id);
}

Result<std::vector<MetodoDeCobro>> query_metodos_de_alumnos_del_grupo(Connection& c, std::string_view grupo_id) {
  static const std::string sql = fmt::format(
      "SELECT {} FROM registro_pago rp WHERE rp.eliminado = 0 AND rp.metodo IS NOT NULL "
      "AND rp.alumno_id IN (SELECT alumno_id FROM grupo_alumno WHERE grupo_id = ?1) "
      "ORDER BY rp.alumno_id, substr(rp.fecha, 1, 10) DESC, rp.created_at DESC",
      column_list<MetodoDeCobro, "rp">());
  return query(c, sql, read_row<MetodoDeCobro>, grupo_id);
}

}  // namespace marvolt::db
