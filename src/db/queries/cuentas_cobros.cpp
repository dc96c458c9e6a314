#include "db/queries/cuentas_cobros.hpp"

#include <utility>

#include <fmt/format.h>

#include "db/queries/catalogo.hpp"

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

Result<void> for_each_cobro_fechado_de_grupo_por_alumno(Connection& c, std::string_view grupo_id,
                                                       const std::function<void(CobroFechado&&)>& each) {
  // In the order of the group's index on (grupo_id, alumno_id), which holds each student's rows
  // in the order they were stored: no sort at all.
  static const std::string sql = fmt::format(
      "SELECT {} FROM registro_pago rp JOIN alumno a ON a.id = rp.alumno_id WHERE rp.grupo_id = ?1 "
      "AND rp.eliminado = 0 ORDER BY rp.alumno_id, rp.rowid",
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
                                             std::string_view hasta, const std::function<Result<void>(Cobro&&)>& each) {
  // A day on or after `desde` is a stored date on or after it: the index on dates finds them, in
  // the order of their dates, so that only the payments of one stored date are sorted together.
  // Payments of the same date and time come in the order they were stored, whichever way the
  // rows are reached.
  static const std::string sql = fmt::format(
      "{} JOIN grupo g ON g.id = rp.grupo_id WHERE g.usuario_id = ?1 AND rp.eliminado = 0 "
      "AND rp.fecha >= ?2 AND substr(rp.fecha, 1, 10) BETWEEN ?2 AND ?3 "
      "ORDER BY rp.fecha DESC, rp.created_at DESC, rp.rowid",
      kCobroSelect);
  Statement st = MV_TRY(c.prepare(sql));
  MV_TRYV(st.bind_all(usuario_id, desde, hasta));
  while (MV_TRY(st.step())) MV_TRYV(each(read_row<Cobro>(st.row())));
  return {};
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

namespace {

// A stored text's place in the engine's order of values: a text column holds texts or blobs,
// texts first, each compared byte by byte.
std::pair<bool, std::string> orden_de_texto(Value&& v) {
  if (auto* t = std::get_if<std::string>(&v.v)) return {false, std::move(*t)};
  if (const auto* b = std::get_if<Blob>(&v.v)) return {true, std::string(b->begin(), b->end())};
  return {false, std::string()};
}

}  // namespace

namespace {

// The latest live payment with a method of each student the statement's rows come from, by
// student. The rows come student by student, each student's in the order of the index on
// students, which is the order they were written in. The latest is the first of the highest day
// and stamp: what sorting each student's rows by day and stamp, latest first, puts on top, as the
// engine's sort keeps rows equal on its keys in the order it reads them.
template <class... Args>
Result<std::vector<MetodoFechado>> ultimos_metodos(Connection& c, std::string_view sql, const Args&... args) {
  std::vector<MetodoFechado> out;
  MV_TRYV(for_each_row(
      c, sql,
      [&](const Row& r) {
        MetodoFechado m{r.get<std::string>(0), r.get<std::string>(1), orden_de_texto(r.value(2)),
                        orden_de_texto(r.value(3))};
        if (out.empty() || out.back().alumno_id != m.alumno_id) {
          out.push_back(std::move(m));
        } else if (m.dia > out.back().dia || (m.dia == out.back().dia && m.creado > out.back().creado)) {
          out.back() = std::move(m);
        }
      },
      args...));
  return out;
}

constexpr std::string_view kMetodosFechados =
    "SELECT rp.alumno_id, rp.metodo, substr(rp.fecha, 1, 10), rp.created_at FROM registro_pago rp WHERE ";

}  // namespace

Result<std::vector<MetodoFechado>> query_ultimos_metodos_en_otros_grupos(Connection& c, std::string_view grupo_id) {
  static const std::string sql = fmt::format(
      "{}rp.alumno_id IN (SELECT alumno_id FROM grupo_alumno WHERE grupo_id = ?1) AND rp.grupo_id IS NOT ?1 "
      "AND rp.eliminado = 0 AND rp.metodo IS NOT NULL ORDER BY rp.alumno_id",
      kMetodosFechados);
  return ultimos_metodos(c, sql, grupo_id);
}

Result<std::vector<MetodoFechado>> query_ultimos_metodos_de_alumnos(Connection& c, const std::string& alumnos) {
  static const std::string sql = fmt::format(
      "{}rp.alumno_id IN (SELECT value FROM json_each(?1)) AND rp.eliminado = 0 AND rp.metodo IS NOT NULL "
      "ORDER BY rp.alumno_id",
      kMetodosFechados);
  return ultimos_metodos(c, sql, alumnos);
}

}  // namespace marvolt::db
