#include "bookkeeping/meetings.hpp"

#include <fmt/format.h>

#include "bookkeeping/ids.hpp"
#include "core/json_tree.hpp"
#include "core/time.hpp"
#include "db/outbox.hpp"

namespace marvolt::bookkeeping {

std::optional<std::vector<std::string>> leer_lista_de_ids(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed || !parsed->is_array()) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(parsed->size());
  for (const auto& e : *parsed) {
    if (!e.is_string()) return std::nullopt;
    out.push_back(e.get<std::string>());
  }
  return out;
}

Encuentro map_encuentro_row(const db::Row& r) {
  Encuentro e;
  e.id = r.get<std::string>(0);
  e.curso_id = r.get<std::string>(1);
  e.fecha = r.get<std::string>(2);
  e.extra = r.get<int64_t>(3) != 0;
  e.cancelado = r.get<int64_t>(4) != 0;
  e.celebrado = r.get<int64_t>(5) != 0;
  e.nota = r.get<std::optional<std::string>>(6);
  e.movido_desde = r.get<std::optional<std::string>>(7);
  if (auto text = r.get<std::optional<std::string>>(8)) e.presentes = leer_lista_de_ids(*text);
  return e;
}

Result<std::vector<Encuentro>> encuentros_de_curso(db::Connection& c, std::string_view curso_id) {
  static const std::string sql = fmt::format(
      "SELECT {} FROM grupo_encuentro WHERE curso_id = ?1 AND eliminado = 0 ORDER BY fecha", COLUMNAS_ENCUENTRO);
  return db::query(c, sql, map_encuentro_row, curso_id);
}

std::string id_encuentro(std::string_view curso_id, std::string_view fecha) {
  return uuid_v5(NS_ENCUENTRO, fmt::format("{}|{}", curso_id, fecha));
}

Result<std::optional<Encuentro>> encuentro_por_id(db::Connection& c, std::string_view curso_id,
                                                  std::string_view fecha) {
  static const std::string sql = fmt::format("SELECT {} FROM grupo_encuentro WHERE id = ?1", COLUMNAS_ENCUENTRO);
  return db::query_optional(c, sql, map_encuentro_row, id_encuentro(curso_id, fecha));
}

Result<void> guardar_encuentro(db::Connection& c, const Encuentro& e, db::SyncOperation op) {
  static constexpr const char* kSql =
      "INSERT INTO grupo_encuentro (id, curso_id, fecha, extra, cancelado, celebrado, nota, movido_desde, presentes, "
      "created_at, updated_at, eliminado) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?10, 0) "
      "ON CONFLICT(id) DO UPDATE SET extra = excluded.extra, cancelado = excluded.cancelado, "
      "celebrado = excluded.celebrado, nota = excluded.nota, movido_desde = excluded.movido_desde, "
      "presentes = excluded.presentes, updated_at = excluded.updated_at, eliminado = 0";
  const std::string now = utc_now_iso();
  std::optional<std::string> presentes;
  if (e.presentes) presentes = json(*e.presentes).dump();
  return en_savepoint(c, [&]() -> Result<void> {
    MV_TRY(db::execute(c, kSql, e.id, e.curso_id, e.fecha, e.extra, e.cancelado, e.celebrado, e.nota, e.movido_desde,
                       presentes, now));
    json p = json::object();
    p["id"] = e.id;
    p["curso_id"] = e.curso_id;
    p["fecha"] = e.fecha;
    p["extra"] = e.extra;
    p["cancelado"] = e.cancelado;
    p["celebrado"] = e.celebrado;
    p["nota"] = codec::write(e.nota);
    p["movido_desde"] = codec::write(e.movido_desde);
    p["presentes"] = codec::write(presentes);
    p["updated_at"] = now;
    MV_TRY(db::enqueue(c, "grupo_encuentro", e.id, op, con_borrado(std::move(p), false, now)));
    return {};
  });
}

MiembroAsistencia map_miembro_asistencia_row(const db::Row& r) {
  MiembroAsistencia m;
  m.id = r.get<std::string>(0);
  m.nombre = r.get<std::string>(1);
  m.apellidos = r.get<std::optional<std::string>>(2);
  m.activo = r.get<std::string>(3) == "activo";
  m.tarifa_id = r.get<std::optional<std::string>>(4);
  m.precio_tipo = r.get<std::optional<std::string>>(5);
  m.precio_valor = r.get<std::optional<int32_t>>(6);
  return m;
}

Result<std::vector<MiembroAsistencia>> miembros_del_grupo(db::Connection& c, std::string_view grupo_id) {
  static constexpr const char* kSql =
      "SELECT a.id, a.nombre, a.apellidos, ga.estado, ga.tarifa_id, ga.precio_tipo, ga.precio_valor "
      "FROM grupo_alumno ga JOIN alumno a ON a.id = ga.alumno_id AND a.eliminado = 0 "
      "WHERE ga.grupo_id = ?1 AND ga.eliminado = 0 ORDER BY a.nombre COLLATE NOCASE, a.apellidos COLLATE NOCASE";
  return db::query(c, kSql, map_miembro_asistencia_row, grupo_id);
}

}  // namespace marvolt::bookkeeping
