// Enrolments (`grupo_alumno`) as the bookkeeping reads and prices them.
//
// Every function runs on the caller's connection and opens no transaction of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "db/connection.hpp"
#include "db/row_reader.hpp"

namespace marvolt::db {

// The student's live enrolment in the group under a per-class rate, with its special price.
struct MatriculaPorClase {
  std::string tarifa_id;
  std::optional<std::string> precio_tipo;
  std::optional<int32_t> precio_valor;
};

// An enrolment with its student, as the student's account shows it.
struct MatriculaCuenta {
  std::string nombre;
  std::optional<std::string> apellidos;
  std::optional<std::string> telefono;
  std::string estado_en_grupo;
  std::optional<std::string> tarifa_id;
  std::optional<std::string> precio_tipo;
  std::optional<int32_t> precio_valor;
  std::optional<std::string> precio_motivo;
  std::optional<std::string> cobro_desde;
  std::string alumno_id;
};

// An enrolment's rate and special price.
struct PrecioDeMatricula {
  std::optional<std::string> tarifa_id;
  std::optional<std::string> precio_tipo;
  std::optional<int32_t> precio_valor;
};

// An enrolment as the generation of dues reads it.
struct MatriculaAGenerar {
  std::string alumno_id;
  std::string estado;
  std::optional<std::string> tarifa_id;
  std::optional<std::string> precio_tipo;
  std::optional<int32_t> precio_valor;
  std::optional<std::string> cobro_desde;
};

// An active enrolment as the forecast and the average price read it.
struct MatriculaActiva {
  std::string alumno_id;
  std::optional<std::string> tarifa_id;
  std::optional<std::string> precio_tipo;
  std::optional<int32_t> precio_valor;
};

// The first day an enrolment is charged for.
struct CobroDesdeDeAlumno {
  std::string alumno_id;
  std::optional<std::string> cobro_desde;
};

// The first day charged of an enrolment of the user's, where it has one.
struct CobroDesdeDePar {
  std::string grupo_id;
  std::string alumno_id;
  std::string cobro_desde;
};

Result<std::optional<MatriculaPorClase>> find_matricula_por_clase(Connection& c, std::string_view grupo_id,
                                                                  std::string_view alumno_id);

// The student's enrolment in the group, deleted or not, with the student.
Result<std::optional<MatriculaCuenta>> find_matricula_cuenta(Connection& c, std::string_view grupo_id,
                                                             std::string_view alumno_id);
// The group's live enrolments of live students, with the students, in the order the group's
// enrolments are stored in (that of query_matriculas_a_generar).
Result<std::vector<MatriculaCuenta>> query_matriculas_cuenta_de_grupo(Connection& c, std::string_view grupo_id);
// The enrolment rows, deleted or not, of the pairs of a JSON list of [group, student] pairs,
// each with its student as find_matricula_cuenta reads it and its group's id; in no particular
// order.
Result<std::vector<std::pair<std::string, MatriculaCuenta>>> query_matriculas_cuenta_de_pares(Connection& c,
                                                                                           const std::string& pares);
// The price of the student's live enrolment in the group.
Result<std::optional<PrecioDeMatricula>> find_precio_de_matricula(Connection& c, std::string_view grupo_id,
                                                                  std::string_view alumno_id);
// The group's live enrolments of live students.
Result<std::vector<MatriculaAGenerar>> query_matriculas_a_generar(Connection& c, std::string_view grupo_id);
// The group's live active enrolments.
Result<std::vector<MatriculaActiva>> query_matriculas_activas(Connection& c, std::string_view grupo_id);
// Every enrolment of the group, deleted or not, with its first day charged.
Result<std::vector<CobroDesdeDeAlumno>> query_cobro_desde_de_grupo(Connection& c, std::string_view grupo_id);
// The enrolments in the user's groups that have a first day charged.
Result<std::vector<CobroDesdeDePar>> query_cobro_desde_de_usuario(Connection& c, std::string_view usuario_id);
// The rate of the student's live enrolment in the group; none without a live enrolment.
Result<std::optional<std::optional<std::string>>> find_tarifa_de_matricula(Connection& c, std::string_view grupo_id,
                                                                           std::string_view alumno_id);
// Writes the rate, special price and first day charged of the live enrolment; the rows changed.
Result<int64_t> update_precio_de_matricula(Connection& c, std::string_view grupo_id, std::string_view alumno_id,
                                           const std::optional<std::string>& tarifa_id,
                                           const std::optional<std::string>& precio_tipo,
                                           std::optional<int32_t> precio_valor,
                                           const std::optional<std::string>& precio_motivo,
                                           const std::optional<std::string>& cobro_desde, std::string_view now);

}  // namespace marvolt::db

MV_ROW(marvolt::db::MatriculaPorClase, tarifa_id, precio_tipo, precio_valor);
// Under the alias "ga", the student's columns from the join with `alumno a`.
MV_ROW(marvolt::db::MatriculaCuenta, (nombre, "a.nombre"), (apellidos, "a.apellidos"), (telefono, "a.telefono"),
       (estado_en_grupo, "ga.estado"), tarifa_id, precio_tipo, precio_valor, precio_motivo, cobro_desde, alumno_id);
MV_ROW(marvolt::db::PrecioDeMatricula, tarifa_id, precio_tipo, precio_valor);
MV_ROW(marvolt::db::MatriculaAGenerar, alumno_id, estado, tarifa_id, precio_tipo, precio_valor, cobro_desde);
MV_ROW(marvolt::db::MatriculaActiva, alumno_id, tarifa_id, precio_tipo, precio_valor);
MV_ROW(marvolt::db::CobroDesdeDeAlumno, alumno_id, cobro_desde);
MV_ROW(marvolt::db::CobroDesdeDePar, grupo_id, alumno_id, cobro_desde);
