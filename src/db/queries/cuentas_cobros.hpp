// Payments (`registro_pago`) as read: with the student's names and their amount in cents (old
// rows carry euros only), by id, by group, student or user, and the near-duplicate lookup.
//
// Every function runs on the caller's connection and opens no transaction of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/connection.hpp"
#include "db/row_reader.hpp"

namespace marvolt::db {

struct Cobro {
  std::string id;
  std::string alumno_id;
  std::string grupo_id;
  std::string alumno_nombre;
  std::optional<std::string> alumno_apellidos;
  int32_t importe_centimos = 0;
  std::string fecha;  // the first ten characters of the stored date
  std::optional<std::string> metodo;
  std::optional<std::string> notas;
  std::optional<std::string> recibo_numero;
  std::optional<std::string> recibo_concepto;
  std::optional<std::string> recibo_emitido_at;
  std::string created_at;
  std::string updated_at;
  bool operator==(const Cobro&) const = default;
};

// The first `n` characters (code points) of a UTF-8 text.
std::string_view leading_characters(std::string_view text, size_t n);
// A stored date's day: its first ten characters.
std::string cobro_day_of(const std::string& stored);

// The payment whether deleted or not.
Result<std::optional<Cobro>> find_cobro(Connection& c, std::string_view id);
// Live payments of the group, newest first, each handed to `each` as it is read.
Result<void> for_each_cobro_del_grupo(Connection& c, std::string_view grupo_id,
                                      const std::function<void(Cobro&&)>& each);
// A payment with its date as stored, time of day and all (`fecha` holds its day only), for the
// orders that go by the stored date.
struct CobroFechado {
  Cobro cobro;
  std::string fecha_guardada;
};
// Live payments of the group by student, each student's in the order they were stored, each
// handed to `each` as it is read (no list of them all is built). A student's payments mostly
// come oldest first that way; the caller puts the others in order.
Result<void> for_each_cobro_fechado_de_grupo_por_alumno(Connection& c, std::string_view grupo_id,
                                                       const std::function<void(CobroFechado&&)>& each);
// Live payments of the group by student, then as above.
Result<void> for_each_cobro_de_grupo_por_alumno(Connection& c, std::string_view grupo_id,
                                                const std::function<void(Cobro&&)>& each);
// Live payments of the student in the group, oldest day first, then oldest creation.
Result<std::vector<Cobro>> query_cobros_de_alumno(Connection& c, std::string_view grupo_id, std::string_view alumno_id);
// The newest live payment of the amount with its day between `desde` and `hasta`, other than the
// one excluded.
Result<std::optional<Cobro>> find_cobro_cercano(Connection& c, std::string_view grupo_id, std::string_view alumno_id,
                                                int32_t importe_centimos, std::string_view desde,
                                                std::string_view hasta, const std::optional<std::string>& excluir_id);
// Live payments in the user's groups with their day in the period, newest first, each handed to
// `each` as it is read; the first failure of `each` ends the read and is answered.
Result<void> for_each_cobro_de_usuario_entre(Connection& c, std::string_view usuario_id, std::string_view desde,
                                             std::string_view hasta, const std::function<Result<void>(Cobro&&)>& each);
// Live payments in the user's groups by group, student, day and creation, as above.
Result<void> for_each_cobro_de_usuario(Connection& c, std::string_view usuario_id,
                                       const std::function<void(Cobro&&)>& each);

// The enrolment's first day of counted payments: none when there is no enrolment, an empty
// optional inside when it counts them all.
Result<std::optional<std::optional<std::string>>> find_cobro_desde(Connection& c, std::string_view grupo_id,
                                                                   std::string_view alumno_id);

// The method of the student's latest live payment that has one (by day, then stamp).
Result<std::optional<std::string>> find_ultimo_metodo_de_alumno(Connection& c, std::string_view alumno_id);

// A student's latest live payment with a method: the method, and the payment's day and stamp
// as places in the engine's order of values (a blob after every text, each compared byte by
// byte).
struct MetodoFechado {
  std::string alumno_id;
  std::string metodo;
  std::pair<bool, std::string> dia;
  std::pair<bool, std::string> creado;
};

// For each of the group's students (by any enrolment row) with live payments with a method in
// other groups, the latest of those (by day, then stamp; of equal ones, the first stored), by
// student.
Result<std::vector<MetodoFechado>> query_ultimos_metodos_en_otros_grupos(Connection& c, std::string_view grupo_id);
// For each student of a JSON list of ids with live payments with a method, the latest of those
// in any group (chosen as above): the method find_ultimo_metodo_de_alumno gives, by student.
Result<std::vector<MetodoFechado>> query_ultimos_metodos_de_alumnos(Connection& c, const std::string& alumnos);

}  // namespace marvolt::db

MV_RECORD(marvolt::db::Cobro, id, alumno_id, grupo_id, alumno_nombre, alumno_apellidos, importe_centimos, fecha, metodo,
          notas, recibo_numero, recibo_concepto, recibo_emitido_at, created_at, updated_at);
// Under the alias "rp", the student's names from the join with `alumno a`, the amount from the
// euros of an old row.
MV_ROW_EXPRESSIONS(marvolt::db::Cobro, (alumno_nombre, "a.nombre"), (alumno_apellidos, "a.apellidos"),
                   (importe_centimos, "COALESCE(rp.importe_centimos, CAST(ROUND(rp.importe * 100) AS INTEGER))"));
MV_ROW_DECODED(marvolt::db::Cobro, (fecha, marvolt::db::cobro_day_of));
MV_ROW(marvolt::db::CobroFechado, cobro, (fecha_guardada, "rp.fecha"));
